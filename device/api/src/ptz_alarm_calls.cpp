/*
 * Sends camera movement and alarm-area requests over a session handle. Movement is posted without
 * waiting for the device, while the area query and the arm and disarm calls go through ask_session
 * and return its result code.
 */
#include "api/ptz_alarm_calls.h"

#include "device_request.h"
#include "protocol/commands/area_info_command.h"
#include "protocol/commands/ptz_command.h"
#include "protocol/commands/reset_alarm_command.h"
#include "protocol/commands/set_alarm_command.h"
#include "stream_helpers.h"

namespace {

// Arm and disarm: the same steps with their own command.
template <class Command>
int switch_alarm(void* session, int area_id, const char* expand) {
    return ask_session(session, [&](const bas::callback<void(int)>& done) {
        // The cast wraps a negative area: -1 goes out as 4294967295, with no range check here.
        return Command::create(static_cast<unsigned>(area_id), expand, done);
    });
}

}  // namespace

extern "C" int pu_ptz_control(void* session, int channel, int direction, int speed) {
    proxy_ref_t ref;
    pu_proxy_t* proxy = nullptr;
    if (int32_t rc = borrow_session(session, ref, proxy)) return rc;
    PROTO_PTZ_CONTROL_REQ_ request{};
    request.channel = static_cast<uint32_t>(channel);
    request.direction = static_cast<uint32_t>(direction);
    request.speed = static_cast<uint32_t>(speed);
    // The empty callback drops the device's answer, so api_ok means only that the command was
    // made, not that the camera moved.
    return ptz_send(proxy, request, {}) ? api_ok : api_err_not_created;
}

extern "C" int pu_get_area_info(void* session, bool* out_armed) {
    if (!session || !out_armed) return api_err_invalid_argument;
    PROTO_AREA_INFO_RESP_ answer;  // the area list is freed with it
    // On failure the caller's *out_armed keeps its old value.
    if (int32_t rc = ask_session(session, &get_area_info_command_t::create, answer)) return rc;
    *out_armed = answer.AreaStarted != 0;
    return api_ok;
}

extern "C" int pu_set_alarm(void* session, int area_id, const char* expand) {
    return switch_alarm<set_alarm_command_t>(session, area_id, expand);
}

extern "C" int pu_reset_alarm(void* session, int area_id, const char* expand) {
    return switch_alarm<reset_alarm_command_t>(session, area_id, expand);
}
