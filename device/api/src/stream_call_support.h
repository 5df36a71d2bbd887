#pragma once
// What the stream calls share: boxing a command, handing frames to the app's C callbacks, and
// waiting for a device's answer with the bound of every device request.
#include <cstdint>

#include "api/result_codes.h"
#include "api/stream_records.h"
#include "device_callback_guard.h"
#include "device_request.h"
#include "protocol/async_waiter.h"
#include "protocol/command_detach.h"
#include "protocol/commands/frame_data.h"
#include "proxy_obj.h"
#include "runtime/timing.h"

// The app's frame record is the protocol's frame record.
static_assert(sizeof(_FRAME_DATA) == sizeof(PROTO_FRAME_DATA_));
static_assert(offsetof(_FRAME_DATA, length) == offsetof(PROTO_FRAME_DATA_, length));
static_assert(offsetof(_FRAME_DATA, data) == offsetof(PROTO_FRAME_DATA_, data));

// Waits for a device's answer: its code, or 2 when none came within
// timing().device_request_wait_ms.
template <class Waiter>
int32_t wait_stream_answer(Waiter& w) {
    if (w.wait(static_cast<int>(kx::timing().device_request_wait_ms)) != 0)
        return api_err_request_timeout;
    return w.code();
}

// A blocking call made on a thread that is delivering a device callback would wait for an
// answer that only this thread could deliver: such calls are refused.
inline bool inside_device_callback() {
    return device_callback_scope_t::active();
}

// Shuts the door between a stream and the app's callback: when this returns, no callback of
// the stream runs or will run (a callback that closes its own stream is the one exception while
// it returns). Commands without a frame callback have no door.
template <class Command>
void shut_delivery(Command* command) {
    if constexpr (requires { command->gate.shut(); }) command->gate.shut();
}

// Puts a command (with the caller's reference) into a new box, or ends and releases it.
template <class Command>
int32_t hand_out_command(Command* command, void** out) {
    void* box = proxy_obj_t::create(command, proxy_object_table<Command>());
    if (!box) {
        shut_delivery(command);
        net::command_detach(command);
        command->release();
        return api_err_not_created;
    }
    *out = box;
    return api_ok;
}

// Ends a command whose open failed and gives back the caller's reference.
template <class Command>
void end_command(Command* command) {
    shut_delivery(command);
    net::command_detach(command);
    command->release();
}

// Takes the command out of its box (0x1000003 null, -1 empty) and ends it. A call of another
// thread still waiting on the command (a start, a stop) ends with it, not at its limit.
template <class Command>
int32_t close_command(void* handle) {
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::take(handle, ref)) return rc;
    Command* command = ref.as<Command>();
    shut_delivery(command);
    net::command_detach(command);
    if constexpr (requires { command->end_waiting_calls(); }) command->end_waiting_calls();
    return api_ok;  // ref gives the box's reference back
}

// Calls the app's frame function, marking the thread as inside a device callback meanwhile.
template <class Fn, class... Args>
void call_app(Fn fn, void* user, Args... args) {
    device_callback_scope_t inside;
    fn(user, args...);
}

inline _FRAME_DATA* app_frame(PROTO_FRAME_DATA_* f) {
    return reinterpret_cast<_FRAME_DATA*>(f);
}
