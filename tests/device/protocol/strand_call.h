#pragma once
// Runs a function on a strand and waits for it, with a bound: what the port's tests and
// benchmark use to act on the port's own strand.
#include <chrono>
#include <future>

#include "runtime/callback.h"
#include "runtime/strand.h"

namespace port_test {

// True when f ran on s within the bound.
template <class F>
bool call_on_strand(strand_r s, F f, std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    bas::post(s, [&f, done] {
        f();
        done->set_value();
    });
    return finished.wait_for(bound) == std::future_status::ready;
}

}  // namespace port_test
