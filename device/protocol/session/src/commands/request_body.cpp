#include "protocol/commands/request_body.h"

#include <cstring>

#include "runtime/memory.h"

bool start_request(xml_cursor& doc) {
    return doc.new_root("Message", "1.0", "utf-8", "");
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
    buffer::release(b);
    header = net::net_port_header_t{code, static_cast<uint32_t>(length), 0, 0};
    return true;
}
