#include "protocol/commands/alarm_switch_command.h"

#include "commands/command_support.h"

void alarm_switch_command_t::build(alarm_switch_command_t* c, uint32_t code, unsigned int area_id,
                                   const char* expand, const result_callback& callback) {
    c->callback_ = callback;
    commands::bind_response(c);
    xml_cursor& doc = c->request_;
    if (!doc.new_root("Message", "1.0", "utf-8", "")) return;
    doc.new_child("AreaID");
    doc.set_int(static_cast<int>(area_id));
    doc.parent();
    doc.new_child("Expand", "");
    doc.set_string(expand);
    doc.parent();
    commands::set_xml_request(c, code, doc);
}

void alarm_switch_command_t::f_parse_response(net::net_port_header_t header, retained<buffer*>) {
    retained<alarm_switch_command_t*> keep(this);
    net::command_detach(this);
    callback_(static_cast<int>(header.status));
}
