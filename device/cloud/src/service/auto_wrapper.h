#pragma once
// Holds one reference on a caller's callback record for as long as a pending call needs it, and
// tells whether the caller's one result is on its way: a reader delivers through result<Sig>()
// (or hands the record on to a call that delivers, then says so with handed_on), which marks the
// flag a watcher gave, so that a reader that fails half way can be made to deliver an error, and
// only then.
#include <utility>

#include "runtime/callback.h"

template <class T>
class auto_wrapper_t;

template <>
class auto_wrapper_t<callback_m*> {
public:
    template <class Sig>
    class delivery_t;

    auto_wrapper_t() noexcept = default;
    explicit auto_wrapper_t(callback_m* cb) noexcept : cb_(cb) {
        if (cb_) callback_m_retain(cb_);
    }
    auto_wrapper_t(const auto_wrapper_t& o) noexcept : auto_wrapper_t(o.cb_) {
        delivered_ = o.delivered_;
    }
    auto_wrapper_t(auto_wrapper_t&& o) noexcept
        : cb_(std::exchange(o.cb_, nullptr)), delivered_(std::exchange(o.delivered_, nullptr)) {}
    auto_wrapper_t& operator=(auto_wrapper_t o) noexcept {
        std::swap(cb_, o.cb_);
        std::swap(delivered_, o.delivered_);
        return *this;
    }
    ~auto_wrapper_t() {
        if (cb_) callback_m_release(cb_);
    }
    callback_m* get() const noexcept { return cb_; }

    // Copies made from here on mark *flag when they deliver or hand the record on.
    void watch(bool* flag) noexcept { delivered_ = flag; }
    // The record went to a call that delivers the result in this reader's place (said once that
    // call has taken it: a call that failed before it did leaves the result to this reader).
    void handed_on() const noexcept {
        if (delivered_) *delivered_ = true;
    }
    // The result callback of a reader: calling it delivers (and marks the delivery).
    template <class Sig>
    delivery_t<Sig> result() const {
        return delivery_t<Sig>(cb_, delivered_);
    }

private:
    callback_m* cb_ = nullptr;
    bool* delivered_ = nullptr;
};

template <class... Args>
class auto_wrapper_t<callback_m*>::delivery_t<void(Args...)> {
public:
    delivery_t(callback_m* cb, bool* delivered) : cb_(cb), delivered_(delivered) {}
    void operator()(Args... args) const {
        if (delivered_) *delivered_ = true;
        cb_(std::move(args)...);
    }
    // Whether a call reaches a receiver at all (a record without a function object drops it).
    bool receives() const noexcept { return cb_.forwarder() != nullptr; }

private:
    bas::callback<void(Args...)> cb_;
    bool* delivered_;
};
