// UPnP port mapping against the simulated gateway, driven by the real miniupnpc inside a private
// network namespace (the SSDP port is fixed).
#include "connect/nat2/upnp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "netns.h"
#include "pj/pj_support.h"
#include "sim/upnp_gateway_sim.h"
#include "test_support/timing_scope.h"

using namespace std::chrono_literals;
using pj_test::eventually;

namespace {

// What the module hands on, filled by on_incoming. Both vectors grow together under the lock, so
// serials[i] came in on socks[i]. The sockets belong to the test, and TearDown closes them.
struct incoming_t {
    std::mutex lock;
    std::vector<std::string> serials;
    std::vector<pj_sock_t> socks;
};

void on_incoming(void* user, pj_sock_t sock, const char* sn, pj_size_t n) {
    auto* in = static_cast<incoming_t*>(user);
    std::lock_guard guard(in->lock);
    // The serial comes with its length, so the string is built from both and needs no terminator
    // in the buffer.
    in->serials.emplace_back(sn, n);
    in->socks.push_back(sock);
}

struct cache_t {
    std::string address;
    pj_uint16_t port = 0;
};

// Takes address and port from one call, and copies the text out of the local buffer so that the
// snapshot can be returned.
cache_t cached() {
    char address[46];
    cache_t c;
    upnp_get_extern_addr(address, &c.port);
    c.address = address;
    return c;
}

// The namespace first (before any thread), then short waits, an event loop and the module.
class UpnpTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // GTEST_SKIP returns from SetUp and the test body is not run, but gtest still calls
        // TearDown. The stop there then meets a module that was never started, which only gives
        // -1.
        if (!kx::test::enter_private_network(why)) GTEST_SKIP() << why;
        timing_->upnp_discover_wait_ms = 300;
        timing_->upnp_failed_pass_wait_ms = 100;
        timing_->upnp_conflict_wait_ms = 10;
        timing_->upnp_check_interval_ms = 50;
        timing_->upnp_discover_backoff_first_ms = 20;
        timing_->upnp_discover_backoff_max_ms = 200;
        timing_->upnp_read_sn_wait_ms = 300;
    }
    void TearDown() override {
        // The module holds pointers to the loop's factory and ioqueue and to incoming_, so it is
        // stopped before the loop is destroyed. A test that has already stopped it makes this a
        // second stop, whose -1 is ignored. The sockets are read without the lock, so they come
        // after the stop too.
        upnp_stop();
        loop_.reset();
        for (pj_sock_t s : incoming_.socks) pj_sock_close(s);
    }

    // The loop has to exist first because the module works on its factory and ioqueue. The last
    // argument, 1, asks for the worker; the cache test at the end passes 0 to go without. A failed
    // ASSERT here leaves only this helper, not the test that called it.
    void start() {
        loop_ = std::make_unique<pj_test::event_loop>();
        ASSERT_EQ(upnp_start(&loop_->cp.factory, loop_->ioqueue, &on_incoming, &incoming_, 1), 0);
    }

    // Gives the external port only while the gateway holds exactly one mapping. None, or two at
    // once, gives an empty string, so waiting for a non-empty result waits for a single settled
    // mapping.
    static std::string mapped_port(const kx::sim::upnp_gateway_sim_t& gw) {
        const auto m = gw.mappings();
        return m.size() == 1 ? m.begin()->first : std::string{};
    }

    // A negative error counts every call of the action, 0 counts the successes, and a code such as
    // 718 counts only the calls that failed with it.
    static int count(const kx::sim::upnp_gateway_sim_t& gw, const std::string& action,
                     int error = -1) {
        int n = 0;
        for (const auto& a : gw.actions())
            if (a.name == action && (error < 0 || a.error == error)) ++n;
        return n;
    }

    kx_test::timing_scope timing_;
    std::unique_ptr<pj_test::event_loop> loop_;
    incoming_t incoming_;
};

// Uses EXPECT because ASSERT needs a function returning void. The socket is returned even if the
// connect failed, and the caller closes it.
pj_sock_t connect_to(pj_uint16_t port) {
    pj_sock_t s;
    pj_sock_socket(pj_AF_INET(), pj_SOCK_STREAM(), 0, &s);
    const pj_sockaddr to = pj_test::loopback(port);
    EXPECT_EQ(pj_sock_connect(s, &to, sizeof(to.ipv4)), PJ_SUCCESS);
    return s;
}

// True when the other end closed the connection (a read gives the end of the stream).
bool closed_by_peer(pj_sock_t s) {
    char c;
    pj_ssize_t n = 1;
    // The read waits until the other end sends, closes or fails. A reset gives an error status and
    // so does not count as a close.
    return pj_sock_recv(s, &c, &n, 0) == PJ_SUCCESS && n == 0;
}

}  // namespace

TEST_F(UpnpTest, MapsAPortAdvertisesItHandsOnIncomingSerialsAndDeletesTheMappingAtStop) {
    kx::sim::upnp_gateway_sim_t gw;
    EXPECT_EQ(cached().address, "0.0.0.0");
    start();
    ASSERT_TRUE(gw.wait_for([&] { return !mapped_port(gw).empty(); }, 10s));
    // Kept as a copy, because the internal port is needed below after the gateway's table may have
    // changed.
    const auto mapping = gw.mappings().begin()->second;
    const std::string ext = mapped_port(gw);
    EXPECT_EQ(mapping.internal_client, "127.0.0.1");
    EXPECT_EQ(mapping.lease, "3600");
    const int ext_port = std::stoi(ext);
    EXPECT_GE(ext_port, 1024);
    EXPECT_LT(ext_port, 32768);
    // The gateway can show the mapping before the module has written its cache, so the cache gets
    // a wait of its own.
    ASSERT_TRUE(eventually([&] { return cached().port != 0; }));
    EXPECT_EQ(cached().address, "203.0.113.7");
    EXPECT_EQ(cached().port, ext_port);

    // A device connects to the internal port (where the gateway forwards) and sends its serial.
    const auto internal = static_cast<pj_uint16_t>(std::stoi(mapping.internal_port));
    pj_sock_t device = connect_to(internal);
    // The length is passed in and out: the call overwrites it with the count really sent or
    // received, so it is set again before each use.
    pj_ssize_t n = 7;
    ASSERT_EQ(pj_sock_send(device, "SN12345", &n, 0), PJ_SUCCESS);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(incoming_.lock);
        return incoming_.serials.size() == 1;
    }));
    {
        std::lock_guard guard(incoming_.lock);
        EXPECT_EQ(incoming_.serials[0], "SN12345");
        // The descriptor handed on is that connection.
        n = 2;
        ASSERT_EQ(pj_sock_send(incoming_.socks[0], "ok", &n, 0), PJ_SUCCESS);
    }
    char back[2];
    n = 2;
    ASSERT_EQ(pj_sock_recv(device, back, &n, 0), PJ_SUCCESS);
    EXPECT_EQ(std::string(back, 2), "ok");
    pj_sock_close(device);

    // A connection that closes before sending anything, and one that stays silent past the
    // limit, are closed and reported to nobody.
    pj_sock_t quitter = connect_to(internal);
    // Closing only the sending side gives the module the end of the stream, while this end can
    // still read and so see the module close its own side.
    pj_sock_shutdown(quitter, SHUT_WR);
    pj_sock_t silent = connect_to(internal);
    EXPECT_TRUE(closed_by_peer(quitter));
    // Nothing was sent on this one, so the close comes from upnp_read_sn_wait_ms, 300 ms in this
    // fixture.
    EXPECT_TRUE(closed_by_peer(silent));
    pj_sock_close(quitter);
    pj_sock_close(silent);
    {
        std::lock_guard guard(incoming_.lock);
        EXPECT_EQ(incoming_.serials.size(), 1u);
    }

    // The checks after the stop have no wait: by the time it returns, the mapping is deleted at
    // the gateway, the cache is back to its unmapped values and the pools are given back.
    ASSERT_EQ(upnp_stop(), 0);
    EXPECT_TRUE(gw.mappings().empty());
    EXPECT_EQ(count(gw, "DeletePortMapping", 0), 1);
    EXPECT_EQ(cached().address, "0.0.0.0");
    EXPECT_EQ(cached().port, 0);
    EXPECT_EQ(loop_->cp.factory.used_count.load(), 1);  // only the test's own pool is left
    EXPECT_EQ(pj_ioqueue_count(loop_->ioqueue), 0u);    // the listener is closed
}

TEST_F(UpnpTest, AGatewayThatAnswersNothingLeavesTheCacheUnmappedAndStopIsPrompt) {
    kx::sim::upnp_gateway_config_t cfg;
    cfg.answer_search = false;
    kx::sim::upnp_gateway_sim_t gw(cfg);
    start();
    // Several discoveries, each waiting its time, then backing off.
    ASSERT_TRUE(gw.wait_for([&] { return gw.searches() >= 3; }, 10s));
    EXPECT_EQ(cached().address, "0.0.0.0");
    EXPECT_EQ(cached().port, 0);
    // With no answer to the search there is no gateway to talk to, so not even a failed action may
    // appear.
    EXPECT_TRUE(gw.actions().empty());
    ASSERT_EQ(upnp_stop(), 0);
    EXPECT_EQ(loop_->cp.factory.used_count.load(), 1);
}

TEST_F(UpnpTest, ConflictsDrawANewExternalPortUntilOneIsFree) {
    kx::sim::upnp_gateway_config_t cfg;
    // The gateway answers the first three adds with 718 and accepts the fourth, hence four tried
    // ports with the mapped one last.
    cfg.conflicts = 3;
    kx::sim::upnp_gateway_sim_t gw(cfg);
    start();
    ASSERT_TRUE(gw.wait_for([&] { return !mapped_port(gw).empty(); }, 10s));
    EXPECT_EQ(count(gw, "AddPortMapping", 718), 3);
    EXPECT_EQ(count(gw, "AddPortMapping", 0), 1);
    std::vector<std::string> tried;
    for (const auto& a : gw.actions())
        if (a.name == "AddPortMapping") tried.push_back(a.args.at("NewExternalPort"));
    ASSERT_EQ(tried.size(), 4u);
    EXPECT_EQ(tried.back(), mapped_port(gw));
    // Each conflict draws again (two equal draws in a row are possible but rare).
    EXPECT_TRUE(tried[0] != tried[1] || tried[1] != tried[2] || tried[2] != tried[3]);
    ASSERT_TRUE(eventually([&] { return cached().port == std::stoi(mapped_port(gw)); }));
}

TEST_F(UpnpTest, ARefusalLeavesTheCacheUnmappedAndALaterPassTriesAgain) {
    kx::sim::upnp_gateway_config_t cfg;
    cfg.refuse_code = 501;
    kx::sim::upnp_gateway_sim_t gw(cfg);
    start();
    // Two refusals show that the first did not end the attempts. The code is then cleared on the
    // running gateway, and a later pass succeeds without a restart.
    ASSERT_TRUE(gw.wait_for([&] { return count(gw, "AddPortMapping", 501) >= 2; }, 10s));
    EXPECT_TRUE(gw.mappings().empty());
    EXPECT_EQ(cached().port, 0);
    gw.set_refuse_code(0);
    ASSERT_TRUE(gw.wait_for([&] { return !mapped_port(gw).empty(); }, 10s));
    ASSERT_TRUE(eventually([&] { return cached().port != 0; }));
}

TEST_F(UpnpTest, ALostMappingIsAddedAgainAndOneTakenByAnotherHostMovesToANewPort) {
    kx::sim::upnp_gateway_sim_t gw;
    start();
    ASSERT_TRUE(gw.wait_for([&] { return !mapped_port(gw).empty(); }, 10s));
    const std::string first = mapped_port(gw);
    // Counted before the drop, so that the wait below needs a new successful add and is not
    // satisfied by the first one.
    const int adds = count(gw, "AddPortMapping", 0);
    gw.drop_mapping(first);
    // The next check misses it; it is added again on the same external port.
    ASSERT_TRUE(gw.wait_for(
        [&] { return count(gw, "AddPortMapping", 0) > adds && mapped_port(gw) == first; }, 10s));
    ASSERT_TRUE(eventually([&] { return cached().port == std::stoi(first); }));

    // The port now belongs to another host and stays in the table. Once the module maps a second
    // port there are two entries and mapped_port would give an empty string, so the wait searches
    // for an entry of its own client on a different port.
    gw.give_mapping_away(first, "127.0.0.99");
    ASSERT_TRUE(gw.wait_for(
        [&] {
            for (const auto& [port, m] : gw.mappings())
                if (port != first && m.internal_client == "127.0.0.1") return true;
            return false;
        },
        10s));
    ASSERT_TRUE(
        eventually([&] { return cached().port != 0 && cached().port != std::stoi(first); }));
}

TEST_F(UpnpTest, IncomingConnectionsAreReadByABoundedNumberOfThreads) {
    timing_->upnp_read_sn_wait_ms = 5000;  // the silent ones stay until their peers close
    kx::sim::upnp_gateway_sim_t gw;
    start();
    ASSERT_TRUE(gw.wait_for([&] { return !mapped_port(gw).empty(); }, 10s));
    const auto internal =
        static_cast<pj_uint16_t>(std::stoi(gw.mappings().begin()->second.internal_port));
    std::vector<pj_sock_t> silent;
    // Each silent connection occupies one reader, since none of them sends a serial.
    for (int i = 0; i < upnp_max_readers; ++i) silent.push_back(connect_to(internal));
    // Wait until every reader runs: one more connection is then closed at once.
    ASSERT_TRUE(eventually([&] {
        pj_sock_t extra = connect_to(internal);
        const bool refused = closed_by_peer(extra);
        pj_sock_close(extra);
        return refused;
    }));
    // Once the silent peers go, a new connection is read again.
    for (pj_sock_t s : silent) pj_sock_close(s);
    // A reader may not be free yet when a device connects, and that connection is then closed at
    // once. Each round therefore makes a new connection and gives it 200 ms. Several rounds may be
    // recorded, so only the first serial is checked; the silent peers reported none.
    ASSERT_TRUE(eventually([&] {
        pj_sock_t device = connect_to(internal);
        pj_ssize_t n = 4;
        pj_sock_send(device, "SN-9", &n, 0);
        const bool got = eventually(
            [&] {
                std::lock_guard guard(incoming_.lock);
                return !incoming_.serials.empty();
            },
            200);
        pj_sock_close(device);
        return got;
    }));
    std::lock_guard guard(incoming_.lock);
    EXPECT_EQ(incoming_.serials[0], "SN-9");
}

// Runs without the fixture, as no worker is started and nothing goes to the network. The steps
// depend on each other: the address set by hand is what the later start has to clear.
TEST(UpnpCache, NullArgumentsAndASecondStartAreRefused) {
    char address[46];
    pj_uint16_t port;
    EXPECT_EQ(upnp_get_extern_addr(nullptr, &port), -1);
    EXPECT_EQ(upnp_get_extern_addr(address, nullptr), -1);
    EXPECT_EQ(upnp_set_extern_addr(nullptr, "1"), -1);
    EXPECT_EQ(upnp_set_extern_addr("198.51.100.1", "40000"), 0);
    EXPECT_EQ(upnp_get_extern_addr(address, &port), 0);
    EXPECT_STREQ(address, "198.51.100.1");
    EXPECT_EQ(port, 40000);
    EXPECT_EQ(upnp_stop(), -1);  // not running

    pj_test::event_loop loop;
    // A refused start leaves the module stopped, which the successful start on the next line
    // depends on.
    EXPECT_EQ(upnp_start(nullptr, loop.ioqueue, nullptr, nullptr, 0), -1);
    ASSERT_EQ(upnp_start(&loop.cp.factory, loop.ioqueue, nullptr, nullptr, 0), 0);  // no worker
    EXPECT_EQ(upnp_start(&loop.cp.factory, loop.ioqueue, nullptr, nullptr, 0), -1);
    EXPECT_EQ(upnp_get_extern_addr(address, &port), 0);
    EXPECT_STREQ(address, "0.0.0.0");  // a start clears the cache
    // The refused second start did not disturb the running one, so one stop still succeeds and
    // gives back its pool.
    EXPECT_EQ(upnp_stop(), 0);
    EXPECT_EQ(loop.cp.factory.used_count.load(), 1);
}
