// Connection managers: usable ways, the attempt over several ways, failed ways reported to the
// handshake, the attempt time-out record, and the peer-to-peer way through the traversal module.
#include "connect/connect_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "connect/connect_codes.h"
#include "connect/connect_device.h"
#include "connect/nat2/upnp.h"
#include "connect/nat_connect.h"
#include "sim/device_peer.h"
#include "sim/nat_sim.h"
#include "sim/relay_sim.h"
#include "tcp_test_peer.h"
#include "test_support/timing_scope.h"
#include "way_results.h"

namespace {

using namespace std::chrono_literals;

// Builds the input shared by the tests below. In the mask, 1 selects the direct way, 2 the
// peer-to-peer way and 4 the relay, so 5 means direct plus relay. Each flag fills one address with
// loopback, and an address left out keeps its default, which the counts below treat as not
// configured. No port is set here, so tests that really connect must fill it in themselves.
connect_info_t info_with(int mask, bool inet, bool lan, bool nat1, bool nat2, bool relay) {
    connect_info_t ci;
    ci.way_mask = mask;
    ci.connect_mode = 1;
    if (inet) std::strcpy(ci.internet.addr, "127.0.0.1");
    if (lan) std::strcpy(ci.lan.addr, "127.0.0.1");
    if (nat1) std::strcpy(ci.nat_server1.addr, "127.0.0.1");
    if (nat2) std::strcpy(ci.nat_server2.addr, "127.0.0.1");
    if (relay) std::strcpy(ci.relay_server.addr, "127.0.0.1");
    return ci;
}

// One row of the table: a way counts only if its mask bit is set and its address is present. With
// mask 5 and internet, NAT server 1 and relay addresses, the peer-to-peer bit is off, so NAT
// server 1 adds nothing and the result is 2. Internet and LAN addresses together still make one
// direct way.
struct count_case {
    int mask;
    bool inet, lan, nat1, nat2, relay;
    int ways;
};

class way_count : public ::testing::TestWithParam<count_case> {};

TEST_P(way_count, usable_ways) {
    const count_case& c = GetParam();
    connect_manager_t* m = create_connect_manager(1);
    m->set_connect_info(info_with(c.mask, c.inet, c.lan, c.nat1, c.nat2, c.relay));
    EXPECT_EQ(m->way_count(), c.ways);
    destroy_connect_manager(m, 1);
    // No attempt was started, so the count must be zero at once, without the polling that the
    // attempt fixture needs.
    EXPECT_EQ(type_counter_t<connect2_device_t>::count(), 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(table, way_count, ::testing::Values(
    count_case{5, true, false, true, false, true, 2},   // the app's mask: no peer-to-peer
    count_case{0, true, true, true, true, true, 0},
    count_case{7, true, false, false, true, true, 2},   // NAT server 2 alone is not enough
    count_case{7, false, true, false, false, false, 1}, // LAN address only
    count_case{7, true, true, true, false, true, 3},
    count_case{1, true, true, false, false, true, 1}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });
// clang-format on

TEST(connect_manager, mask_never_re_enables_a_way_and_kinds) {
    connect_manager_t* m = create_connect_manager(1);
    m->set_connect_info(info_with(1, true, false, false, false, true));
    // The relay address is present in both calls, but the first mask (1) has already ruled the
    // relay out. Mask 7 on a fresh manager would give two ways here; after the narrower call the
    // count must stay at 1.
    m->set_connect_info(info_with(7, true, false, false, false, true));
    EXPECT_EQ(m->way_count(), 1);
    destroy_connect_manager(m, 1);
    EXPECT_EQ(create_connect_manager(2), nullptr);
    connect_manager_t* single = create_connect_manager(0);
    single->set_connect_info(info_with(7, true, true, true, true, true));
    // A kind 0 manager reports no ways even with every address and mask bit set, so its count says
    // nothing about whether it can connect.
    EXPECT_EQ(single->way_count(), 0);
    destroy_connect_manager(single, 0);
}

// Runs real attempts against local peers. The results and the login data are fixture members
// because an attempt goes on after run() has destroyed its manager, and both must still exist when
// the outcomes arrive.
class attempt : public ::testing::Test {
protected:
    kx_test::timing_scope timing_;
    void SetUp() override {
        scale_timing();
        login_ = guest_account();
        upnp_settings().search_interface = "127.0.0.1";  // never search the machine's network
    }
    void TearDown() override {
        upnp_settings().search_interface.clear();
        // Connections end in their own time after the manager has gone, so this polls until none
        // is left; the fixture members are destroyed only after that.
        EXPECT_TRUE(eventually([] { return type_counter_t<connect2_device_t>::count() == 0; }));
    }
    // Destroys the manager straight after connect, before the outcomes are awaited. Each test
    // using this therefore also checks that an attempt does not depend on its manager staying
    // alive.
    void run(const connect_info_t& ci) {
        connect_manager_t* m = create_connect_manager(1);
        m->set_connect_info(ci);
        m->connect(results_.record_callback(), &login_, true, true, true);
        destroy_connect_manager(m, 1);
    }
    way_results_t results_;
    auth_info_t login_;
};

TEST_F(attempt, direct_and_relay_both_hand_on_their_sockets) {
    kx::test::tcp_test_peer device({kx::test::tcp_test_peer::mode::keep});
    kx::sim::relay_config_t rc;
    rc.mode = kx::sim::relay_mode_t::raw;
    rc.raw_body = "<Message><Ver>1.0</Ver></Message>";
    kx::sim::relay_sim_t relay(rc);
    connect_info_t ci = info_with(5, true, false, false, false, true);
    ci.internet.port = device.port();
    ci.relay_server.port = relay.port();
    run(ci);
    ASSERT_TRUE(results_.wait_for(2));
    auto r = results_.take();
    int direct = 0, relayed = 0;
    // The two ways finish in no fixed order, so records are told apart by ct and counted, not read
    // by position.
    for (auto& x : r) {
        EXPECT_EQ(x.err, 0);
        if (x.ct == 1) {
            ++direct;
            // A direct socket still needs the login sent over it, whereas the relay's socket comes
            // with need_login 0 and the relay's reply already attached.
            EXPECT_EQ(x.need_login, 1);
        }
        if (x.ct == 3) {
            ++relayed;
            EXPECT_EQ(x.need_login, 0);
            EXPECT_FALSE(x.reply.empty());
        }
    }
    EXPECT_EQ(direct, 1);
    EXPECT_EQ(relayed, 1);
}

TEST_F(attempt, a_way_failing_at_connect_level_is_still_handed_on) {
    kx::test::refused_port refused;
    kx::sim::relay_config_t rc;
    rc.mode = kx::sim::relay_mode_t::raw;
    rc.raw_body = "<Message><Ver>1.0</Ver></Message>";
    kx::sim::relay_sim_t relay(rc);
    connect_info_t ci = info_with(5, true, false, false, false, true);
    ci.internet.port = refused.port();
    ci.relay_server.port = relay.port();
    run(ci);
    ASSERT_TRUE(results_.wait_for(2));
    auto r = results_.take();
    bool direct_failed = false, relay_ok = false;
    for (auto& x : r) {
        // The failed way arrives as a record with an error and no socket; without that record the
        // wait for two results above would not succeed.
        if (x.ct == 1) direct_failed = x.err != 0 && !x.sock;
        if (x.ct == 3) relay_ok = x.err == 0 && bool(x.sock);
    }
    EXPECT_TRUE(direct_failed);
    EXPECT_TRUE(relay_ok);
}

TEST_F(attempt, no_way_connects_in_time_gives_one_time_out_record) {
    // A port with a full backlog leaves the connect pending instead of refusing it, so only a time
    // limit can end the attempt.
    kx::test::full_backlog_port pending;
    ASSERT_TRUE(pending.full());
    connect_info_t ci = info_with(1, true, false, false, false, false);
    ci.internet.port = pending.port();
    // Set in the test body, after SetUp has scaled the timings, so that scaling cannot overwrite
    // it.
    kx::timing().connect_timeout_ms = 100;  // the attempt ends before the way's own guard
    run(ci);
    ASSERT_TRUE(results_.wait_for(2));
    auto r = results_.take();
    // Order matters here: the attempt's own time-out record, with ct 0 and error -1, comes first,
    // and the pending direct way's error follows.
    EXPECT_EQ(r[0].err, -1);
    EXPECT_EQ(r[0].ct, 0);
    EXPECT_EQ(r[1].err, kx_err_connect_timeout);
    EXPECT_EQ(r[1].ct, 1);
}

// The peer-to-peer way through the traversal module, against the simulated NAT servers: a
// reachable camera gives the way's socket (login still to send), an unreachable one its error.
TEST_F(attempt, peer_to_peer_way_through_the_traversal_module) {
    kx::timing().connect_timeout_ms = 3000;  // the traversal's own limits end it first
    kx::timing().nat_link_timeout_ms = 300;
    kx::timing().nat_punch_ms = 300;
    kx::timing().nat_punch_step_ms = 10;
    kx::timing().nat_traversal_grace_ms = 200;
    for (bool reachable : {true, false}) {
        kx::sim::nat_server_config_t cfg;
        cfg.start_delay_ms = 20;
        kx::sim::nat_server_t server(cfg);
        kx::sim::device_peer_config_t pc;
        pc.sn = "KXP2P0000001";
        pc.way = reachable ? kx::sim::device_way_t::listen : kx::sim::device_way_t::unreachable;
        kx::sim::device_peer_t device(server, pc);
        connect_info_t ci = info_with(2, false, false, true, false, false);
        ci.nat_server1.port = server.port();
        // Must match the string given to the simulated device above, as the two sides are meant to
        // meet through the NAT server.
        std::strcpy(ci.sn, "KXP2P0000001");
        run(ci);
        ASSERT_TRUE(results_.wait_for(1));
        auto r = results_.take();
        ASSERT_GE(r.size(), 1u);
        EXPECT_EQ(r[0].ct, 2);
        EXPECT_EQ(r[0].err, reachable ? 0 : kx_err_nat_failed);
        EXPECT_EQ(bool(r[0].sock), reachable);
        if (reachable) {
            EXPECT_EQ(r[0].need_login, 1);
            EXPECT_TRUE(device.wait_connections(1, 2s));
        }
        // The server and device belong to this loop pass, so the traversal must have ended before
        // they are destroyed and the next case begins.
        ASSERT_TRUE(eventually([] { return nat_connect_t::live_count() == 0; }));
        ASSERT_TRUE(server.wait_for(0x8008, 1, 3s));  // the attempt's report
    }
}

// The older traversal's getter waits for its class (for the registry's bound) like the other
// connection classes' getters.
static_assert(nat_r::getter == bio_getter::waits);

TEST(connect_device, direct_time_out_without_fallback_and_traversal_missing) {
    kx_test::timing_scope timing;
    scale_timing();
    kx::test::full_backlog_port pending;
    ASSERT_TRUE(pending.full());
    for (int selector : {0, 6}) {
        connect_device_t m;
        // Both an internet and a NAT server 1 address are set, so the selector alone decides which
        // error comes back. With selector 0 the direct time-out is final, although a NAT address
        // is available.
        connect_info_t ci = info_with(7, true, false, true, false, false);
        ci.internet.port = pending.port();
        ci.policy = selector;
        m.set_connect_info(ci);
        std::mutex mx;
        std::condition_variable cv;
        int got = 1;
        bool done = false;
        // The callback writes to locals of this loop pass by reference. It notifies while holding
        // the lock, so the waiter cannot return and destroy the condition variable before the
        // notify is done.
        m.start(connect_device_t::done_t([&](int err, socket_r, int third) {
            std::lock_guard<std::mutex> lk(mx);
            got = err;
            done = true;
            EXPECT_EQ(third, 0);
            cv.notify_all();
        }));
        std::unique_lock<std::mutex> lk(mx);
        // The predicate also covers a callback that ran before this wait began, as done is then
        // already true.
        ASSERT_TRUE(cv.wait_for(lk, 5s, [&] { return done; }));
        // Selector 0: the direct connect's limit; 6: no "uid.impl.nat" module in this system.
        EXPECT_EQ(got, selector == 0 ? kx_err_connect_timeout : kx_err_nat_failed);
    }
}

// The manager's own connect (kind 0 through the base) starts one connection and hands it on as
// a record: a direct socket the login still has to use, or the connect limit's error.
TEST(connect_device, manager_connect_starts_one_connection) {
    scale_timing();
    kx::test::tcp_test_peer peer({.behaviour = kx::test::tcp_test_peer::mode::keep});
    kx::test::full_backlog_port pending;
    ASSERT_TRUE(pending.full());
    for (unsigned short port : {peer.port(), pending.port()}) {
        connect_manager_t* m = create_connect_manager(0);
        ASSERT_NE(m, nullptr);
        connect_info_t ci = info_with(7, true, false, false, false, false);
        ci.internet.port = port;
        m->set_connect_info(ci);
        way_results_t results;
        m->connect(results.record_callback(), nullptr, true, true, true);
        ASSERT_TRUE(results.wait_for(1));
        auto r = results.take();
        // Exactly one record, even on time-out: unlike the kind 1 attempt above, no extra ct 0
        // record precedes the way's own error.
        ASSERT_EQ(r.size(), 1u);
        if (port == peer.port()) {
            EXPECT_EQ(r[0].err, 0);
            EXPECT_TRUE(r[0].sock.get().valid());
            EXPECT_EQ(r[0].ct, ct_direct);
            EXPECT_EQ(r[0].need_login, 1);
        } else {
            EXPECT_EQ(r[0].err, kx_err_connect_timeout);
            EXPECT_FALSE(r[0].sock.get().valid());
        }
        // Done before results leaves scope, since the manager was given a callback that records
        // into it.
        destroy_connect_manager(m, 0);
    }
}

}  // namespace
