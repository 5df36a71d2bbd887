#pragma once
// The camera movement request (0x401): pan or tilt one channel's camera in a direction at a
// speed. Sent and forgotten: it ends on the first message routed to it.
#include <cstdint>

#include "protocol/port_command.h"
#include "protocol/xml_cursor.h"
#include "runtime/callback.h"

// The movement request; direction and speed go to the device unchecked.
struct PROTO_PTZ_CONTROL_REQ_ {
    uint32_t channel;
    uint32_t direction;
    uint32_t speed;
    char name[1024];
};

class ptz_command_t : public net::net_port_command_t {
public:
    using result_callback = bas::callback<void(int)>;

    // A new command (one reference, the creator's) with the body Message{Channel, Dir, Speed,
    // Name}; null without memory.
    static ptz_command_t* create(const PROTO_PTZ_CONTROL_REQ_& request,
                                 const result_callback& callback);

    // Ends the command on any message routed to it; the callback hears the status of a 0x401
    // answer or of a session failure, nothing else.
    void f_parse_response(net::net_port_header_t header, retained<buffer*> body);

    result_callback callback_;
    xml_cursor request_;
};
