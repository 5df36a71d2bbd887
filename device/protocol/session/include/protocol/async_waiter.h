#pragma once
// bas::TAsynWaiter turns an asynchronous device request into a blocking call: the request gets
// the waiter's completion, the calling thread waits on the waiter's event, and the completion
// (on a device-side thread) copies the answer record and the status in and sets the event.
//
//   bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> waiter;
//   start_request(..., waiter.completion());
//   if (waiter.wait(-1) == 0 && waiter.code() == 0) use(waiter.result());
//
// The answer and status live in a block shared by the waiter and its completion, so a bounded
// wait that gives up leaves nothing dangling: a completion that comes later writes into the
// shared block, not into a waiter that has gone.
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/callback.h"
#include "runtime/event.h"

namespace bas {

namespace waiter_detail {

// The event and the copy of the result; the event's lock orders the writer before the reader.
template <class R>
struct state_t {
    state_t() : event(bio_new) {}
    ~state_t() { event.reset_handle(); }
    event2_r event;
    std::mutex lock;
    R result{};
    int status = 0;
};

struct no_result_t {};

}  // namespace waiter_detail

template <class Sig>
class TAsynWaiter;

// A request answered with a record and a status.
template <class R>
class TAsynWaiter<void(R, int)> {
public:
    TAsynWaiter() : state_(std::make_shared<waiter_detail::state_t<R>>()) {}
    TAsynWaiter(const TAsynWaiter&) = delete;
    TAsynWaiter& operator=(const TAsynWaiter&) = delete;

    // The completion to hand to the request; every copy completes this waiter.
    callback<void(R, int)> completion() const {
        return callback<void(R, int)>(
            [s = state_](R r, int status) { cbfunc(*s, std::move(r), status); });
    }
    // 0 when the answer came (the event is consumed), 1 when ms passed first; -1 waits without
    // a limit.
    int wait(int ms) { return state_->event.wait(ms); }

    int code() const {
        std::lock_guard guard(state_->lock);
        return state_->status;
    }
    // The answer record, taken out of the waiter (its arrays with it).
    R take_result() {
        std::lock_guard guard(state_->lock);
        return std::move(state_->result);
    }

    // Stores the answer and wakes the waiting thread.
    static void cbfunc(waiter_detail::state_t<R>& s, R r, int status) {
        {
            std::lock_guard guard(s.lock);
            s.result = std::move(r);
            s.status = status;
        }
        s.event.set();
    }

private:
    std::shared_ptr<waiter_detail::state_t<R>> state_;
};

// A request answered with a status only.
template <>
class TAsynWaiter<void(int)> {
public:
    TAsynWaiter();
    TAsynWaiter(const TAsynWaiter&) = delete;
    TAsynWaiter& operator=(const TAsynWaiter&) = delete;

    callback<void(int)> completion() const;
    int wait(int ms);
    int code() const;
    static void cbfunc(waiter_detail::state_t<waiter_detail::no_result_t>& s, int status);

private:
    std::shared_ptr<waiter_detail::state_t<waiter_detail::no_result_t>> state_;
};

// A status callback of one signature serving another: calls inner with the value as int.
inline bas::callback<void(unsigned int)> status_adapter(const bas::callback<void(int)>& inner) {
    return bas::callback<void(unsigned int)>(
        [inner](unsigned int v) { inner(static_cast<int>(v)); });
}

// The C-level form of a frame callback with a flag: the bool reaches it as 0 or 1.
template <class Frame>
bas::callback<void(bool, Frame*, int)> flag_adapter(
    const bas::callback<void(unsigned char, Frame*, int)>& inner) {
    return bas::callback<void(bool, Frame*, int)>(
        [inner](bool flag, Frame* frame, int code) { inner(flag ? 1 : 0, frame, code); });
}

}  // namespace bas
