#pragma once
// A test that shortens a time limit holds a timing_scope: the process's timing record returns to
// what it was on every way out of the test (a failed ASSERT included), so the tests of one
// program pass alone and in any order.
#include "runtime/timing.h"

namespace kx_test {

class timing_scope {
public:
    timing_scope() : saved_(kx::timing()) {}
    ~timing_scope() { kx::timing() = saved_; }
    timing_scope(const timing_scope&) = delete;
    timing_scope& operator=(const timing_scope&) = delete;

    kx::timing_t* operator->() const { return &kx::timing(); }

private:
    kx::timing_t saved_;
};

}  // namespace kx_test
