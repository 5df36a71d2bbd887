#pragma once
// Builds one operation's request: the envelope, then the parameters in the order given, each a
// child of the operation element (a null text gives an empty element).
#include <cstdint>

#include "cloud/msg_type.h"
#include "protocol/xml_cursor.h"

class request_builder_t {
public:
    request_builder_t(const char* op, MSG_TYPE_ type);

    request_builder_t& text(const char* name, const char* value) {
        doc_.new_child(name, value);
        doc_.parent();
        return *this;
    }
    request_builder_t& number(const char* name, int value) {
        doc_.new_child(name, nullptr);
        doc_.set_int(value);
        doc_.parent();
        return *this;
    }
    request_builder_t& boolean(const char* name, bool value) {
        doc_.new_child(name, nullptr);
        doc_.set_bool(value);
        doc_.parent();
        return *this;
    }
    xml_cursor& doc() { return doc_; }
    const char* op() const { return op_; }
    MSG_TYPE_ type() const { return type_; }

private:
    xml_cursor doc_;
    const char* op_;
    MSG_TYPE_ type_;
};
