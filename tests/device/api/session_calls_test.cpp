// Device session calls against the camera simulator: login and its refusals, the login limit,
// device information (2 and 21 channels, counts no device can have), logout releasing a waiting
// request, requests from inside a device callback, a close racing a call, and 100 login/logout
// cycles.
#include "api/session_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "api/sdk.h"
#include "device_call_fixture.h"
#include "device_callback_guard.h"
#include "proxy_obj.h"
#include "runtime/memory.h"

namespace {

using namespace std::chrono_literals;
using kx::sim::camera_config_t;

// Runs session calls against the simulator from login to logout, once per version: device
// information, time limits, callbacks and closes that race a request. The fixture keeps the handle
// in session_, and a test that logs out itself sets it to null afterwards. Answers are changed
// through cam().update or the start_and_login setup, and limits through kx::timing(). The later
// login_refusals tests start the camera and log in as separate steps, so that a failing login can
// be examined.
class session_calls : public kx::test::versioned_call_session {};

TEST_P(session_calls, login_with_the_app_options_and_logout_twice) {
    start_and_login();
    EXPECT_EQ(cam().recorder().count(0x60D), 1u);
    EXPECT_EQ(pu_logout(session_), 0);
    // The handle value is still known after the first logout but its box is empty, hence -1; only
    // a null handle counts as an invalid argument.
    EXPECT_EQ(pu_logout(session_), -1);
    EXPECT_EQ(pu_logout(nullptr), 0x1000003);
    session_ = nullptr;
    EXPECT_TRUE(settled());
    // The camera may notice the closed connection a little after pu_logout returns, so the count
    // is polled and not read once.
    EXPECT_TRUE(eventually([&] { return cam().open_connections() == 0; }));
}

TEST_P(session_calls, device_information_with_two_channels) {
    start_and_login([](camera_config_t& c) {
        c.device.channels.resize(2);
        c.device.channels[1].name = "Door";
        c.device.channels[1].ptz_support = 0;
        c.device.channels[1].audio_support = 0;
    });
    _DEVICE_INFO info{};
    // A marker address that is never dereferenced. It tells entries the call wrote from entries it
    // left alone, which a null start value could not do if the call wrote null.
    auto* untouched = reinterpret_cast<_CHANNEL_CAPACITY*>(0x1);
    for (int i = 0; i < k_device_info_max_channels; ++i) info.channels[i] = untouched;
    ASSERT_EQ(pu_get_device_info(session_, &info), 0);
    EXPECT_STREQ(info.name, "Simulated camera");
    EXPECT_STREQ(info.device_type, "IPC");
    EXPECT_STREQ(info.sn, kx::test::fixture_serial);
    // The unary plus makes a temporary copy of the field. EXPECT_EQ takes its arguments by
    // reference, and a reference must not bind to a member of a packed record.
    EXPECT_EQ(+info.channel_count, 2);
    EXPECT_EQ(+info.alarm_in_count, 1);
    EXPECT_EQ(+info.sensor_count, 2);
    // The record is packed: its pointers are read by value.
    _CHANNEL_CAPACITY* first = info.channels[0];
    _CHANNEL_CAPACITY* second = info.channels[1];
    _CHANNEL_CAPACITY* third = info.channels[2];
    // These must be ASSERTs: if an entry still held the marker, the references below would read
    // from address 1.
    ASSERT_NE(first, untouched);
    ASSERT_NE(second, untouched);
    EXPECT_EQ(third, untouched);  // the rest are left as they were
    const _CHANNEL_CAPACITY& a = *first;
    const _CHANNEL_CAPACITY& b = *second;
    EXPECT_STREQ(a.name, "Camera");
    EXPECT_STREQ(a.video_name, "Main");
    EXPECT_TRUE(a.video && a.listen && a.talk && a.ptz);
    EXPECT_EQ(+a.audio_type, 5);
    EXPECT_EQ(+a.sample_rate, 8000);
    EXPECT_EQ(+a.audio_channels, 1);
    EXPECT_STREQ(b.name, "Door");
    EXPECT_FALSE(b.ptz);
    EXPECT_FALSE(b.listen);
    // Each filled entry is a block of its own that the caller has to release. The third still
    // holds the marker and must not be passed to sdk_free.
    EXPECT_EQ(sdk_free(first), 0);
    EXPECT_EQ(sdk_free(second), 0);
}

TEST_P(session_calls, twenty_one_channels_fill_the_twenty_entries) {
    start_and_login([](camera_config_t& c) { c.device.channels.resize(21); });
    _DEVICE_INFO info{};
    ASSERT_EQ(pu_get_device_info(session_, &info), 0);
    // The device describes 21 channels but the record has 20 entries. The reported count follows
    // the entries filled, so a caller looping up to channel_count stays inside the array.
    EXPECT_EQ(+info.channel_count, 20);
    for (int i = 0; i < k_device_info_max_channels; ++i) {
        _CHANNEL_CAPACITY* ch = info.channels[i];
        ASSERT_NE(ch, nullptr);
        EXPECT_STREQ(ch->name, "Camera");
        sdk_free(ch);
    }
}

TEST_P(session_calls, hostile_channel_counts_stay_within_the_record) {
    start_and_login();
    for (const char* total : {"-1", "1000", "", "2147483647"}) {
        cam().update([total](camera_config_t& c) {
            c.device.total_channel = total;
            c.device.channels.resize(3);
        });
        _DEVICE_INFO info{};
        ASSERT_EQ(pu_get_device_info(session_, &info), 0) << total;
        EXPECT_EQ(+info.channel_count, 3) << total;  // the channel elements present
        for (int i = 0; i < k_device_info_max_channels; ++i) {
            _CHANNEL_CAPACITY* ch = info.channels[i];
            // The record starts zeroed, so entries 0 to 2 are set and the other 17 stay null
            // whatever total was stated.
            EXPECT_EQ(ch != nullptr, i < 3) << total;
            // Also called for the null entries, where sdk_free only returns its invalid argument
            // code, which is ignored here.
            sdk_free(ch);
        }
    }
}

// Counts no device can have reach the app as counts it can: none negative (an absent count
// reads 0 too), none beyond the most any device has; the channel count is cut to the elements
// present (above).
TEST_P(session_calls, impossible_counts_are_not_handed_on) {
    start_and_login();
    struct row {
        // The three device counts are held to the range 0 to 1024: -5 becomes 0, 1024 passes
        // unchanged and 1025 becomes 1024.
        int stated, expected;
    } rows[] = {{-5, 0}, {-1, 0}, {0, 0}, {16, 16}, {1024, 1024}, {1025, 1024}, {2147483647, 1024}};
    for (const row& r : rows) {
        cam().update([&r](camera_config_t& c) {
            c.device.alarm_in = r.stated;
            c.device.alarm_out = r.stated;
            c.device.sensor = r.stated;
            c.device.channels[0].audio_channels = r.stated;
        });
        _DEVICE_INFO info{};
        ASSERT_EQ(pu_get_device_info(session_, &info), 0) << r.stated;
        EXPECT_EQ(+info.alarm_in_count, r.expected) << r.stated;
        EXPECT_EQ(+info.alarm_out_count, r.expected) << r.stated;
        EXPECT_EQ(+info.sensor_count, r.expected) << r.stated;
        ASSERT_EQ(+info.channel_count, 1);
        _CHANNEL_CAPACITY* ch = info.channels[0];
        ASSERT_NE(ch, nullptr);
        // The channel's audio count is only raised to 0 from below: -5 gives 0, while 1025 stays
        // 1025 where the device counts above would give 1024.
        EXPECT_EQ(+ch->audio_channels, std::max(r.stated, 0)) << r.stated;  // no bound but 0
        sdk_free(ch);
    }
}

TEST_P(session_calls, an_empty_device_name_keeps_the_callers_and_a_refusal_changes_nothing) {
    start_and_login([](camera_config_t& c) { c.device.dev_name = ""; });
    _DEVICE_INFO info{};
    std::strcpy(info.name, "mine");
    ASSERT_EQ(pu_get_device_info(session_, &info), 0);
    EXPECT_STREQ(info.name, "mine");
    sdk_free(info.channels[0]);

    // The same session now gets a refusal for the information request. A fresh record is used, so
    // its name, zero count and null entry show that a failed call writes none of them and leaves
    // no block to free.
    cam().update([](camera_config_t& c) { c.answers[0x502].status = 0x40900105; });
    _DEVICE_INFO refused{};
    std::strcpy(refused.name, "kept");
    EXPECT_EQ(pu_get_device_info(session_, &refused), 0x900105);
    EXPECT_STREQ(refused.name, "kept");
    EXPECT_EQ(+refused.channel_count, 0);
    EXPECT_EQ(+refused.channels[0], nullptr);
}

// A logout lets go of the session and everything of it with its close, not when a time limit of
// the login that made the session runs out: with the login's limits an hour long here, nothing of
// the session is left once the close has run.
TEST_P(session_calls, a_logout_lets_go_of_the_session_without_waiting_for_the_logins_limits) {
    // Set before the login so that it runs under these limits. At 3600000 ms, an hour, none of
    // them can expire within the 60 s wait below, so counters reaching zero must be the work of
    // the close.
    for (int64_t* limit : {&kx::timing().connect_timeout_ms, &kx::timing().way_connect_timeout_ms,
                           &kx::timing().auth_timeout_ms, &kx::timing().session_login_timeout_ms})
        *limit = 3600000;
    start_and_login();
    ASSERT_EQ(pu_logout(session_), 0);
    session_ = nullptr;
    EXPECT_TRUE(eventually(
        [] {
            return type_counter_t<pu_proxy_t>::count() == 0 &&
                   type_counter_t<authenticate_t>::count() == 0 &&
                   type_counter_t<connect2_device_t>::count() == 0;
        },
        std::chrono::seconds(60)))
        << "sessions " << type_counter_t<pu_proxy_t>::count() << ", logins "
        << type_counter_t<authenticate_t>::count() << ", connection managers "
        << type_counter_t<connect2_device_t>::count();
}

TEST_P(session_calls, logout_releases_a_waiting_request) {
    start_and_login([](camera_config_t& c) { c.answers[0x502].silent = true; });
    // Starts at -2, a value that is none of the results expected from the call, so a thread that
    // never stored its result would show.
    std::atomic<int> result{-2};
    std::thread asker([&] {
        _DEVICE_INFO info{};
        result = pu_get_device_info(session_, &info);
    });
    // The request has to be at the camera before the logout. Otherwise the logout could win, and
    // the call would find an empty box and return -1 in place of 0x900102.
    ASSERT_TRUE(cam().recorder().wait_count(0x502, 1, 5s));
    EXPECT_EQ(pu_logout(session_), 0);
    asker.join();
    EXPECT_EQ(result.load(), 0x900102);  // the session closed under the request
    // Cleared only after the join, because the asking thread reads session_ without a lock.
    session_ = nullptr;
}

TEST_P(session_calls, a_request_the_device_never_answers_ends_at_the_limit) {
    start_and_login([](camera_config_t& c) { c.answers[0x502].silent = true; });
    // Shortened after the login, so only the request below runs into it. The call then gives 2,
    // the same code a login time-out has.
    kx::timing().device_request_wait_ms = 100;
    _DEVICE_INFO info{};
    EXPECT_EQ(pu_get_device_info(session_, &info), 2);
    // The given-up command does not stay in the session.
    EXPECT_TRUE(eventually([] { return type_counter_t<net::net_port_command_t>::count() == 0; }));
}

TEST_P(session_calls, blocking_calls_are_refused_inside_a_device_callback) {
    start_and_login();
    {
        // While this object lives, the code counts as running inside a device callback. The braces
        // end its life before the last call, which has to succeed.
        device_callback_scope_t inside;
        _DEVICE_INFO info{};
        EXPECT_EQ(pu_get_device_info(session_, &info), 0x1000002);
        void* other = nullptr;
        _DEVICE_LOGIN_INFO dev{};
        // The login arguments are filled in so that the refusal is due to the callback and not to
        // a missing argument, which would give 0x1000003.
        dev.uri = uri_.data();
        _TRANSFER_SERVER_INFO servers{};
        _LOGIN_OPTION option{0, 4, 5};
        EXPECT_EQ(pu_login(&dev, &servers, &option, &other), 0x1000002);
        EXPECT_EQ(other, nullptr);
    }
    EXPECT_FALSE(device_callback_scope_t::active());
    // Checked before the successful call below, which sends a 0x502 of its own. Zero here means
    // the refused request was stopped before anything was sent.
    EXPECT_EQ(cam().recorder().count(0x502), 0u);
    _DEVICE_INFO info{};
    EXPECT_EQ(pu_get_device_info(session_, &info), 0);  // outside it works
    sdk_free(info.channels[0]);
}

TEST_P(session_calls, a_logout_racing_calls_on_another_thread_frees_nothing_under_them) {
    start_and_login();
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::thread caller([&] {
        while (!stop) {
            _DEVICE_INFO info{};
            const int rc = pu_get_device_info(session_, &info);
            if (rc == 0) {
                sdk_free(info.channels[0]);
            } else if (rc != -1 && rc != 0x900102) {
                // Apart from success, two results fit a close: 0x900102 when it comes during the
                // request and -1 when the box is already empty. Anything else is counted here and
                // checked once the thread has ended.
                ++odd;
            }
            // The handle does not come back to life, so -1 ends the loop even before stop is set.
            if (rc == -1) break;
        }
    });
    // Three requests seen at the camera show that the loop is well under way, so the logout falls
    // among running calls.
    ASSERT_TRUE(cam().recorder().wait_count(0x502, 3, 5s));
    EXPECT_EQ(pu_logout(session_), 0);
    stop = true;
    caller.join();
    EXPECT_EQ(odd.load(), 0);
    session_ = nullptr;
}

INSTANTIATE_TEST_SUITE_P(v, session_calls, kx::test::both_versions, kx::test::version_name);

// These tests are not parameterized: each runs once and passes 1 or 2 to start_camera itself. That
// call does not log in, so a test can set limits first and then use login() or fill the arguments
// of pu_login by hand.
class login_refusals : public kx::test::call_session {};

TEST_F(login_refusals, malformed_arguments_are_refused_before_anything_is_made) {
    start_camera(2);
    // The cases below keep only pointers into these strings, so the strings have to outlive the
    // loop.
    const std::string long_host(100, 'h'), long_key(33, 'k'), long_sn(14, 's');
    const std::string long_uri = "tcp://" + long_host + ":80";
    struct case_t {
        const char* name;
        const char* uri;
        const char* lan;
        const char* sn;
        const char* key;
        const char* relay;
    };
    const std::string port = std::to_string(cam().port());
    // Holds the simulator's real port. If a row with this address got past the checks, the
    // connection would show up in opened() after the loop.
    const std::string good = "tcp://127.0.0.1:" + port;
    const case_t cases[] = {
        {"no colon", "tcp127.0.0.1", nullptr, "KXSIM0000001", nullptr, nullptr},
        {"one colon", "127.0.0.1:8000", nullptr, "KXSIM0000001", nullptr, nullptr},
        {"no host", "tcp://:8000", nullptr, "KXSIM0000001", nullptr, nullptr},
        {"host too short", "a:b:80", nullptr, "KXSIM0000001", nullptr, nullptr},
        {"null uri", nullptr, nullptr, "KXSIM0000001", nullptr, nullptr},
        {"lan without colon", good.c_str(), "lan", "KXSIM0000001", nullptr, nullptr},
        {"long host", long_uri.c_str(), nullptr, "KXSIM0000001", nullptr, nullptr},
        {"long serial", good.c_str(), nullptr, long_sn.c_str(), nullptr, nullptr},
        {"long login key", good.c_str(), nullptr, "KXSIM0000001", long_key.c_str(), nullptr},
        {"long relay host", good.c_str(), nullptr, "KXSIM0000001", nullptr, long_host.c_str()},
    };
    for (const auto& c : cases) {
        _DEVICE_LOGIN_INFO dev{};
        dev.uri = const_cast<char*>(c.uri);
        dev.ethernetUri = const_cast<char*>(c.lan);
        dev.sn = const_cast<char*>(c.sn);
        dev.loginKey = const_cast<char*>(c.key);
        _TRANSFER_SERVER_INFO servers{};
        servers.relay_server_ip = const_cast<char*>(c.relay);
        _LOGIN_OPTION option{0, 4, 5};
        // Starts non-null so that the nullptr below proves the call cleared it on failure.
        void* out = reinterpret_cast<void*>(0x1);
        // Taken anew for each row and compared after the call, so a box left behind is blamed on
        // the row that made it.
        const auto boxes = proxy_obj_t::count();
        EXPECT_EQ(pu_login(&dev, &servers, &option, &out), 0x1000003) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
        EXPECT_EQ(proxy_obj_t::count(), boxes) << c.name;
        EXPECT_EQ(type_counter_t<pu_proxy_t>::count(), 0) << c.name;
    }
    EXPECT_EQ(cam().recorder().opened(), 0u);  // nothing reached the camera

    _DEVICE_LOGIN_INFO dev{};
    dev.uri = const_cast<char*>(good.c_str());
    _TRANSFER_SERVER_INFO servers{};
    _LOGIN_OPTION option{0, 4, 5};
    void* out = nullptr;
    // One argument is null at a time while the other three are given, so each refusal belongs to
    // that argument alone.
    EXPECT_EQ(pu_login(nullptr, &servers, &option, &out), 0x1000003);
    EXPECT_EQ(pu_login(&dev, nullptr, &option, &out), 0x1000003);
    EXPECT_EQ(pu_login(&dev, &servers, nullptr, &out), 0x1000003);
    EXPECT_EQ(pu_login(&dev, &servers, &option, nullptr), 0x1000003);
    _DEVICE_INFO info{};
    EXPECT_EQ(pu_get_device_info(nullptr, &info), 0x1000003);
}

TEST_F(login_refusals, a_silent_device_ends_with_the_login_limit) {
    start_camera(2, [](camera_config_t& c) { c.login_reply = kx::sim::login_reply_t::silence; });
    kx::timing().session_login_timeout_ms = 200;
    kx::timing().auth_timeout_ms = 5000;  // the handshake's own limit must not come first
    // Taken before the login, so the comparison afterwards does not depend on how many boxes exist
    // already.
    const auto boxes = proxy_obj_t::count();
    EXPECT_EQ(login(), 2);
    EXPECT_EQ(session_, nullptr);
    EXPECT_EQ(proxy_obj_t::count(), boxes);  // the failed login's box is freed
}

TEST_F(login_refusals, a_refused_login_reports_its_code_without_the_top_bits) {
    start_camera(2, [](camera_config_t& c) { c.login_reply = kx::sim::login_reply_t::status; });
    EXPECT_EQ(login(), 0x900103);
    EXPECT_EQ(session_, nullptr);
}

TEST_F(login_refusals, an_empty_session_box_gives_minus_one) {
    start_camera(1);
    ASSERT_EQ(login(), 0);
    void* h = session_;
    ASSERT_EQ(pu_logout(h), 0);
    session_ = nullptr;
    _DEVICE_INFO info{};
    EXPECT_EQ(pu_get_device_info(h, &info), -1);
}

TEST_F(login_refusals, a_login_key_signs_in_place_of_the_default_account) {
    start_camera(2, [](camera_config_t& c) { c.secret = "key-of-the-device"; });
    _DEVICE_LOGIN_INFO dev{};
    dev.sn = const_cast<char*>(kx::test::fixture_serial);
    dev.uri = uri_.data();
    dev.loginKey = const_cast<char*>("key-of-the-device");
    _TRANSFER_SERVER_INFO servers{};
    _LOGIN_OPTION option{0, 4, 5};
    EXPECT_EQ(pu_login(&dev, &servers, &option, &session_), 0);
    dev.loginKey = nullptr;  // the default account signs "guest": the camera refuses it
    // The first login is still open in session_. The second gets a variable of its own, as writing
    // to session_ would lose the handle of the live session.
    void* other = nullptr;
    EXPECT_EQ(pu_login(&dev, &servers, &option, &other), 0x900103);
}

// The application's log function takes the device side's lines; the login key is in none.
struct app_log_t {
    // Guards text, since lines may arrive on the device side's threads while the test reads.
    std::mutex lock;
    std::string text;
    // Static because the sink is a plain function with a user pointer, which carries the object.
    // No line break is added here: the text the test searches for ends in one, so the line brings
    // it along.
    static void on_line(void* user, int, const char* line) {
        auto* self = static_cast<app_log_t*>(user);
        std::lock_guard guard(self->lock);
        self->text += line;
    }
    // Hands out this object's address, so it must not be copied or moved while registered. The
    // destructor takes the sink away before text and lock are gone.
    app_log_t() { sdk_set_log_sink(&app_log_t::on_line, this); }
    ~app_log_t() { sdk_set_log_sink(nullptr, nullptr); }
    // Returns a copy under the lock and does not empty text, so a second call would give the
    // earlier lines again.
    std::string take() {
        std::lock_guard guard(lock);
        return text;
    }
};

TEST_F(login_refusals, the_application_log_takes_the_lines_and_never_the_login_key) {
    start_camera(2, [](camera_config_t& c) { c.secret = "key-of-the-device"; });
    // Created before the login so that the sink is in place when the login writes its lines.
    app_log_t log;
    _DEVICE_LOGIN_INFO dev{};
    dev.sn = const_cast<char*>(kx::test::fixture_serial);
    dev.uri = uri_.data();
    dev.loginKey = const_cast<char*>("key-of-the-device");
    _TRANSFER_SERVER_INFO servers{};
    _LOGIN_OPTION option{0, 4, 5};
    ASSERT_EQ(pu_login(&dev, &servers, &option, &session_), 0);
    const std::string text = log.take();
    // Shows that the login's lines did reach the sink. Without this, an empty log would satisfy
    // the check for the key below.
    EXPECT_NE(text.find("auth err = 0, ver = 2, is_auth = 0, ct = 1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("key-of-the-device"), std::string::npos);
}

TEST_F(login_refusals, a_hundred_login_logout_cycles_leave_no_object_alive) {
    start_camera(2);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(login(), 0) << i;
        _DEVICE_INFO info{};
        ASSERT_EQ(pu_get_device_info(session_, &info), 0) << i;
        // The default simulated device has one channel, so this single free releases all that the
        // call handed out in a cycle.
        sdk_free(info.channels[0]);
        ASSERT_EQ(pu_logout(session_), 0);
        session_ = nullptr;
    }
    EXPECT_TRUE(settled());
    EXPECT_TRUE(eventually([&] { return cam().open_connections() == 0; }));
}

TEST(session_call_records, the_request_limit_defaults_to_a_minute) {
    // Reads a fresh timing_t and not kx::timing(), whose values other tests change.
    EXPECT_EQ(kx::timing_t{}.device_request_wait_ms, 60000);
    EXPECT_EQ(kx::timing_t{}.session_login_timeout_ms, 60000);
}

}  // namespace
