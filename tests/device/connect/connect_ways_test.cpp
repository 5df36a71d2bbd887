// The direct and relay ways against loopback peers.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connect/connect_codes.h"
#include "connect/direct_connect.h"
#include "connect/relay_connect.h"
#include "sim/relay_sim.h"
#include "tcp_test_peer.h"
#include "test_support/timing_scope.h"
#include "way_results.h"

namespace {

using namespace std::chrono_literals;

// Runs the direct and relay ways against loopback peers and checks what they report through the
// shared collector results_. A test sets up its peers, calls start_direct or start_relay, waits
// for a result, then takes what was collected and checks codes, socket and reply. The starters
// drop their own reference at once, so the way finishes without the test holding it, and TearDown
// waits for the object counts to reach zero. The table-driven relay_answers suite covers one
// relay's possible answers, while the redirect tests link several simulated relays and count the
// logins each receives.
class ways : public ::testing::Test {
protected:
    kx_test::timing_scope timing_;
    void SetUp() override {
        scale_timing();
        login_ = guest_account();
    }
    // The fixture's members are destroyed only after this returns. A way still running holds the
    // callback from results_ and may hold the address of login_, so the wait keeps both alive
    // until the handlers are done.
    void TearDown() override {
        // Every way object and connect guard has gone once its handlers ran.
        EXPECT_TRUE(eventually([] {
            return type_counter_t<direct_connect_t>::count() == 0 &&
                   type_counter_t<direct_connect_manager>::count() == 0 &&
                   type_counter_t<relay_connect_t>::count() == 0 &&
                   type_counter_t<relay_connect_manager>::count() == 0;
        }));
    }
    // An empty LAN address with port 0 starts the way with just the internet address, as the
    // timeout test does.
    void start_direct(const char* inet, int inet_port, const char* lan, int lan_port) {
        auto* d = bio_new_object<direct_connect_t>();
        d->start(inet, inet_port, lan, lan_port, results_.callback());
        d->release();
    }
    void start_relay(uint16_t port) {
        auto* r = bio_new_object<relay_connect_t>();
        r->start("127.0.0.1", port, results_.callback(), &login_);
        // This gives up the creator's reference, so r must not be used afterwards.
        r->release();
    }
    way_results_t results_;
    auth_info_t login_;
};

TEST_F(ways, direct_lan_refused_internet_accepted_gives_one_success) {
    kx::test::refused_port refused;
    kx::test::tcp_test_peer inet({kx::test::tcp_test_peer::mode::keep});
    start_direct("127.0.0.1", inet.port(), "127.0.0.1", refused.port());
    ASSERT_TRUE(results_.wait_for(1));
    // The second address could still report after the first result has come. Waiting for the
    // manager to go lets such a late result arrive, so the size check below really means one
    // result.
    ASSERT_TRUE(eventually([] { return type_counter_t<direct_connect_manager>::count() == 0; }));
    auto r = results_.take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].err, 0);
    EXPECT_TRUE(r[0].sock);
    EXPECT_EQ(r[0].ct, 1);
    EXPECT_EQ(r[0].need_login, 1);
}

TEST_F(ways, direct_both_connect_keeps_the_first_and_closes_the_second) {
    kx::test::tcp_test_peer a({kx::test::tcp_test_peer::mode::keep});
    kx::test::tcp_test_peer b({kx::test::tcp_test_peer::mode::keep});
    start_direct("127.0.0.1", a.port(), "127.0.0.1", b.port());
    // Both peers must have accepted before the results are counted, otherwise the test could pass
    // without two connections ever competing. Either one may win, so the checks do not say which.
    ASSERT_TRUE(a.wait_accepted(1, 5s) && b.wait_accepted(1, 5s));
    ASSERT_TRUE(eventually([] { return type_counter_t<direct_connect_manager>::count() == 0; }));
    auto r = results_.take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].err, 0);
}

TEST_F(ways, direct_both_refused_reports_one_failure) {
    kx::test::refused_port refused;
    start_direct("127.0.0.1", refused.port(), "127.0.0.1", refused.port());
    ASSERT_TRUE(results_.wait_for(1));
    ASSERT_TRUE(eventually([] { return type_counter_t<direct_connect_manager>::count() == 0; }));
    auto r = results_.take();
    ASSERT_EQ(r.size(), 1u);
    // Two refusals are merged into one result, and its code is the system's own errno value rather
    // than one of the kx_err codes.
    EXPECT_EQ(r[0].err, ECONNREFUSED);
    EXPECT_FALSE(r[0].sock);
}

TEST_F(ways, direct_connect_that_never_completes_times_out) {
    kx::test::full_backlog_port pending;
    // The test depends on the listener's queue being full: with room left, the connect would
    // complete and no timeout would follow.
    ASSERT_TRUE(pending.full());
    start_direct("127.0.0.1", pending.port(), "", 0);
    ASSERT_TRUE(results_.wait_for(1));
    auto r = results_.take();
    EXPECT_EQ(r[0].err, kx_err_connect_timeout);
    EXPECT_EQ(r[0].ct, 1);
}

// One row of the table: the relay's behaviour and the result expected from it. The name also
// becomes part of the test's name.
struct relay_case {
    const char* name;
    kx::sim::relay_config_t config;
    int err;
    size_t reply_length;  // for successes
};

class relay_answers : public ways, public ::testing::WithParamInterface<relay_case> {};

TEST_P(relay_answers, single_relay) {
    const relay_case& c = GetParam();
    // Only the silent relay needs the short exchange limit; the others must not race it on a
    // slow (sanitised, busy) machine.
    if (c.err != kx_err_connect_timeout) kx::timing().relay_login_timeout_ms = 5000;
    kx::sim::relay_sim_t relay(c.config);
    start_relay(relay.port());
    ASSERT_TRUE(results_.wait_for(1));
    auto r = results_.take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].err, c.err) << c.name;
    EXPECT_EQ(r[0].ct, 3);
    // Relay results carry 0 here, where the direct way's successful result carries 1.
    EXPECT_EQ(r[0].need_login, 0);
    EXPECT_EQ(bool(r[0].sock), c.err == 0);
    if (c.err == 0) {
        // Text that is not XML is still handed over unchanged: "plain text" gives 10 bytes. The
        // zero length row expects 172, the length of relay_connect_t::default_answer().
        EXPECT_EQ(r[0].reply.size(), c.reply_length);
    }
    // Holds for the failing rows too: neither a refusal nor a timeout leads to a second login at
    // the same relay.
    EXPECT_EQ(relay.recorder().count(0x60D), 1u);
}

using kx::sim::relay_mode_t;

// The raw text and the oversize length serve the modes of those names. The default of 600 lies
// beyond the longest accepted answer, since the table takes 511 bytes and fails 512.
kx::sim::relay_config_t relay_config(relay_mode_t m, std::string raw = "", size_t oversize = 600) {
    kx::sim::relay_config_t c;
    c.mode = m;
    c.raw_body = std::move(raw);
    c.oversize_length = oversize;
    return c;
}

// A relay that redirects to one loopback port, and optionally a second as its local address.
kx::sim::relay_config_t redirect_to(uint16_t port, std::optional<unsigned> local = std::nullopt) {
    kx::sim::relay_config_t c = relay_config(relay_mode_t::redirect);
    c.redirect_port = port;
    // Without a value, the local address fields keep the defaults of the config.
    if (local) {
        c.addr_local = "127.0.0.1";
        c.port_local = local;
    }
    return c;
}

// Changes a relay that is already running. A loop needs this, because each relay's port is known
// only once it has been constructed.
void point_at(kx::sim::relay_sim_t& relay, uint16_t port) {
    relay.update([port](kx::sim::relay_config_t& c) {
        c.mode = relay_mode_t::redirect;
        c.redirect_port = port;
    });
}

size_t logins(const kx::sim::relay_sim_t& relay) {
    return relay.recorder().count(0x60D);
}

const std::string device_answer =
    "<?xml version=\"1.0\" encoding=\"utf-8\" "
    "?><Message><UserName>guest</UserName><Ver>2.0</Ver></Message>";

// clang-format off
INSTANTIATE_TEST_SUITE_P(table, relay_answers, ::testing::Values(
    relay_case{"device answer", relay_config(relay_mode_t::raw, device_answer), 0, device_answer.size()},
    relay_case{"zero length", relay_config(relay_mode_t::zero_length), 0, 172},
    relay_case{"refused", relay_config(relay_mode_t::refuse), kx_err_login_refused, 0},
    relay_case{"empty body", relay_config(relay_mode_t::empty_body), kx_err_connect_failed, 0},
    relay_case{"answer of 511 bytes", relay_config(relay_mode_t::oversize, "", 511), 0, 511},
    relay_case{"answer of 512 bytes", relay_config(relay_mode_t::oversize, "", 512), kx_err_connect_failed, 0},
    relay_case{"answer of 1 MiB", relay_config(relay_mode_t::oversize, "", 1 << 20), kx_err_connect_failed, 0},
    relay_case{"silence", relay_config(relay_mode_t::silence), kx_err_connect_timeout, 0},
    relay_case{"not XML", relay_config(relay_mode_t::raw, "plain text"), 0, 10},
    relay_case{"redirect without addresses",
               relay_config(relay_mode_t::raw, "<Message><redirect/></Message>"), 0, 30}),
    [](const auto& info) {
        std::string name;
        // Test names may hold only letters, digits and underscores, so "answer of 1 MiB" becomes
        // "answer_of_1_MiB".
        for (const char* c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });
// clang-format on

TEST_F(ways, relay_redirect_to_two_targets_first_refuses_second_answers) {
    kx::sim::relay_sim_t b(relay_config(relay_mode_t::refuse));
    kx::sim::relay_sim_t c(relay_config(relay_mode_t::raw, device_answer));
    // Built last because it needs the ports of both targets. The refusal by b must not become the
    // result while c can still answer.
    kx::sim::relay_sim_t a(redirect_to(b.port(), c.port()));
    start_relay(a.port());
    ASSERT_TRUE(results_.wait_for(1));
    auto r = results_.take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].err, 0);
    EXPECT_EQ(r[0].reply, device_answer);
    EXPECT_EQ(logins(a), 1u);
    EXPECT_EQ(logins(b), 1u);
    EXPECT_EQ(logins(c), 1u);
}

// The way goes from a to b and is sent back to a. Each relay sees one login, so an address already
// used is not tried again, and the way ends in failure instead of circling.
TEST_F(ways, relay_redirect_loop_ends) {
    kx::sim::relay_sim_t a, b;
    point_at(a, b.port());
    point_at(b, a.port());
    start_relay(a.port());
    ASSERT_TRUE(results_.wait_for(1));
    auto r = results_.take();
    EXPECT_EQ(r[0].err, kx_err_connect_failed);
    EXPECT_EQ(logins(a), 1u);
    EXPECT_EQ(logins(b), 1u);
}

TEST_F(ways, relay_redirect_chain_is_capped) {
    // Eleven relays, each redirecting to the next: at most eight redirects are followed.
    std::vector<std::unique_ptr<kx::sim::relay_sim_t>> chain;
    for (int i = 0; i < 11; ++i)
        chain.push_back(
            std::make_unique<kx::sim::relay_sim_t>(relay_config(relay_mode_t::raw, device_answer)));
    // The last relay keeps its device answer, so following the whole chain would end in success
    // and fail the test.
    for (int i = 0; i < 10; ++i) point_at(*chain[i], chain[i + 1]->port());
    start_relay(chain[0]->port());
    ASSERT_TRUE(results_.wait_for(1));
    EXPECT_EQ(results_.take()[0].err, kx_err_connect_failed);
    // Relay 0 is the start and relay 8 is reached by the eighth redirect, which makes nine logins.
    // The redirect that relay 8 gives is the ninth and is not followed.
    for (int i = 0; i <= 8; ++i) EXPECT_EQ(logins(*chain[i]), 1u) << i;
    EXPECT_EQ(chain[9]->recorder().opened(), 0u);
    EXPECT_EQ(chain[10]->recorder().opened(), 0u);
}

TEST_F(ways, relay_same_address_twice_in_one_redirect_connects_once) {
    kx::sim::relay_sim_t b(relay_config(relay_mode_t::raw, device_answer));
    kx::sim::relay_sim_t a(redirect_to(b.port(), b.port()));
    start_relay(a.port());
    ASSERT_TRUE(results_.wait_for(1));
    EXPECT_EQ(results_.take()[0].err, 0);
    // Counts connections rather than logins, so a second connection that never sent a login would
    // be noticed as well.
    EXPECT_EQ(b.recorder().opened(), 1u);
}

TEST(relay_text, default_answer_and_header_swap) {
    EXPECT_EQ(std::strlen(relay_connect_t::default_answer()), 172u);
    uint32_t h[3] = {0x60D, 5, 0};
    // After the swap the words are in network order: 0x60D is stored as 00 00 06 0D, which puts 06
    // and 0D at offsets 2 and 3. A second swap restores the host's value.
    net_header_swap(h);
    const unsigned char* b = reinterpret_cast<unsigned char*>(h);
    EXPECT_EQ(b[2], 0x06);
    EXPECT_EQ(b[3], 0x0D);
    net_header_swap(h);
    EXPECT_EQ(h[0], 0x60Du);
}

}  // namespace
