#pragma once
// Marks the threads that are delivering a device callback to the app (a frame, the end of a
// playback). Such a thread is the session's own: a blocking call made from inside the callback
// would wait for an answer that only this thread could deliver, so blocking calls refuse to
// start there instead of deadlocking.
//
//   { device_callback_scope_t inside; frame_fn(user, &frame, 0); }   // around every delivery
//   if (device_callback_scope_t::active()) return api_err_not_created; // in blocking calls
class device_callback_scope_t {
public:
    device_callback_scope_t() noexcept { ++depth(); }
    ~device_callback_scope_t() { --depth(); }
    device_callback_scope_t(const device_callback_scope_t&) = delete;
    device_callback_scope_t& operator=(const device_callback_scope_t&) = delete;

    static bool active() noexcept { return depth() > 0; }

private:
    static int& depth() noexcept {
        thread_local int d = 0;
        return d;
    }
};
