#pragma once
// retained<...>: keeps a reference-counted object alive while held. Constructing or copying
// retains, destroying releases. Holds a pointer to a counted object (retained<my_t*>,
// retained<buffer*>) or a client handle (retained<socket_r>, released with the handle's reset).
#include <type_traits>
#include <utility>

template <class H>
class retained {
public:
    retained() noexcept = default;
    retained(H h) noexcept : h_(h) {
        if (h_.valid()) h_.retain();
    }
    retained(const retained& o) noexcept : retained(o.h_) {}
    retained(retained&& o) noexcept : h_(o.h_) { o.h_ = H(); }
    retained& operator=(retained o) noexcept {
        std::swap(h_, o.h_);
        return *this;
    }
    ~retained() {
        if (h_.valid()) h_.reset();
    }
    const H& get() const noexcept { return h_; }
    const H* operator->() const noexcept { return &h_; }
    explicit operator bool() const noexcept { return h_.valid(); }

private:
    H h_{};
};

template <class T>
class retained<T*> {
public:
    retained() noexcept = default;
    retained(T* p) noexcept : p_(p) {
        if (p_) p_->retain();
    }
    retained(const retained& o) noexcept : retained(o.p_) {}
    retained(retained&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    retained& operator=(retained o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~retained() {
        if (p_) p_->release();
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept { retained().swap(*this); }
    void swap(retained& o) noexcept { std::swap(p_, o.p_); }

private:
    T* p_ = nullptr;
};

// A retained pointer holding p with one new reference (none when p is null).
template <class T>
retained<T*> make_retained(T* p) noexcept {
    return retained<T*>(p);
}
