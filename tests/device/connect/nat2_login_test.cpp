// A device login through the peer-to-peer way end to end: pu_login with only the peer-to-peer
// bit, the simulated NAT servers and a camera behind a NAT that answers the device protocol on
// the punched connection.
#include <gtest/gtest.h>

#include "../api/device_call_fixture.h"
#include "connect/nat2/nat2.h"
#include "connect/nat2/nat_trav.h"
#include "connect/nat2/upnp.h"
#include "netns.h"
#include "sim/device_peer.h"
#include "sim/nat_sim.h"

namespace {

using namespace std::chrono_literals;

class p2p_login : public kx::test::call_session {
protected:
    void SetUp() override {
        // The NAT server takes a pair of ports two apart and the phone binds its link's port
        // again: in a namespace of its own (when the test may make one) no other program can
        // take such a port in between. Made before any thread starts.
        if (!kx::test::enter_private_network(why_shared_))
            RecordProperty("shared_network", why_shared_);
        call_session::SetUp();
        kx::timing().connect_timeout_ms = 3000;
        kx::timing().nat_link_timeout_ms = 500;
        kx::timing().nat_punch_ms = 500;
        kx::timing().nat_punch_step_ms = 10;
        kx::timing().nat_traversal_grace_ms = 300;
        upnp_settings().search_interface = "127.0.0.1";  // never search the machine's network
    }
    void TearDown() override {
        call_session::TearDown();
        // The traversal client's threads read the settings and the timing record: they end
        // before either is put back.
        EXPECT_TRUE(eventually([] { return nat2_live_count() == 0; }));
        nat2_shutdown();
        upnp_settings().search_interface.clear();
    }

    std::string why_shared_;  // why the test runs in the machine's network, when it does

    int login_p2p(uint16_t nat_port) {
        _DEVICE_LOGIN_INFO dev{};
        dev.sn = const_cast<char*>(kx::test::fixture_serial);
        std::string uri = "tcp://127.0.0.1:1";  // never tried: the direct way is off
        dev.uri = uri.data();
        std::string nat_host = "127.0.0.1";
        _TRANSFER_SERVER_INFO servers{};
        servers.nat_server_ip1 = nat_host.data();
        servers.nat_server_port1 = nat_port;
        _LOGIN_OPTION option{0, 4, 2};
        return pu_login(&dev, &servers, &option, &session_);
    }
};

TEST_F(p2p_login, LoginAndDeviceInformationOverThePunchedConnection) {
    for (auto way : {kx::sim::device_way_t::listen, kx::sim::device_way_t::connect}) {
        auto& cam = start_camera(2);
        kx::sim::nat_server_config_t cfg;
        cfg.start_delay_ms = 300;
        kx::sim::nat_server_t server(cfg);
        kx::sim::device_peer_config_t pc;
        pc.sn = kx::test::fixture_serial;
        pc.way = way;
        pc.on_connected = [&cam](int fd) { cam.adopt(fd); };
        kx::sim::device_peer_t device(server, pc);

        ASSERT_EQ(login_p2p(server.port()), 0);
        ASSERT_NE(session_, nullptr);
        _DEVICE_INFO info{};
        ASSERT_EQ(pu_get_device_info(session_, &info), 0);
        EXPECT_STREQ(info.sn, kx::test::fixture_serial);
        for (int i = 0; i < info.channel_count && i < k_device_info_max_channels; ++i)
            sdk_free(info.channels[i]);
        // The device counts a connection it opened when its own connect completes, which may
        // come after the phone has accepted it and logged in.
        EXPECT_TRUE(device.wait_connections(1, 3s));
        EXPECT_EQ(device.connections(), 1u);
        ASSERT_TRUE(server.wait_for(0x8008, 1, 3s));
        auto report = server.records_of(0x8008).at(0);
        ASSERT_NE(report.msg.find(0xC00E), nullptr);
        EXPECT_EQ(kx::sim::xstun::read_report(*report.msg.find(0xC00E)).status, 0u);
        EXPECT_EQ(pu_logout(session_), 0);
        session_ = nullptr;
        camera_.reset();
    }
}

TEST_F(p2p_login, ARefusedTraversalFailsTheLogin) {
    kx::timing().session_login_timeout_ms = 1500;
    start_camera(2);
    kx::sim::nat_server_config_t cfg;
    cfg.verdict = kx::sim::verdict_t::refuse;
    kx::sim::nat_server_t server(cfg);
    EXPECT_NE(login_p2p(server.port()), 0);
    EXPECT_EQ(session_, nullptr);
    ASSERT_TRUE(server.wait_for(0x8008, 1, 3s));
    EXPECT_TRUE(eventually([] { return nat_trav_live_count() == 0; }));
}

}  // namespace
