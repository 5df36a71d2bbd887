// The device session against the camera simulator (and a loopback relay): login, protocol
// version, policies over two ways, refusals, time-outs, close, re-login and lifetime.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../connect/way_results.h"
#include "connect/connect_manager.h"
#include "protocol/async_waiter.h"
#include "protocol/auth_salt.h"
#include "protocol/authenticate.h"
#include "protocol/pu_proxy.h"
#include "protocol/session_codes.h"
#include "runtime/log.h"
#include "session_fixture.h"
#include "sim/camera_sim.h"
#include "sim/relay_sim.h"
#include "tcp_test_peer.h"

namespace {

using namespace std::chrono_literals;

const char serial[] = "KXSIM0000001";

kx::sim::camera_config_t camera_config(std::optional<std::string> ver) {
    kx::sim::camera_config_t cfg;
    cfg.salt = kx::auth_salt();
    cfg.serial = serial;
    cfg.secret = "guest";
    cfg.ver = std::move(ver);
    return cfg;
}

// A relay that forwards the login to the camera and then carries the session.
kx::sim::relay_config_t splice_to(const kx::sim::camera_sim_t& cam) {
    kx::sim::relay_config_t cfg;
    cfg.mode = kx::sim::relay_mode_t::splice;
    cfg.camera_port = cam.port();
    return cfg;
}

connect_info_t direct_to(uint16_t port, int mask = 1, int policy = 1) {
    connect_info_t ci;
    std::strcpy(ci.internet.addr, "127.0.0.1");
    ci.internet.port = port;
    std::strcpy(ci.sn, serial);
    ci.way_mask = mask;
    ci.policy = policy;
    ci.connect_mode = 1;
    return ci;
}

int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// A command of the app that the camera never answers; it notes the status it is told.
struct probe_command_t : net::net_port_command_t {
    std::atomic<unsigned> status{0};
    std::atomic<int> calls{0};
    // Ends without telling anyone, as a command that timed out on its own does.
    void end_quietly() { alive_.store(false); }
};

retained<probe_command_t*> make_probe(uint16_t code) {
    auto* c = bio_new_object<probe_command_t>();
    retained<probe_command_t*> r(c);
    c->release();
    c->header_.code = code;
    c->set_on_response(
        net::net_port_command_t::frame_callback([c](net::net_port_header_t h, retained<buffer*>) {
            c->status = h.status;
            ++c->calls;
        }));
    return r;
}

// A v2 camera that never answers device information: requests for it stay waiting.
kx::sim::camera_config_t silent_device_info() {
    auto cfg = camera_config("2.0");
    cfg.answers[0x502].silent = true;
    return cfg;
}

void add_command(pu_proxy_t* proxy, const retained<probe_command_t*>& command) {
    bas::post_call(proxy, &pu_proxy_t::i_add_command,
                   retained<net::net_port_command_t*>(command.get()));
}

// The shared fixture: scaled limits, login(ci), logout(), and a TearDown that checks that no
// session object is left.
class session : public kx::test::session_fixture {};

TEST_F(session, logs_in_directly_and_binds_a_version_2_port) {
    kx::sim::camera_sim_t cam(camera_config("2.0"));
    EXPECT_EQ(login(direct_to(cam.port())), 0);
    EXPECT_TRUE(proxy_->has_v2_port());
    EXPECT_EQ(proxy_->v1_port_count(), 0u);
    EXPECT_EQ(proxy_->bound_way(), 1);
    EXPECT_EQ(proxy_->in_auth(), 0);  // a single way's login is final
}

struct ver_case {
    kx::sim::login_reply_t reply;
    std::optional<std::string> ver;
    int version;
};

class ver_table : public session, public ::testing::WithParamInterface<ver_case> {};

TEST_P(ver_table, picks_the_protocol_version) {
    auto cfg = camera_config(GetParam().ver);
    cfg.login_reply = GetParam().reply;
    kx::sim::camera_sim_t cam(cfg);
    ASSERT_EQ(login(direct_to(cam.port())), 0);
    EXPECT_EQ(proxy_->has_v2_port(), GetParam().version == 2);
    EXPECT_EQ(proxy_->v1_port_count(), GetParam().version == 1 ? 1u : 0u);
}

using lr = kx::sim::login_reply_t;

// A test name's part: letters and digits kept, anything else as '_'.
std::string name_part(std::string_view text) {
    std::string out;
    for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

std::string reply_name(lr reply) {
    switch (reply) {
        case lr::normal:
            return "normal";
        case lr::status:
            return "status";
        case lr::empty_body:
            return "empty_body";
        case lr::nul_body:
            return "nul_body";
        case lr::non_xml:
            return "non_xml";
        case lr::oversize:
            return "oversize";
        case lr::silence:
            return "silence";
        case lr::close:
            return "close";
    }
    return "other";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(table, ver_table, ::testing::Values(
    ver_case{lr::normal, "1.0", 1}, ver_case{lr::normal, "\"1.0\"", 1}, ver_case{lr::normal, "10", 1},
    ver_case{lr::normal, "2.0", 2}, ver_case{lr::normal, "3", 2},
    ver_case{lr::normal, std::nullopt, 1}, ver_case{lr::non_xml, "2.0", 1},
    ver_case{lr::empty_body, "2.0", 1}),
    [](const ::testing::TestParamInfo<ver_case>& info) {
        return reply_name(info.param.reply) + "_" +
               (info.param.ver ? "ver_" + name_part(*info.param.ver) : std::string("no_ver"));
    });
// clang-format on

struct refusal_case {
    lr reply;
    int code;
};

class refusals : public session, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(refusals, reach_the_caller_at_once_with_their_own_code) {
    auto cfg = camera_config("2.0");
    cfg.login_reply = GetParam().reply;
    kx::sim::camera_sim_t cam(cfg);
    // The login limit stays at its full length: the answer must not wait for it.
    EXPECT_EQ(login(direct_to(cam.port())), GetParam().code);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(table, refusals, ::testing::Values(
    refusal_case{lr::status, 0x40900103},      // status not 0
    refusal_case{lr::nul_body, 0x40900105},    // an empty answer text
    refusal_case{lr::oversize, 0x40900105},    // an answer that does not fit
    refusal_case{lr::silence, 0x40900105},     // no answer within the (scaled) handshake limit
    refusal_case{lr::close, 0x40900105}),
    [](const ::testing::TestParamInfo<refusal_case>& info) {
        return reply_name(info.param.reply);
    });
// clang-format on

TEST_F(session, no_usable_way_ends_with_the_login_limit) {
    kx::timing().session_login_timeout_ms = 200;
    connect_info_t ci = direct_to(1, 0);
    EXPECT_EQ(login(ci), kx_err_session_login_timeout);
}

TEST_F(session, a_second_login_while_commands_wait_is_refused) {
    kx::sim::camera_sim_t cam(silent_device_info());
    ASSERT_EQ(login(direct_to(cam.port())), 0);
    auto probe = make_probe(0x502);
    add_command(proxy_, probe);
    bas::TAsynWaiter<void(int)> w;
    proxy_->begin_login(w.completion());
    ASSERT_EQ(w.wait(5000), 0);
    EXPECT_EQ(w.code(), kx_err_session_busy);
}

TEST_F(session, close_delivers_closed_to_every_pending_request) {
    kx::sim::camera_sim_t cam(silent_device_info());
    ASSERT_EQ(login(direct_to(cam.port())), 0);
    auto a = make_probe(0x502), b = make_probe(0x502);
    add_command(proxy_, a);
    add_command(proxy_, b);
    ASSERT_TRUE(cam.recorder().wait_count(0x502, 2, 5s));
    logout();
    ASSERT_TRUE(eventually([&] { return a->calls.load() == 1 && b->calls.load() == 1; }));
    EXPECT_EQ(a->status.load(), unsigned(kx_err_session_closed));
    EXPECT_EQ(b->status.load(), unsigned(kx_err_session_closed));
}

TEST_F(session, an_ended_command_leaves_the_working_list) {
    kx::sim::camera_sim_t cam(silent_device_info());
    ASSERT_EQ(login(direct_to(cam.port())), 0);
    auto probe = make_probe(0x502);
    add_command(proxy_, probe);
    ASSERT_TRUE(cam.recorder().wait_count(0x502, 1, 5s));
    EXPECT_EQ(proxy_->working_count(), 1u);
    probe->end_quietly();
    // Only the sweep (every command_sweep_ms) can notice: nothing reported the end.
    EXPECT_TRUE(eventually([&] { return proxy_->working_count() == 0; }));
}

TEST_F(session, a_second_close_does_nothing) {
    kx::sim::camera_sim_t cam(camera_config("2.0"));
    ASSERT_EQ(login(direct_to(cam.port())), 0);
    proxy_->close();
    logout();  // closes again, then drops the last reference
}

TEST_F(session, default_policy_binds_direct_and_closes_the_relay_socket) {
    kx::sim::camera_sim_t v2(camera_config("2.0")), v1(camera_config("1.0"));
    kx::sim::relay_sim_t relay(splice_to(v1));
    connect_info_t ci = direct_to(v2.port(), 5, 1);
    std::strcpy(ci.relay_server.addr, "127.0.0.1");
    ci.relay_server.port = relay.port();
    ASSERT_EQ(login(ci), 0);
    // Both ways logged in; whichever came first, the direct way is the one that stays.
    ASSERT_TRUE(eventually([&] { return proxy_->bound_way() == 1 && v1.open_connections() == 0; }));
    EXPECT_TRUE(proxy_->has_v2_port());
}

TEST_F(session, relay_first_policy_binds_the_relay_without_a_second_login) {
    kx::sim::camera_sim_t v2(camera_config("2.0")), v1(camera_config("1.0"));
    kx::sim::relay_sim_t relay(splice_to(v1));
    connect_info_t ci = direct_to(v2.port(), 5, 3);
    std::strcpy(ci.relay_server.addr, "127.0.0.1");
    ci.relay_server.port = relay.port();
    ASSERT_EQ(login(ci), 0);
    // The way and flag are set before the port is made: wait for all three.
    ASSERT_TRUE(eventually([&] {
        return proxy_->bound_way() == 3 && proxy_->in_auth() == 0 && proxy_->v1_port_count() == 1u;
    }));
    EXPECT_EQ(v1.recorder().count(0x60D), 1u);  // the relay's login was the only one
}

TEST_F(session, relay_win_with_direct_refused_still_re_logs_in_after_a_port_error) {
    kx::test::refused_port refused;
    kx::sim::camera_sim_t cam(camera_config("1.0"));
    cam.update([](kx::sim::camera_config_t& c) { c.answers[0x101].silent = true; });
    kx::sim::relay_sim_t relay(splice_to(cam));
    connect_info_t ci = direct_to(refused.port(), 5, 1);
    std::strcpy(ci.relay_server.addr, "127.0.0.1");
    ci.relay_server.port = relay.port();
    ASSERT_EQ(login(ci), 0);
    // The refused direct way was reported to the policy, so the relay login is final.
    ASSERT_TRUE(eventually([&] { return proxy_->in_auth() == 0; }));
    auto stream = make_probe(0x101);  // stays waiting: no answer
    add_command(proxy_, stream);
    ASSERT_TRUE(cam.recorder().wait_count(0x101, 1, 5s));
    cam.close_connection();
    // The command hears of the port error, and the session logs in again and re-sends it.
    ASSERT_TRUE(eventually([&] { return stream->calls.load() >= 1; }));
    EXPECT_EQ(stream->status.load() & 0xFFF00000u, 0x40900000u);
    ASSERT_TRUE(cam.recorder().wait_count(0x60D, 2, 5s));
    ASSERT_TRUE(cam.recorder().wait_count(0x101, 2, 5s));
}

// The pauses the session drew before each login after a lost one, as its log says them.
std::vector<long long> relogin_pauses(const std::string& log) {
    std::vector<long long> pauses;
    const std::string_view mark = "login again in ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        pauses.push_back(std::stoll(log.substr(at + mark.size())));
    return pauses;
}

// A device that drops every session as soon as it is used: the session logs in again at once the
// first time, then backs off (100 ms doubling to 400 ms here, each pause between half its step
// and the whole), which the pauses it draws show however fast or slow the machine is.
TEST_F(session, a_device_that_drops_every_session_is_logged_in_again_with_a_back_off) {
    kx::timing().relogin_backoff_first_ms = 100;
    kx::timing().relogin_backoff_max_ms = 400;
    kx::log_capture log;
    kx::sim::camera_sim_t cam(camera_config("2.0"));
    cam.on(0x101,
           [](kx::sim::camera_session_t& s, const kx::sim::received_frame_t&) { s.close(); });
    ASSERT_EQ(login(direct_to(cam.port())), 0);
    auto stream = make_probe(0x101);
    add_command(proxy_, stream);
    ASSERT_TRUE(cam.recorder().wait_count(0x60D, 8, 10s));
    const std::vector<long long> pauses = relogin_pauses(log.text());
    ASSERT_GE(pauses.size(), 7u) << log.text();
    const long long steps[] = {0, 100, 200, 400, 400, 400, 400};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_GE(pauses[i], steps[i] / 2) << "pause " << i;
        EXPECT_LE(pauses[i], steps[i]) << "pause " << i;
    }
}

// A session that held (here 300 ms, seen through its heartbeats) lets the back-off start over:
// after it is lost the next login goes at once, where the back-off's next step would wait at
// least half a minute.
TEST_F(session, a_session_that_held_lets_the_back_off_start_over) {
    kx::timing().relogin_backoff_first_ms = 60000;
    kx::timing().relogin_backoff_max_ms = 60000;
    kx::timing().relogin_held_ms = 300;
    kx::timing().heartbeat_interval_ms = 100;
    kx::sim::camera_sim_t cam(camera_config("2.0"));
    auto drops = std::make_shared<std::atomic<int>>(1);  // the first session is dropped at once
    cam.on(0x101, [drops](kx::sim::camera_session_t& s, const kx::sim::received_frame_t&) {
        if (drops->fetch_sub(1) > 0) s.close();
    });
    ASSERT_EQ(login(direct_to(cam.port())), 0);
    auto stream = make_probe(0x101);
    add_command(proxy_, stream);
    // The first loss: the login after it goes at once (the back-off's first step).
    ASSERT_TRUE(cam.recorder().wait_count(0x60D, 2, 10s));
    ASSERT_TRUE(cam.recorder().wait_count(0x101, 2, 10s));
    // The second session holds for longer than 300 ms: five heartbeats 100 ms apart.
    const size_t beats = cam.recorder().count(0xA01);
    ASSERT_TRUE(cam.recorder().wait_count(0xA01, beats + 5, 10s));
    cam.close_connection();
    EXPECT_TRUE(cam.recorder().wait_count(0x60D, 3, 10s));
}

TEST_F(session, a_port_error_while_the_policy_still_waits_leaves_the_next_login_to_it) {
    kx::timing().relay_login_timeout_ms = 600000;  // the policy waits for the relay's end
    kx::sim::camera_sim_t cam(silent_device_info());
    kx::sim::relay_config_t silent;
    silent.mode = kx::sim::relay_mode_t::silence;
    kx::sim::relay_sim_t relay(silent);
    connect_info_t ci = direct_to(cam.port(), 5, 3);  // relay first: the direct win is provisional
    std::strcpy(ci.relay_server.addr, "127.0.0.1");
    ci.relay_server.port = relay.port();
    ASSERT_EQ(login(ci), 0);
    EXPECT_EQ(proxy_->in_auth(), 1);
    auto probe = make_probe(0x502);
    add_command(proxy_, probe);
    ASSERT_TRUE(cam.recorder().wait_count(0x502, 1, 5s));
    cam.close_connection();
    // The port error is the policy's business while it waits: the session logs in again only
    // after the relay has failed, not right after the error: none follows the error while the
    // relay is held (its limit is longer than the test), and the relay's end brings it.
    ASSERT_TRUE(cam.recorder().wait_closed(1, 5s));
    EXPECT_FALSE(cam.recorder().wait_count(0x60D, 2, 300ms)) << "logged in again at the error";
    const auto relay_ended = std::chrono::steady_clock::now();
    relay.stop();
    ASSERT_TRUE(cam.recorder().wait_count(0x60D, 2, 10s));
    EXPECT_GT(cam.recorder().frames_of(0x60D)[1].at, relay_ended);
}

TEST_F(session, lifetime_of_100_login_logout_cycles) {
    kx::sim::camera_sim_t cam(camera_config("2.0"));
    // One cycle first: the network module opens its own descriptors on first use and keeps them.
    ASSERT_EQ(login(direct_to(cam.port())), 0);
    logout();
    ASSERT_TRUE(eventually([&] { return cam.open_connections() == 0; }));
    const int fds = open_descriptors();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(login(direct_to(cam.port())), 0) << i;
        logout();
    }
    ASSERT_TRUE(eventually([] {
        return type_counter_t<pu_proxy_t>::count() == 0 &&
               type_counter_t<authenticate_t>::count() == 0 &&
               type_counter_t<connect2_device_t>::count() == 0 &&
               type_counter_t<v2_port_t>::count() == 0 && type_counter_t<v1_port_t>::count() == 0;
    }));
    ASSERT_TRUE(eventually([&] { return cam.open_connections() == 0; }));
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= fds; }))
        << open_descriptors() << " descriptors open, " << fds << " before";
}

TEST(session_records, timing_defaults_and_codes) {
    const kx::timing_t t;
    EXPECT_EQ(t.connect_timeout_ms, 5000);
    EXPECT_EQ(t.way_connect_timeout_ms, 10000);
    EXPECT_EQ(t.single_way_connect_timeout_ms, 20000);
    EXPECT_EQ(t.relay_login_timeout_ms, 10000);
    EXPECT_EQ(t.auth_timeout_ms, 20000);
    EXPECT_EQ(t.session_login_timeout_ms, 60000);
    EXPECT_EQ(t.command_sweep_ms, 5000);
    EXPECT_EQ(t.reconnect_delay_ms, 10000);
    EXPECT_EQ(std::strlen(authenticate_t::default_reply()), 147u);
    EXPECT_EQ(kx_port_error_code(0), 0x40900105u);
    EXPECT_EQ(kx_port_error_code(1), 0x40900106u);
}

TEST(result_delivery, waiters_hand_over_status_and_records) {
    bas::TAsynWaiter<void(int)> w;
    auto cb = w.completion();
    cb(0x40900105);
    ASSERT_EQ(w.wait(1000), 0);
    EXPECT_EQ(w.code(), 0x40900105);

    // A record owning an array: a copy takes the array over and marks the source moved-from.
    struct owning_t {
        mutable int* channels = nullptr;
        owning_t() = default;
        explicit owning_t(int n) : channels(new int[n]) {}
        owning_t(const owning_t& o) : channels(std::exchange(o.channels, nullptr)) {}
        owning_t& operator=(const owning_t& o) {
            if (this != &o) {
                delete[] channels;
                channels = std::exchange(o.channels, nullptr);
            }
            return *this;
        }
        ~owning_t() { delete[] channels; }
    };
    bas::TAsynWaiter<void(owning_t, int)> rw;
    owning_t rec(4);
    int* array = rec.channels;
    rw.completion()(rec, 0);
    ASSERT_EQ(rw.wait(1000), 0);
    owning_t got = rw.take_result();
    EXPECT_EQ(got.channels, array);  // one owner at the end of the chain
    EXPECT_EQ(rec.channels, nullptr);

    int seen = -1;
    bas::callback<void(unsigned char, int*, int)> c_level(
        [&](unsigned char f, int*, int) { seen = f; });
    bas::flag_adapter<int>(c_level)(true, nullptr, 0);
    EXPECT_EQ(seen, 1);
    int status = 0;
    bas::status_adapter(bas::callback<void(int)>([&](int v) { status = v; }))(7u);
    EXPECT_EQ(status, 7);
}

}  // namespace
