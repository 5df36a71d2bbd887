#pragma once
// A test that changes a process-wide setting (a timing record of the app or the platform, the
// search settings) holds a value_scope on it: the setting returns to what it was on every way
// out of the test (a failed ASSERT included), so the tests after it in the same program see the
// settings they started with.
namespace kx_test {

template <typename T>
class value_scope {
public:
    explicit value_scope(T& value) : value_(value), saved_(value) {}
    ~value_scope() { value_ = saved_; }
    value_scope(const value_scope&) = delete;
    value_scope& operator=(const value_scope&) = delete;

    T* operator->() const { return &value_; }
    // What the setting was when the scope began.
    const T& saved() const { return saved_; }

private:
    T& value_;
    T saved_;
};

}  // namespace kx_test
