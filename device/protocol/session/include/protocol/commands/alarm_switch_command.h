#pragma once
// What arming (0x1201) and disarming (0x1202) an alarm area share: the request
// Message{AreaID, Expand} and an answer that carries only its status.
#include <cstdint>

#include "protocol/port_command.h"
#include "protocol/xml_cursor.h"
#include "runtime/callback.h"

class alarm_switch_command_t : public net::net_port_command_t {
public:
    using result_callback = bas::callback<void(int)>;

    // Ends the command and hands the header's status to the result callback.
    void f_parse_response(net::net_port_header_t header, retained<buffer*> body);

    result_callback callback_;
    xml_cursor request_;

protected:
    // Fills a new command of the given code: the callback, the response handler and the body
    // (AreaID in decimal, then Expand with the text, or empty for a null text).
    static void build(alarm_switch_command_t* c, uint32_t code, unsigned int area_id,
                      const char* expand, const result_callback& callback);
};

// One of the two commands, by its code (set_alarm_command_t, reset_alarm_command_t).
template <uint32_t Code>
class alarm_switch_command_tt : public alarm_switch_command_t {
public:
    static constexpr uint32_t code = Code;
    // A new command (one reference, the creator's); expand may be null.
    static alarm_switch_command_tt* create(unsigned int area_id, const char* expand,
                                           const result_callback& callback) {
        auto* c = bio_new_object<alarm_switch_command_tt>();
        build(c, Code, area_id, expand, callback);
        return c;
    }
};
