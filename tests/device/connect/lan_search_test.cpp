// The LAN device search against the simulated camera, each test in a network namespace of its
// own (the search's ports are fixed): broadcast on 127.0.0.0/8, multicast on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../device/connect/src/lan/search_server.h"
#include "connect/device_search.h"
#include "connect/lan_search_messages.h"
#include "connect/local_net_info.h"
#include "netns.h"
#include "runtime/callback.h"
#include "runtime/timing.h"
#include "sim/lan_sim.h"
#include "test_support/timing_scope.h"
#include "test_support/value_scope.h"

namespace {

using namespace std::chrono_literals;

constexpr auto k_bound = 5s;

// Collects the search's answers.
struct answers_t {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<_DEVICE_SEARCH_RES_INL> records;
    std::vector<int> statuses;
    // Set: the next answer waits in the callback until `release` is called.
    bool hold_first = false;
    bool holding = false;
    bool released = false;

    bas::callback<void(_DEVICE_SEARCH_RES_INL, int)> callback() {
        return bas::callback<void(_DEVICE_SEARCH_RES_INL, int)>(
            [this](_DEVICE_SEARCH_RES_INL rec, int status) { add(rec, status); });
    }
    void add(const _DEVICE_SEARCH_RES_INL& rec, int status) {
        std::unique_lock<std::mutex> hold(lock);
        records.push_back(rec);
        statuses.push_back(status);
        changed.notify_all();
        if (hold_first && !released) {
            holding = true;
            changed.wait_for(hold, k_bound, [&] { return released; });
        }
    }
    bool wait_for(size_t n, std::chrono::milliseconds limit = k_bound) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, limit, [&] { return records.size() >= n; });
    }
    bool wait_holding() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, k_bound, [&] { return holding; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(lock);
        return records.size();
    }
    _DEVICE_SEARCH_RES_INL at(size_t i) {
        std::lock_guard<std::mutex> hold(lock);
        return records.at(i);
    }
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = k_bound) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> hold(m);
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (cv.wait_until(hold, std::min(until, std::chrono::steady_clock::now() + 5ms)) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= until)
            return done();
    }
    return true;
}

class LanSearch : public ::testing::Test {
protected:
    // The search settings and limits the tests change come back after each test.
    kx_test::value_scope<kx::lan_search_settings_t> settings_{kx::lan_search_settings()};
    kx_test::timing_scope timing_;
    void SetUp() override {
        std::string why;
        if (!kx::test::enter_private_network(why)) GTEST_SKIP() << why;
        kx::lan_search_settings().fixed_net_info =
            kx::make_local_net_info("127.0.0.1", "255.0.0.0", "127.0.0.1");
        kx::timing().lan_search_resend_ms = 60000;  // one round unless a test asks for more
        kx::timing().lan_search_second_ms = 1000;
    }
    void TearDown() override {
        if (search_) {
            search_.uninit();
            search_.reset();
        }
        // Every endpoint ends once its last job has run.
        EXPECT_TRUE(wait_until([] { return type_counter_t<search_server_t>::count() == 0; }));
    }
    int start(unsigned type, unsigned interval = 0) {
        search_ = device_search_r(bio_new);
        auto cb = answers_.callback();
        _DEVICE_SEARCH_PARAM_INL p{};
        p.search_type = type;
        p.interval = interval;
        p.result = cb.get();
        return search_.init(p);
    }
    // Waits until the broadcast endpoint is receiving (its first send completed, which the
    // simulator sees as a request).
    void started(kx::sim::lan_sim_t& sim, size_t requests = 1) {
        ASSERT_TRUE(sim.wait_requests(requests, k_bound));
    }

    device_search_r search_;
    answers_t answers_;
};

TEST_F(LanSearch, BroadcastAndMulticastAnswersGiveTwoRecords) {
    kx::sim::lan_sim_t sim;
    ASSERT_EQ(start(3), 0);
    ASSERT_EQ(search_.search(), 0);
    ASSERT_TRUE(answers_.wait_for(2));
    for (size_t i = 0; i < 2; ++i) {
        auto rec = answers_.at(i);
        EXPECT_STREQ(rec.host, "192.168.1.64");
        EXPECT_EQ(+rec.port, 80);
        EXPECT_STREQ(rec.dev_name, "Store Camera");
        EXPECT_STREQ(rec.sn, "KX1234567890");
        EXPECT_STREQ(rec.key, "0");  // present but empty
        EXPECT_STREQ(rec.m_url, "0");
        EXPECT_EQ(+rec.video_channels, 1u);
        EXPECT_STREQ(rec.ip, "127.0.0.1");
    }
    auto requests = sim.requests();
    ASSERT_EQ(requests.size(), 2u);
    int multicast = 0;
    for (const auto& r : requests) {
        multicast += r.multicast;
        EXPECT_EQ(r.sender.rfind("127.0.0.1:", 0), 0u) << r.sender;
        if (r.multicast) {
            EXPECT_NE(r.text.find("<IP>127.0.0.1</IP>"), std::string::npos) << r.text;
            EXPECT_EQ(r.sender, "127.0.0.1:22000");
        } else {
            EXPECT_EQ(r.text.find("<IP>"), std::string::npos) << r.text;
            EXPECT_EQ(r.sender, "127.0.0.1:21000");
        }
    }
    EXPECT_EQ(multicast, 1);
}

TEST_F(LanSearch, BroadcastIsResentAfterTheInterval) {
    kx::timing().lan_search_second_ms = 20;  // an interval of 1 s takes 20 ms
    kx::sim::lan_sim_t sim;
    ASSERT_EQ(start(1, 1), 0);
    ASSERT_EQ(search_.search(), 0);
    ASSERT_TRUE(answers_.wait_for(3));
    EXPECT_GE(sim.requests().size(), 3u);
    for (const auto& r : sim.requests()) EXPECT_FALSE(r.multicast);
}

TEST_F(LanSearch, DefaultIntervalIsTheTimingRecordsResend) {
    kx::timing().lan_search_resend_ms = 20;
    kx::sim::lan_sim_config_t cfg;
    cfg.multicast = false;
    kx::sim::lan_sim_t sim(cfg);
    ASSERT_EQ(start(1, 0), 0);
    ASSERT_EQ(search_.search(), 0);
    EXPECT_TRUE(sim.wait_requests(3, k_bound));
}

// A resend the timer posts just before the search closes (queued behind the close) finds the
// endpoint closed: it sends nothing, arms no timer and the endpoint ends with its last job.
TEST_F(LanSearch, AResendQueuedBehindTheCloseDoesNotReopenTheEndpoint) {
    for (int type : {lan_server_broadcast, lan_server_multicast}) {
        SCOPED_TRACE(type);
        search_server_t* server =
            type == lan_server_broadcast
                ? static_cast<search_server_t*>(bio_new_object<broadcast_server>())
                : bio_new_object<multicast_server>();
        strand_r strand(bio_new);
        server->set_strand(strand);
        server->init_server(*kx::lan_search_settings().fixed_net_info, 20);
        server->close();
        server->start_server("request");
        server->release();
        strand.reset();
        EXPECT_TRUE(wait_until([] { return type_counter_t<search_server_t>::count() == 0; }));
    }
}

// Raw datagrams straight to the broadcast endpoint's socket, in order: a later answer's record
// shows that the earlier datagrams were handled.
TEST_F(LanSearch, BroadcastEndpointIgnoresShortDatagramsAndBoundsLongOnes) {
    kx::sim::lan_sim_config_t cfg;
    cfg.mode = kx::sim::lan_answer_mode_t::silent;
    cfg.multicast = false;
    kx::sim::lan_sim_t sim(cfg);
    ASSERT_EQ(start(1), 0);
    ASSERT_EQ(search_.search(), 0);
    started(sim);

    const std::string s100(100, 'a'), s101(101, 'b'), huge(20000, 'c');
    kx::sim::lan_sim_config_t far;
    far.url = "x/";
    const std::string far_host = kx::sim::lan_sim_t::device_answer(far, 0);
    std::string oversize = kx::sim::lan_sim_t::device_answer({}, 0);
    oversize.insert(oversize.find("<DevName>"), std::string(9000, ' '));
    const std::string good = kx::sim::lan_sim_t::device_answer({}, 0);
    for (const std::string* d : std::initializer_list<const std::string*>{
             &s100, &s101, &huge, &oversize, &far_host, &good}) {
        ASSERT_TRUE(kx::test::send_datagram("127.0.0.1", 21000, d->data(), d->size()));
    }
    ASSERT_TRUE(answers_.wait_for(5));
    std::lock_guard<std::mutex> hold(answers_.lock);
    ASSERT_EQ(answers_.records.size(), 5u);  // the 100-byte datagram gave none
    for (size_t i = 0; i < 3; ++i) {         // 101 bytes, 20000 and 9000-odd bytes: no answer
        EXPECT_STREQ(answers_.records[i].dev_name, "") << i;
        EXPECT_STREQ(answers_.records[i].ip, "127.0.0.1") << i;
        EXPECT_EQ(answers_.statuses[i], 0);
    }
    EXPECT_STREQ(answers_.records[3].host, "");
    EXPECT_STREQ(answers_.records[3].dev_name, "Store Camera");
    EXPECT_STREQ(answers_.records[4].host, "192.168.1.64");
}

TEST_F(LanSearch, BurstOfAnswersKeepsTheReceiveLoop) {
    kx::sim::lan_sim_config_t cfg;
    cfg.answers_per_request = 1000;
    cfg.multicast = false;
    kx::sim::lan_sim_t sim(cfg);
    ASSERT_EQ(start(1), 0);
    ASSERT_EQ(search_.search(), 0);
    started(sim);
    // The socket's queue may drop part of a burst; the loop must go on to a later answer.
    ASSERT_TRUE(answers_.wait_for(1));
    const std::string marker = kx::sim::lan_sim_t::device_answer({.dev_name = "Marker"}, 0);
    ASSERT_TRUE(wait_until([&] {
        kx::test::send_datagram("127.0.0.1", 21000, marker.data(), marker.size());
        std::lock_guard<std::mutex> hold(answers_.lock);
        for (const auto& r : answers_.records) {
            if (std::strcmp(r.dev_name, "Marker") == 0) return true;
        }
        return false;
    }));
    EXPECT_LE(answers_.count(), 1000u + 1000u);
}

TEST_F(LanSearch, MulticastOnlyJoinsAndReadsWholeAnswers) {
    kx::sim::lan_sim_t sim;
    ASSERT_EQ(start(2), 0);
    ASSERT_EQ(search_.search(), 0);
    ASSERT_TRUE(answers_.wait_for(1));
    auto rec = answers_.at(0);
    EXPECT_STREQ(rec.channel_name, "CH1");  // past the first 90 bytes of the datagram
    sim.announce();                         // unasked answers to the group are read too
    ASSERT_TRUE(answers_.wait_for(2));
    for (const auto& r : sim.requests()) EXPECT_TRUE(r.multicast);
}

TEST_F(LanSearch, NothingArrivesAfterUninit) {
    kx::sim::lan_sim_config_t cfg;
    cfg.multicast = false;
    kx::sim::lan_sim_t sim(cfg);
    answers_.hold_first = true;
    ASSERT_EQ(start(1), 0);
    ASSERT_EQ(search_.search(), 0);
    ASSERT_TRUE(answers_.wait_holding());  // the first answer's callback is running
    const std::string good = kx::sim::lan_sim_t::device_answer({}, 0);
    for (int i = 0; i < 5; ++i)
        kx::test::send_datagram("127.0.0.1", 21000, good.data(), good.size());
    // The stop waits for the callback in progress: once it returns, no callback runs. (Whether
    // the answers queued behind the held one come before the stop depends on when the stopping
    // thread gets to run; none may come after it.)
    std::mutex m;
    std::condition_variable cv;
    bool stopping = false;
    bool stopped = false;
    size_t at_stop = 0;
    std::thread stopper([&] {
        {
            std::lock_guard<std::mutex> hold(m);
            stopping = true;
            cv.notify_all();
        }
        EXPECT_EQ(search_.uninit(), 0);
        const size_t count = answers_.count();
        std::lock_guard<std::mutex> hold(m);
        at_stop = count;
        stopped = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> hold(m);
        EXPECT_TRUE(cv.wait_for(hold, k_bound, [&] { return stopping; }));
        EXPECT_FALSE(cv.wait_for(hold, 200ms, [&] { return stopped; }));
    }
    answers_.release();
    stopper.join();
    search_.reset();
    EXPECT_TRUE(wait_until([] { return type_counter_t<search_server_t>::count() == 0; }));
    EXPECT_GE(at_stop, 1u);
    EXPECT_EQ(answers_.count(), at_stop);
}

TEST_F(LanSearch, ResetAndConfigRequestsReachBothEndpoints) {
    kx::sim::lan_sim_t sim;
    ASSERT_EQ(start(3), 0);
    ASSERT_EQ(search_.search(), 0);
    char sn[] = "KX1", ip[] = "127.0.0.9";
    _RESET_IP_INL reset{sn, nullptr, ip, nullptr, nullptr};
    ASSERT_EQ(search_.reset_ip(reset), 0);
    _CONFIG_SN_LOT_UPDATE_INFO config{};
    config.ip = ip;
    config.kind = 1;
    char lot[] = "L1";
    config.lot = lot;
    ASSERT_EQ(search_.config_info(config), 0);
    ASSERT_TRUE(sim.wait_requests(6, k_bound));
    int resets = 0, configs = 0;
    for (const auto& r : sim.requests()) {
        if (r.text.find("<SETIP>127.0.0.9</SETIP>") != std::string::npos) ++resets;
        auto t = r.text.find("<Time>");
        if (r.text.find("<Order>SetConfig</Order>") == std::string::npos) continue;
        ++configs;
        ASSERT_NE(t, std::string::npos);
        const std::string time = r.text.substr(t + 6, 14);
        const std::string key = make_search_key(ip, "kxdevconf1", time);
        EXPECT_NE(r.text.find("<Key>" + key + "</Key>"), std::string::npos) << r.text;
    }
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(configs, 2);
}

// ---- without a network ----

TEST(LanSearchLife, OperationsFollowTheStates) {
    kx::lan_search_settings().fixed_net_info =
        kx::make_local_net_info("127.0.0.1", "255.0.0.0", "127.0.0.1");
    device_search_r s(bio_new);
    ASSERT_TRUE(s);
    EXPECT_EQ(s.search(), device_search_not_ready);
    EXPECT_EQ(s.uninit(), device_search_not_ready);
    _DEVICE_SEARCH_PARAM_INL p{};
    p.search_type = 3;
    EXPECT_EQ(s.init(p), 0);
    EXPECT_EQ(s.init(p), device_search_not_ready);
    EXPECT_EQ(type_counter_t<search_server_t>::count(), 2);
    EXPECT_EQ(s.uninit(), 0);
    EXPECT_EQ(s.search(), device_search_not_ready);
    p.search_type = 2;
    EXPECT_EQ(s.init(p), 0);  // a closed search starts again
    EXPECT_EQ(s.uninit(), 0);
    s.reset();
    EXPECT_TRUE(wait_until([] { return type_counter_t<search_server_t>::count() == 0; }));
    kx::lan_search_settings().fixed_net_info.reset();
}

TEST(LanSearchLife, UnknownNetworkFailsInitAndSendsNothing) {
    kx::lan_search_settings().interface_name = "kx-no-such-if";
    device_search_r s(bio_new);
    _DEVICE_SEARCH_PARAM_INL p{};
    p.search_type = 3;
    EXPECT_EQ(s.init(p), device_search_err_no_network);
    EXPECT_EQ(s.init(p), device_search_not_ready);
    EXPECT_EQ(s.search(), 0);  // no endpoint to hand it to
    EXPECT_EQ(type_counter_t<search_server_t>::count(), 0);
    s.reset();  // released without uninit: the failed search ends with the object
    kx::lan_search_settings().interface_name.clear();
}

}  // namespace
