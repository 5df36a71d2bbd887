#pragma once
// Hands a command an answer directly, as the port would, without a session.
#include <cstring>
#include <string>

#include "protocol/port_command.h"
#include "runtime/buffer.h"
#include "runtime/memory.h"

namespace kx::test {

// A body holding text and its NUL (none for empty text).
inline retained<buffer*> text_body(const std::string& text) {
    if (text.empty()) return {};
    auto* data = static_cast<char*>(mem_alloc(static_cast<uint32_t>(text.size() + 1)));
    std::memcpy(data, text.c_str(), text.size() + 1);
    buffer* b = buffer::create(data, static_cast<int>(text.size() + 1));
    retained<buffer*> r(b);
    b->release();
    return r;
}

// Delivers {code | reply bit, length, status} with the text as body, then drops the creator's
// reference (the command keeps itself alive while it handles the answer).
inline void answer_directly(net::net_port_command_t* c, uint32_t code, const std::string& text,
                            uint32_t status = 0) {
    c->deliver({code | 0x80000000u, static_cast<uint32_t>(text.size()), status, 0},
               text_body(text));
    c->release();
}

}  // namespace kx::test
