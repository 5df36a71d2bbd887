/*
 * Runs a LAN device search for the app behind an opaque handle. Starting copies the caller's
 * parameters, wraps its result function and boxes the search. Sending borrows the boxed object for
 * one call, and stopping takes it out and shuts it down.
 */
#include "api/lan_search_calls.h"

#include <cstring>

#include "connect/device_search.h"
#include "device_callback_guard.h"
#include "proxy_obj.h"
#include "runtime/callback.h"

// The result callback copies one record over the other byte for byte, so their sizes must match;
// field order is not checked here.
static_assert(sizeof(_LAN_DEVICE_SEARCH_RES) == sizeof(_DEVICE_SEARCH_RES_INL));

extern "C" int lan_search_start(const _LAN_DEVICE_SEARCH_PARAM* param, void** out_search) {
    if (!param || !out_search) return api_err_invalid_argument;
    *out_search = nullptr;
    device_search_r search(bio_new);
    if (!search) return api_err_not_created;

    _DEVICE_SEARCH_PARAM_INL p{};
    p.search_type = param->search_type;
    p.address = param->text1;
    p.mask = param->text2;
    p.gateway = param->text3;
    p.interval = param->value;
    bas::callback<void(_DEVICE_SEARCH_RES_INL, int)> result;
    if (lan_search_result_fn_t fn = param->result_fn) {
        void* user = param->user;
        // The caller gets its own copy of the record, valid during the call.
        result = bas::callback<void(_DEVICE_SEARCH_RES_INL, int)>(
            [fn, user](_DEVICE_SEARCH_RES_INL rec, int status) {
                _LAN_DEVICE_SEARCH_RES out;
                std::memcpy(&out, &rec, sizeof(out));
                // Until fn returns, blocking requests made on this thread see the raised depth and
                // refuse to start.
                device_callback_scope_t inside;
                fn(user, &out, status);
            });
    }
    p.result = result.get();
    if (int rc = search.init(p)) {
        search.reset();
        return rc;
    }
    return proxy_obj_t::hand_out(search, out_search, [](const device_search_r& s) { s.uninit(); });
}

extern "C" int lan_search_send(void* search) {
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(search, ref)) return rc;
    return api_result(ref.handle<device_search_r>().search());
}

extern "C" int lan_search_stop(void* search) {
    proxy_ref_t ref;
    // Taking empties the box, so a second stop on this handle gets api_err_empty_box and never
    // reaches uninit.
    if (int32_t rc = proxy_obj_t::take(search, ref)) return rc;
    return api_result(ref.handle<device_search_r>().uninit());
}
