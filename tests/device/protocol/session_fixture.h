#pragma once
// A session logged in to the camera simulator, for tests of device commands.
//
//     class my_test : public kx::test::session_fixture {};
//     TEST_F(my_test, x) {
//         start_camera(2, [](kx::sim::camera_config_t& c) { c.device.sensor = 4; });
//         ASSERT_EQ(login(), 0);
//         add(command);                       // posts i_add_command on the session's strand
//     }
//
// versioned_session runs the same test against a camera speaking version 1 and version 2
// (INSTANTIATE_TEST_SUITE_P(v, my_test, kx::test::both_versions, kx::test::version_name)).
// TearDown logs out, stops the camera and checks that no session object is left.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "../connect/way_results.h"
#include "connect/connect_manager.h"
#include "protocol/async_waiter.h"
#include "protocol/auth_salt.h"
#include "protocol/authenticate.h"
#include "protocol/pu_proxy.h"
#include "protocol/session_codes.h"
#include "sim/camera_sim.h"
#include "test_support/timing_scope.h"

namespace kx::test {

inline constexpr char fixture_serial[] = "KXSIM0000001";
inline constexpr char fixture_user[] = "guest";

// A camera that answers the login with Ver 1.0 or 2.0 (and so frames in that version).
inline kx::sim::camera_config_t camera_config(int version) {
    kx::sim::camera_config_t cfg;
    cfg.salt = kx::auth_salt();
    cfg.serial = fixture_serial;
    cfg.secret = fixture_user;
    cfg.ver = version == 1 ? "1.0" : "2.0";
    return cfg;
}

// The direct way to a camera on loopback.
inline connect_info_t direct_to(uint16_t port) {
    connect_info_t ci;
    std::strcpy(ci.internet.addr, "127.0.0.1");
    ci.internet.port = port;
    std::strcpy(ci.sn, fixture_serial);
    ci.way_mask = 1;
    ci.policy = 1;
    ci.connect_mode = 1;
    return ci;
}

class session_fixture : public ::testing::Test {
protected:
    kx_test::timing_scope timing_;  // every limit below comes back after the test

    void SetUp() override {
        scale_timing();
        // The handshake's limit: a loaded sanitizer run may take seconds to log in; tests of
        // a silent device set their own.
        kx::timing().auth_timeout_ms = 5000;
        kx::timing().reconnect_delay_ms = 100;
        kx::timing().command_sweep_ms = 100;
    }

    void TearDown() override {
        if (proxy_) logout();
        camera_.reset();
        EXPECT_TRUE(eventually([] {
            return type_counter_t<pu_proxy_t>::count() == 0 &&
                   type_counter_t<authenticate_t>::count() == 0 &&
                   type_counter_t<connect2_device_t>::count() == 0;
        })) << "a session object outlived its test";
    }

    // Starts the simulated camera speaking version (1 or 2); change edits its settings first.
    kx::sim::camera_sim_t& start_camera(
        int version, const std::function<void(kx::sim::camera_config_t&)>& change = {}) {
        auto cfg = camera_config(version);
        if (change) change(cfg);
        camera_ = std::make_unique<kx::sim::camera_sim_t>(cfg);
        return *camera_;
    }
    kx::sim::camera_sim_t& cam() { return *camera_; }

    // Logs a new session in to the running camera; returns the login's code (0 on success).
    int login() { return login(direct_to(camera_->port())); }
    int login(const connect_info_t& ci) {
        proxy_ = bio_new_object<pu_proxy_t>();
        pu_proxy_t* p = proxy_;
        bas::post(p->strand(), [p] {
            p->i_set_auth_info(std::string(fixture_user), std::string(),
                               std::string(fixture_serial), AUTH_TYPE_DEFAULT);
        });
        bas::post(p->strand(), [p, ci] { p->i_set_connect_info(ci); });
        bas::TAsynWaiter<void(int)> w;
        p->begin_login(w.completion());
        EXPECT_EQ(w.wait(20000), 0) << "the login never reported";
        return w.code();
    }

    // Closes the session and drops the test's reference.
    void logout() {
        proxy_->close();
        proxy_->release();
        proxy_ = nullptr;
    }

    // Hands a command to the session (it runs on the session's strand).
    void add(net::net_port_command_t* command) {
        bas::post_call(proxy_, &pu_proxy_t::i_add_command,
                       retained<net::net_port_command_t*>(command));
    }

    // Hands a new command to the session, drops the creator's reference and waits (bounded)
    // for its result; returns the status it reported (-1 when none came).
    template <class Waiter>
    int run(net::net_port_command_t* command, Waiter& waiter) {
        if (!command) return -1;
        add(command);
        command->release();
        if (waiter.wait(5000) != 0) {
            ADD_FAILURE() << "the command never reported";
            return -1;
        }
        return waiter.code();
    }

    // Hands a new command to the session, drops the creator's reference and waits (bounded)
    // until the camera has received the request; true when it has.
    bool send(net::net_port_command_t* command, uint16_t code) {
        const size_t before = camera_->recorder().count(code);
        add(command);
        command->release();
        return camera_->recorder().wait_count(code, before + 1, std::chrono::seconds(5));
    }

    pu_proxy_t* proxy_ = nullptr;
    std::unique_ptr<kx::sim::camera_sim_t> camera_;
};

// The same test against both protocol versions: GetParam() is 1 or 2.
class versioned_session : public session_fixture, public ::testing::WithParamInterface<int> {
protected:
    kx::sim::camera_sim_t& start_camera(
        const std::function<void(kx::sim::camera_config_t&)>& change = {}) {
        return session_fixture::start_camera(GetParam(), change);
    }
    // Starts the camera and logs in; fails the test when the login does not succeed.
    void start_and_login(const std::function<void(kx::sim::camera_config_t&)>& change = {}) {
        start_camera(change);
        ASSERT_EQ(login(), 0);
        ASSERT_EQ(proxy_->has_v2_port(), GetParam() == 2);
    }
};

inline const auto both_versions = ::testing::Values(1, 2);
inline std::string version_name(const ::testing::TestParamInfo<int>& info) {
    return "v" + std::to_string(info.param);
}

}  // namespace kx::test
