#pragma once
// The two versions of the device protocol, as traits of the framed command port. They differ in
// the header size, the reply id given to a request and the rule that matches a received frame
// to a listed command.
#include <atomic>
#include <cstdint>

#include "protocol/command_codes.h"
#include "protocol/port_header.h"

// Version 1: 12-byte headers; replies and stream frames are matched by code.
struct kx_v1_protocol {
    static constexpr int header_size = 12;
    static constexpr int version = 1;

    static uint32_t next_reply_id(std::atomic<uint64_t>&) { return 0; }

    // The low 16 bits of the frame's code name the command itself or one of its follow-ups.
    static bool is_reply_of(const net::net_port_header_t& frame,
                            const net::net_port_header_t& command) {
        const uint32_t code = net::code_of(frame.code);
        if (code == command.code) return true;
        const uint32_t owner = net::follow_up_owner(code);
        return owner != 0 && owner == command.code;
    }
};

// Version 2: 16-byte headers; every request gets a new reply id that the device echoes.
struct kx_v2_protocol {
    static constexpr int header_size = 16;
    static constexpr int version = 2;

    // Ids run 1, 2, 3 ... for the life of a port; an id of 0 would match nothing, so it is
    // skipped when the counter's low word wraps.
    static uint32_t next_reply_id(std::atomic<uint64_t>& counter) {
        uint32_t id = static_cast<uint32_t>(++counter);
        if (id == 0) id = static_cast<uint32_t>(++counter);
        return id;
    }

    // The reply id names the request, and the code must still be one the request is answered
    // with (its own or a follow-up of it, as in version 1): a frame that carries a request's id
    // under another code is no answer of it.
    static bool is_reply_of(const net::net_port_header_t& frame,
                            const net::net_port_header_t& command) {
        return frame.reply_id == command.reply_id && kx_v1_protocol::is_reply_of(frame, command);
    }
};
