#pragma once
// A camera simulator and the call interface: log in with pu_login as the app does (options
// {0, 4, 5}), and check at the end that no session, command or login object is left.
//
//   class my_test : public kx::test::call_session {};
//   TEST_F(my_test, x) {
//       start_camera(2);
//       ASSERT_EQ(login(), 0);          // handle in session_
//       pu_get_device_info(session_, &info);
//   }
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../protocol/session_fixture.h"
#include "api/playback_calls.h"
#include "api/sdk.h"
#include "api/session_calls.h"
#include "test_support/timing_scope.h"

namespace kx::test {

class call_session : public ::testing::Test {
protected:
    kx_test::timing_scope timing_;  // every limit below comes back after the test

    void SetUp() override {
        sdk_init();
        scale_timing();
        // The login's limits: a loaded sanitizer run may take seconds to log in; tests of a
        // silent device set their own.
        kx::timing().auth_timeout_ms = 5000;
        kx::timing().reconnect_delay_ms = 100;
        kx::timing().command_sweep_ms = 100;
        kx::timing().session_login_timeout_ms = 10000;
        kx::timing().device_request_wait_ms = 5000;
    }
    void TearDown() override {
        if (session_) pu_logout(session_);
        session_ = nullptr;
        camera_.reset();
        EXPECT_TRUE(settled()) << "objects left: sessions " << type_counter_t<pu_proxy_t>::count()
                               << ", commands " << type_counter_t<net::net_port_command_t>::count();
    }

    // Nothing of a session is alive any more (bounded wait: the last releases run on workers).
    static bool settled() {
        return eventually([] {
            return type_counter_t<pu_proxy_t>::count() == 0 &&
                   type_counter_t<net::net_port_command_t>::count() == 0 &&
                   type_counter_t<authenticate_t>::count() == 0 &&
                   type_counter_t<connect2_device_t>::count() == 0;
        });
    }

    kx::sim::camera_sim_t& start_camera(
        int version, const std::function<void(kx::sim::camera_config_t&)>& change = {}) {
        auto cfg = camera_config(version);
        if (change) change(cfg);
        camera_ = std::make_unique<kx::sim::camera_sim_t>(cfg);
        uri_ = "tcp://127.0.0.1:" + std::to_string(camera_->port());
        return *camera_;
    }
    kx::sim::camera_sim_t& cam() { return *camera_; }

    // pu_login to the running camera with the app's options; the handle lands in session_.
    int login() {
        _DEVICE_LOGIN_INFO dev{};
        dev.sn = const_cast<char*>(fixture_serial);
        dev.uri = uri_.data();
        _TRANSFER_SERVER_INFO servers{};
        _LOGIN_OPTION option{0, 4, 5};
        return pu_login(&dev, &servers, &option, &session_);
    }

    void* session_ = nullptr;
    std::string uri_;
    std::unique_ptr<kx::sim::camera_sim_t> camera_;
};

// The open request of the simulated camera's recording "rec0001.dat" (play mode 1, from its
// start), frames to fn with user.
inline _OPEN_PLAYBACK_PARAM recording_param(playback_frame_fn_t fn, void* user) {
    _OPEN_PLAYBACK_PARAM p{};
    p.play_mode = 1;
    std::snprintf(p.file_name, sizeof p.file_name, "%s", "rec0001.dat");
    p.frame_fn = fn;
    p.user = user;
    return p;
}

// The same against both protocol versions (GetParam() is 1 or 2).
class versioned_call_session : public call_session, public ::testing::WithParamInterface<int> {
protected:
    void start_and_login(const std::function<void(kx::sim::camera_config_t&)>& change = {}) {
        start_camera(GetParam(), change);
        ASSERT_EQ(login(), 0);
        ASSERT_NE(session_, nullptr);
    }
};

}  // namespace kx::test
