#pragma once
// Holds one reference on a caller's callback record for as long as a pending call needs it.
#include <utility>

#include "runtime/callback.h"

template <class T>
class auto_wrapper_t;

template <>
class auto_wrapper_t<callback_m*> {
public:
    auto_wrapper_t() noexcept = default;
    explicit auto_wrapper_t(callback_m* cb) noexcept : cb_(cb) {
        if (cb_) callback_m_retain(cb_);
    }
    auto_wrapper_t(const auto_wrapper_t& o) noexcept : auto_wrapper_t(o.cb_) {}
    auto_wrapper_t(auto_wrapper_t&& o) noexcept : cb_(std::exchange(o.cb_, nullptr)) {}
    auto_wrapper_t& operator=(auto_wrapper_t o) noexcept {
        std::swap(cb_, o.cb_);
        return *this;
    }
    ~auto_wrapper_t() {
        if (cb_) callback_m_release(cb_);
    }
    callback_m* get() const noexcept { return cb_; }

private:
    callback_m* cb_ = nullptr;
};
