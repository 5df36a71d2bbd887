// The LAN search calls of the call interface, against the simulated LAN camera in a network
// namespace of the test's own.
#include "api/lan_search_calls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "connect/local_net_info.h"
#include "netns.h"
#include "runtime/timing.h"
#include "sim/lan_sim.h"
#include "test_support/timing_scope.h"

namespace {

using namespace std::chrono_literals;

struct found_t {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<_LAN_DEVICE_SEARCH_RES> records;

    static void on_result(void* user, _LAN_DEVICE_SEARCH_RES* rec, int status) {
        auto* self = static_cast<found_t*>(user);
        ASSERT_EQ(status, 0);
        std::lock_guard<std::mutex> hold(self->lock);
        self->records.push_back(*rec);
        std::memset(rec, 0, sizeof(*rec));  // the caller's copy: later answers are unaffected
        self->changed.notify_all();
    }
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, 5s, [&] { return records.size() >= n; });
    }
};

// Puts the process's search settings and limits back on every way out of a test that changes
// them.
class settings_scope_t {
public:
    settings_scope_t() : saved_(kx::lan_search_settings()) {}
    ~settings_scope_t() { kx::lan_search_settings() = saved_; }
    settings_scope_t(const settings_scope_t&) = delete;
    settings_scope_t& operator=(const settings_scope_t&) = delete;

private:
    kx::lan_search_settings_t saved_;
    kx_test::timing_scope timing_;
};

TEST(LanSearchCalls, NullArgumentsAreRefused) {
    void* search = nullptr;
    _LAN_DEVICE_SEARCH_PARAM p{};
    EXPECT_EQ(lan_search_start(nullptr, &search), 0x1000003);
    EXPECT_EQ(lan_search_start(&p, nullptr), 0x1000003);
    EXPECT_EQ(lan_search_send(nullptr), 0x1000003);
    EXPECT_EQ(lan_search_stop(nullptr), 0x1000003);
}

TEST(LanSearchCalls, UnknownNetworkIsTheSearchsOwnCode) {
    settings_scope_t settings;
    kx::lan_search_settings().interface_name = "kx-no-such-if";
    _LAN_DEVICE_SEARCH_PARAM p{};
    p.search_type = 3;
    void* search = reinterpret_cast<void*>(1);
    EXPECT_EQ(lan_search_start(&p, &search), 0x40B0000D);
    EXPECT_EQ(search, nullptr);
}

TEST(LanSearchCalls, StartSendStopDeliversCopiesOfEveryAnswer) {
    std::string why;
    if (!kx::test::enter_private_network(why)) GTEST_SKIP() << why;
    settings_scope_t settings;
    kx::lan_search_settings().fixed_net_info =
        kx::make_local_net_info("127.0.0.1", "255.0.0.0", "127.0.0.1");
    kx::timing().lan_search_resend_ms = 60000;
    kx::sim::lan_sim_t sim;

    found_t found;
    _LAN_DEVICE_SEARCH_PARAM p{};
    p.search_type = 3;
    p.result_fn = &found_t::on_result;
    p.user = &found;
    void* search = nullptr;
    ASSERT_EQ(lan_search_start(&p, &search), 0);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(lan_search_send(search), 0);
    ASSERT_TRUE(found.wait_for(2));
    EXPECT_EQ(lan_search_send(search), 0);
    ASSERT_TRUE(found.wait_for(4));
    {
        std::lock_guard<std::mutex> hold(found.lock);
        for (const auto& r : found.records) {
            EXPECT_STREQ(r.ip, "192.168.1.64");
            EXPECT_EQ(+r.port, 80);
            EXPECT_STREQ(r.dev_name, "Store Camera");
            EXPECT_STREQ(r.sn, "KX1234567890");
            EXPECT_STREQ(r.source, "127.0.0.1");
        }
    }
    EXPECT_EQ(lan_search_stop(search), 0);
    EXPECT_EQ(lan_search_stop(search), -1);
    EXPECT_EQ(lan_search_send(search), -1);
}

// Stopped right as answers come in, over and over: once lan_search_stop has returned no result
// callback runs, not even one for an answer that had arrived just before.
TEST(LanSearchCalls, NoResultReachesTheAppOnceStopReturned) {
    std::string why;
    if (!kx::test::enter_private_network(why)) GTEST_SKIP() << why;
    settings_scope_t settings;
    kx::lan_search_settings().fixed_net_info =
        kx::make_local_net_info("127.0.0.1", "255.0.0.0", "127.0.0.1");
    kx::timing().lan_search_resend_ms = 60000;
    kx::sim::lan_sim_t sim;

    struct watch_t {
        std::mutex lock;
        std::condition_variable changed;
        size_t seen = 0;
        bool stopped = false;
        size_t late = 0;
        static void on_result(void* user, _LAN_DEVICE_SEARCH_RES*, int) {
            auto* self = static_cast<watch_t*>(user);
            std::lock_guard<std::mutex> hold(self->lock);
            ++self->seen;
            if (self->stopped) ++self->late;
            self->changed.notify_all();
        }
    };
    constexpr int k_rounds = 40;
    std::vector<std::unique_ptr<watch_t>> watches;  // alive until every late call could come
    for (int round = 0; round < k_rounds; ++round) {
        watches.push_back(std::make_unique<watch_t>());
        watch_t& w = *watches.back();
        _LAN_DEVICE_SEARCH_PARAM p{};
        p.search_type = 3;
        p.result_fn = &watch_t::on_result;
        p.user = &w;
        void* search = nullptr;
        ASSERT_EQ(lan_search_start(&p, &search), 0);
        // Several rounds of answers are on their way when the first one is seen.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(lan_search_send(search), 0);
        {
            std::unique_lock<std::mutex> hold(w.lock);
            ASSERT_TRUE(w.changed.wait_for(hold, 5s, [&] { return w.seen > 0; })) << round;
        }
        EXPECT_EQ(lan_search_stop(search), 0);
        std::lock_guard<std::mutex> hold(w.lock);
        w.stopped = true;
    }
    // A late call would come within moments of its stop; give the last rounds that long.
    for (auto& w : watches) {
        std::unique_lock<std::mutex> hold(w->lock);
        EXPECT_FALSE(w->changed.wait_for(hold, 20ms, [&] { return w->late > 0; }));
    }
}

}  // namespace
