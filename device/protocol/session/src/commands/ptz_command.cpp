/*
 * Builds one pan-tilt-zoom request and hands its outcome to a callback. create() writes the XML
 * and stores it in the command with the callback; f_parse_response() later detaches the command
 * and passes on the reply's status, without reading the body.
 */
#include "protocol/commands/ptz_command.h"

#include "commands/command_support.h"
#include "protocol/commands/request_body.h"

namespace {
constexpr uint32_t k_code_ptz = 0x401;
constexpr uint32_t k_failure_floor = 0x40900100;
}  // namespace

ptz_command_t* ptz_command_t::create(const PROTO_PTZ_CONTROL_REQ_& request,
                                     const result_callback& callback) {
    auto* c = bio_new_object<ptz_command_t>();
    if (!c) return nullptr;
    c->callback_ = callback;
    commands::bind_response(c);
    xml_cursor& doc = c->request_;
    if (start_request(doc)) {
        doc.new_child("Channel");
        doc.set_int(static_cast<int>(request.channel));
        doc.parent();
        doc.new_child("Dir");
        doc.set_int(static_cast<int>(request.direction));
        doc.parent();
        doc.new_child("Speed");
        doc.set_int(static_cast<int>(request.speed));
        doc.parent();
        char name[sizeof(request.name)];
        commands::copy_text(name, request.name);  // terminated even when the caller's is not
        doc.new_child("Name", name);
        doc.parent();
        finish_request(doc, k_code_ptz, c->header_, c->body_);
    }
    return c;
}

void ptz_command_t::f_parse_response(net::net_port_header_t header, retained<buffer*>) {
    // Holds the command until the callback has run, since detaching may drop the last other
    // reference.
    retained<ptz_command_t*> keep(this);
    net::command_detach(this);
    // A status of 0x40900100 or more is reported whatever code the reply carries; a lower one,
    // zero included, is reported when the code is 0x401.
    const bool failure = header.status >= k_failure_floor;
    if (failure || net::code_of(header.code) == k_code_ptz)
        callback_(static_cast<int>(header.status));
}
