#pragma once
// Shared pieces of the web-service client tests: results that tests wait on with a bound, request
// bodies from the device side's allocator, and an injected wall clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/cloud_settings.h"
#include "runtime/callback.h"
#include "runtime/memory.h"
#include "runtime/timing.h"
#include "soap_request.h"
#include "test_support/timing_scope.h"
#include "test_support/value_scope.h"

namespace cloud_test {

using namespace std::chrono_literals;
// How long a test waits for a result before it says the result is missing: a bound against a
// hang only, never a pause and never a measure of speed. A correct client always delivers, but a
// sanitized run on a crowded machine gets a small share of a core: the transport's own limits
// (connect, request head, body and reply) let one call take 150 s, and reading a reply of tens of
// MiB (the share list that carries 40,000 entries) takes such a run tens of seconds on top.
constexpr auto k_wait = 240s;

// Every result a callback received, in order. A copy shares the record with the original, and
// so does every callback it made: the client may still call one after its test stopped waiting
// (a wait that failed, a test that ended with a call pending), and that late result must land in
// a living record, never in the stack frame of a test that has returned.
template <class... T>
class results_t {
public:
    using item_t = std::tuple<T...>;
    // A callback record (no strand) that adds what it receives.
    bas::callback<void(T...)> callback() const {
        return bas::callback<void(T...)>([log = log_](T... v) { log->add(item_t(v...)); });
    }
    void add(item_t item) const { log_->add(std::move(item)); }
    bool wait_for(size_t n, std::chrono::milliseconds bound = k_wait) const {
        return log_->wait_for(n, bound);
    }
    std::vector<item_t> items() const { return log_->snapshot(); }
    size_t size() const { return log_->size(); }

private:
    struct log_t {
        void add(item_t item) {
            std::lock_guard guard(lock);
            items.push_back(std::move(item));
            changed.notify_all();
        }
        bool wait_for(size_t n, std::chrono::milliseconds bound) {
            std::unique_lock guard(lock);
            return changed.wait_for(guard, bound, [&] { return items.size() >= n; });
        }
        std::vector<item_t> snapshot() {
            std::lock_guard guard(lock);
            return items;
        }
        size_t size() {
            std::lock_guard guard(lock);
            return items.size();
        }

        std::mutex lock;
        std::condition_variable changed;
        std::vector<item_t> items;
    };
    std::shared_ptr<log_t> log_ = std::make_shared<log_t>();
};

// A raw sender's completion keeps a copy of the text (it lives only during the call).
struct raw_result_t {
    unsigned int code;
    bool has_text;
    std::string text;
};
class raw_results_t {
public:
    bas::callback<void(unsigned int, const char*)> callback() const {
        return bas::callback<void(unsigned int, const char*)>(
            [log = log_](unsigned int code, const char* text) {
                log.add(std::make_tuple(raw_result_t{code, text != nullptr, text ? text : ""}));
            });
    }
    bool wait_for(size_t n, std::chrono::milliseconds bound = k_wait) const {
        return log_.wait_for(n, bound);
    }
    raw_result_t at(size_t i) const { return std::get<0>(log_.items().at(i)); }
    size_t size() const { return log_.size(); }

private:
    results_t<raw_result_t> log_;
};

// The injected wall clock of the connection reuse, in seconds.
inline std::atomic<int64_t> g_now{1000};
inline int64_t fake_clock() {
    return g_now.load();
}

// A request body as the transport takes it over (from the device side's allocator).
inline const char* body(const std::string& text) {
    return mem_strdup(text.c_str());
}

// Every test starts from the default limits and settings, and leaves the process's as it found
// them.
class cloud_fixture : public ::testing::Test {
protected:
    kx_test::timing_scope timing_;
    kx_test::value_scope<kx::cloud_settings_t> settings_{kx::cloud_settings()};
    void SetUp() override {
        kx::timing() = kx::timing_t{};
        kx::cloud_settings() = kx::cloud_settings_t{};
        g_now = 1000;
    }
};

}  // namespace cloud_test
