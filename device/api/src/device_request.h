#pragma once
// The shared steps of the blocking device calls: refuse inside a device callback, hand the
// command to the session, wait for its answer with a bound, and give the command up when the
// bound passes.
#include <cstdint>

#include "api/result_codes.h"
#include "device_callback_guard.h"
#include "protocol/async_waiter.h"
#include "protocol/port_command.h"
#include "protocol/pu_proxy.h"
#include "proxy_obj.h"
#include "runtime/timing.h"

// A blocking request whose answer did not come within timing().device_request_wait_ms.
inline constexpr int32_t api_err_request_timeout = 2;

// Takes the session of a handle box for a call: 0 and the session, or the handle's code.
inline int32_t borrow_session(void* handle, proxy_ref_t& ref, pu_proxy_t*& session) {
    if (int32_t rc = proxy_obj_t::borrow(handle, ref)) return rc;
    session = ref.as<pu_proxy_t>();
    return api_ok;
}

// Adds a new command (the creator's reference is dropped here) to the session and, when the
// command has a waiter, blocks until it reports. Returns the command's status as the device
// side gave it (0, a device status or a module code); 0x1000002 when there is no command or
// the call comes from inside a device callback; 2 when the bound passed (the command is then
// ended so nothing of it is left behind).
template <class Waiter>
int32_t run_device_request(pu_proxy_t* session, net::net_port_command_t* command, Waiter& waiter) {
    if (!command) return api_err_not_created;
    if (device_callback_scope_t::active()) {
        net::command_detach(command);  // drops the reference its answer handler holds
        command->release();
        return api_err_not_created;
    }
    retained<net::net_port_command_t*> held(command);
    command->release();
    bas::post_call(session, &pu_proxy_t::i_add_command, held);
    if (waiter.wait(static_cast<int>(kx::timing().device_request_wait_ms)) != 0) {
        bas::post(session->strand(), [held] { net::command_detach(held.get()); });
        return api_err_request_timeout;
    }
    return waiter.code();
}

// The whole blocking call on a session handle: borrow the session, make the command with a
// waiter's completion (make(completion) returns the new command) and run it. Returns the
// handle's code, or the request's status with its top four bits cleared; on 0 the answer
// record has been moved into `answer`.
template <class R, class Make>
int32_t ask_session(void* handle, Make&& make, R& answer) {
    proxy_ref_t ref;
    pu_proxy_t* session = nullptr;
    if (int32_t rc = borrow_session(handle, ref, session)) return rc;
    bas::TAsynWaiter<void(R, int)> waiter;
    if (int32_t rc = run_device_request(session, make(waiter.completion()), waiter))
        return api_result(rc);
    answer = waiter.take_result();
    return api_ok;
}

// The same for a request answered with a status only.
template <class Make>
int32_t ask_session(void* handle, Make&& make) {
    proxy_ref_t ref;
    pu_proxy_t* session = nullptr;
    if (int32_t rc = borrow_session(handle, ref, session)) return rc;
    bas::TAsynWaiter<void(int)> waiter;
    return api_result(run_device_request(session, make(waiter.completion()), waiter));
}
