/*
 * Builds an XML request step by step: start_request opens the root, the add_child calls append
 * elements, and finish_request encodes the result into a buffer with a matching port header. Each
 * add_child call steps back to the parent, so successive calls make siblings.
 */
#include "protocol/commands/request_body.h"

#include <cstring>

#include "runtime/memory.h"

bool start_request(xml_cursor& doc) {
    return doc.new_root("Message", "1.0", "utf-8", "");
}

void add_child_int(xml_cursor& doc, const char* name, int value) {
    doc.new_child(name);
    doc.set_int(value);
    doc.parent();
}

void add_child_int64(xml_cursor& doc, const char* name, int64_t value) {
    doc.new_child(name);
    doc.set_int64(value);
    doc.parent();
}

void add_child_text(xml_cursor& doc, const char* name, const char* text) {
    doc.new_child(name, text);
    doc.parent();
}

bool finish_request(xml_cursor& doc, uint32_t code, net::net_port_header_t& header,
                    retained<buffer*>& body) {
    char* text = doc.encode();
    if (!text) return false;
    const size_t length = std::strlen(text) + 1;
    // The encoded text is a fresh zero-terminated block: the buffer takes it over, NUL included.
    buffer* b = buffer::create(text, static_cast<int>(length));
    if (!b) {
        mem_free(text);
        return false;
    }
    body = retained<buffer*>(b);
    // The retained body holds its own reference, so the creation reference is dropped here.
    buffer::release(b);
    // The announced length counts the NUL: 99 characters of text give 100.
    header = net::net_port_header_t{code, static_cast<uint32_t>(length), 0, 0};
    return true;
}
