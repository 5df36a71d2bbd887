/*
 * Sends an area id and an expand text as an XML request under the caller's code, then reports the
 * status in the answer's header and ignores its body.
 */
#include "protocol/commands/alarm_switch_command.h"

#include "commands/command_support.h"
#include "protocol/commands/request_body.h"

void alarm_switch_command_t::build(alarm_switch_command_t* c, uint32_t code, unsigned int area_id,
                                   const char* expand, const result_callback& callback) {
    c->callback_ = callback;
    commands::bind_response(c);
    xml_cursor& doc = c->request_;
    if (!start_request(doc)) return;
    doc.new_child("AreaID");
    doc.set_int(static_cast<int>(area_id));
    doc.parent();
    doc.new_child("Expand", "");
    doc.set_string(expand);
    doc.parent();
    finish_request(doc, code, c->header_, c->body_);
}

void alarm_switch_command_t::f_parse_response(net::net_port_header_t header, retained<buffer*>) {
    // Detaching drops the handler's reference on this command, so this one keeps callback_ valid
    // through the call.
    retained<alarm_switch_command_t*> keep(this);
    net::command_detach(this);
    callback_(static_cast<int>(header.status));
}
