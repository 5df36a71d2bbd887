#pragma once
// xml_t: one TinyXML document behind the flat, handle-based slots of the XML module. Callers
// never see TinyXML types: a node is an opaque pointer into this object's document.
#include <tinyxml.h>

#include <cstdint>

#include "runtime/object.h"

class xml_t : public bio_base_t<xml_t> {
public:
    xml_t() = default;
    virtual ~xml_t() = default;

    // Element texts are read as sent: TinyXML's white-space condensing, a switch of the whole
    // library that is on by default, is turned off once, before the first document is parsed.
    static void keep_white_space();

    int decode_string(const char* text);
    char* encode_string();
    void* get_root();
    void* new_root(const char* name, const char* version, const char* encoding,
                   const char* standalone);

    int get_int(void* node, int def);
    int64_t get_int64(void* node, int64_t def);
    double get_double(void* node, double def);
    bool get_bool(void* node, bool def);
    char* get_string(void* node);

    int get_attribute_int(void* node, const char* name, int def);
    int64_t get_attribute_int64(void* node, const char* name, int64_t def);
    double get_attribute_double(void* node, const char* name, double def);
    char* get_attribute(void* node, const char* name);
    char* get_all_attribute(void* node);

    void set_int(void* node, int value);
    void set_int64(void* node, int64_t value);
    void set_double(void* node, double value);
    void set_bool(void* node, bool value);
    void set_string(void* node, const char* text);

    void set_attribute_int(void* node, const char* name, int value);
    void set_attribute_int64(void* node, const char* name, int64_t value);
    void set_attribute_double(void* node, const char* name, double value);
    void set_attribute(void* node, const char* name, const char* text);
    void remove_attribute(void* node, const char* name);

    void* new_child(void* node, const char* name, const char* text);
    bool remove_child(void* parent, void* child);
    void* get_parent(void* node);
    const char* get_name(void* node);
    int child_count(void* node);
    void* first_child(void* node, const char* name);
    void* last_child(void* node, const char* name);
    void* prev_sibling(void* node, const char* name);
    void* next_sibling(void* node, const char* name);
    void* find_all(void* node, const char* name, void** start, void** next);
    void* first_element(void* node);
    void* next_element(void* node);

private:
    TiXmlDocument document_;
};
