#include "api/ptz_alarm_calls.h"

#include "device_request.h"
#include "protocol/commands/area_info_command.h"
#include "protocol/commands/ptz_command.h"
#include "protocol/commands/reset_alarm_command.h"
#include "protocol/commands/set_alarm_command.h"

namespace {

// Arm and disarm: the same steps with their own command.
template <class Command>
int switch_alarm(void* session, int area_id, const char* expand) {
    proxy_ref_t ref;
    pu_proxy_t* proxy = nullptr;
    if (int32_t rc = borrow_session(session, ref, proxy)) return rc;
    bas::TAsynWaiter<void(int)> waiter;
    return api_result(run_device_request(
        proxy, Command::create(static_cast<unsigned>(area_id), expand, waiter.completion()),
        waiter));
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
    return post_device_request(proxy, ptz_command_t::create(request, {}));
}

extern "C" int pu_get_area_info(void* session, bool* out_armed) {
    if (!session || !out_armed) return api_err_invalid_argument;
    proxy_ref_t ref;
    pu_proxy_t* proxy = nullptr;
    if (int32_t rc = borrow_session(session, ref, proxy)) return rc;
    bas::TAsynWaiter<void(PROTO_AREA_INFO_RESP_, int)> waiter;
    if (int32_t rc =
            run_device_request(proxy, get_area_info_command_t::create(waiter.completion()), waiter))
        return api_result(rc);
    *out_armed = waiter.take_result().AreaStarted != 0;  // the area list goes with the record
    return api_ok;
}

extern "C" int pu_set_alarm(void* session, int area_id, const char* expand) {
    return switch_alarm<set_alarm_command_t>(session, area_id, expand);
}

extern "C" int pu_reset_alarm(void* session, int area_id, const char* expand) {
    return switch_alarm<reset_alarm_command_t>(session, area_id, expand);
}
