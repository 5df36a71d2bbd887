// The peer-to-peer way through the NAT traversal module, against the simulated NAT server pair
// and a camera behind a NAT: the control link, the punching, the report, and their failures.
#include "connect/nat2/nat2.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connect/connect_codes.h"
#include "connect/nat2/nat_log.h"
#include "connect/nat2/nat_trav.h"
#include "connect/nat2/upnp.h"
#include "connect/nat2/xstun_client.h"
#include "connect/nat_connect.h"
#include "netns.h"
#include "sim/camera_sim.h"
#include "sim/device_peer.h"
#include "sim/nat_sim.h"
#include "sim/upnp_gateway_sim.h"
#include "test_support/timing_scope.h"
#include "way_results.h"

namespace {

using namespace std::chrono_literals;
using kx::sim::device_way_t;
using kx::sim::register_on_t;
using kx::sim::verdict_t;
constexpr const char* k_sn = "KXNAT0000001";

// Every traversal log line, for the tests that look at which path won.
std::mutex g_log_mx;
std::vector<std::string> g_log;
void capture(int, const char* sender, const char* line) {
    std::lock_guard<std::mutex> lk(g_log_mx);
    g_log.push_back(std::string(sender) + ": " + line);
}
bool logged(const std::string& part) {
    std::lock_guard<std::mutex> lk(g_log_mx);
    for (const auto& l : g_log)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

size_t entries(const char* dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// The names of the process's threads, for a failure message.
std::string thread_names() {
    std::string names;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char name[64] = {};
            std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
            if (FILE* f = std::fopen(path.c_str(), "r")) {
                if (std::fgets(name, sizeof(name), f)) names += name;
                std::fclose(f);
            }
        }
        closedir(d);
    }
    return names;
}

kx::sim::device_peer_config_t peer_cfg(device_way_t way, int16_t delta = 0) {
    kx::sim::device_peer_config_t c;
    c.sn = k_sn;
    c.way = way;
    c.predict_delta = delta;
    return c;
}

class nat2_way : public ::testing::Test {
protected:
    kx_test::timing_scope timing_;
    // Whether the test runs in a network namespace of its own, and why not.
    bool private_network_ = false;
    std::string why_shared_;

    void SetUp() override {
        // The NAT server takes a pair of ports two apart, and the phone closes its link and binds
        // the link's port again for the listener and the punching: in the machine's namespace
        // any other program may take such a port in between. In a namespace of its own (when the
        // test may make one) no port of the test meets another program's.
        private_network_ = kx::test::enter_private_network(why_shared_);
        nat_log_set_writer(&capture);
        kx::timing().nat_link_timeout_ms = 400;
        kx::timing().nat_punch_ms = 400;
        kx::timing().nat_punch_step_ms = 10;
        kx::timing().nat_traversal_grace_ms = 300;
        kx::timing().nat_report_timeout_ms = 500;
        kx::timing().nat_event_wait_ms = 20;
        kx::timing().upnp_discover_wait_ms = 100;        // the client's stop waits for a discovery
        upnp_settings().search_interface = "127.0.0.1";  // never search the machine's network
    }
    void TearDown() override {
        // Every attempt, traversal and link has ended; the report links end on their own.
        EXPECT_TRUE(eventually([] { return nat_trav_live_count() == 0; }));
        EXPECT_TRUE(eventually([] { return nat2_live_count() == 0; }));
        // The traversal client's threads outlive the module's objects and read the settings and
        // the timing record: they end before either is put back (and the next test starts its
        // own client).
        nat2_shutdown();
        upnp_settings().search_interface.clear();
        nat_log_set_writer(nullptr);
        if (HasFailure()) {
            std::lock_guard<std::mutex> lk(g_log_mx);
            for (const auto& l : g_log) std::printf("  log| %s\n", l.c_str());
        }
    }

    // One attempt of the peer-to-peer way; the way's one answer.
    way_result_t attempt(uint16_t port, const char* host = "127.0.0.1", int policy = 0) {
        way_results_t results;
        {
            auto* way = bio_new_object<nat_connect_t>(1);
            way->connect(host, port, "", 0, "", 0, policy, k_sn, results.callback());
            way->release();
        }
        EXPECT_TRUE(results.wait_for(1, 5s));
        auto r = results.take();
        EXPECT_EQ(r.size(), 1u);
        if (r.empty()) return {-1, retained<socket_r>(), 0, 0, {}};
        EXPECT_EQ(r[0].ct, 2);
        EXPECT_EQ(r[0].need_login, 1);
        return r[0];
    }

    static uint32_t report_status(kx::sim::nat_server_t& server, size_t index = 0) {
        auto reports = server.records_of(0x8008);
        if (reports.size() <= index) return 0xFFFFFFFF;
        const auto* a = reports[index].msg.find(0xC00E);
        return a ? kx::sim::xstun::read_report(*a).status : 0xFFFFFFFE;
    }
};

struct win_case_t {
    const char* name;
    device_way_t way;
    int16_t delta;
    const char* winner;  // the log line of the path that won
};

TEST_F(nat2_way, PunchingWinsByConnectAcceptOrUpnpAndTheReportSaysSo) {
    const win_case_t cases[] = {
        {"device listens on its predicted port", device_way_t::listen, 0,
         "TRV SOCKET CONNECTED[0]"},
        {"device connects to the phone", device_way_t::connect, 0, "TRAV OK!!!"},
        {"device's UPnP-mapped address", device_way_t::upnp, 0, "UPNP SOCKET CONNECTED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lk(g_log_mx);
            g_log.clear();
        }
        kx::sim::nat_server_config_t cfg;
        cfg.start_delay_ms = 300;
        kx::sim::nat_server_t server(cfg);
        kx::sim::camera_config_t cam_cfg;
        cam_cfg.serial = k_sn;
        kx::sim::camera_sim_t cam(cam_cfg);
        auto pc = peer_cfg(c.way, c.delta);
        pc.on_connected = [&cam](int fd) { cam.adopt(fd); };
        kx::sim::device_peer_t device(server, pc);

        auto r = attempt(server.port());
        EXPECT_EQ(r.err, 0);
        ASSERT_TRUE(r.sock.get().valid());
        EXPECT_TRUE(logged(c.winner));
        EXPECT_TRUE(device.wait_connections(1, 2s));
        EXPECT_TRUE(eventually([&] { return cam.open_connections() == 1; }));
        // Prediction went to P, then P+2 from the same local port.
        auto predicts = server.records_of(0x8003);
        ASSERT_EQ(predicts.size(), 2u);
        EXPECT_EQ(predicts[0].port_index, 0);
        EXPECT_EQ(predicts[1].port_index, 1);
        EXPECT_EQ(predicts[0].from.port, predicts[1].from.port);
        // NOTIFY-CONTROLLED: the phone's predicted address, no UPnP mapping, policy 0 sent as 7.
        auto phone = device.last_phone();
        EXPECT_EQ(phone.predict.port, predicts[1].from.port);
        EXPECT_EQ(phone.upnp.ip, "0.0.0.0");
        EXPECT_EQ(phone.upnp.port, 0);
        EXPECT_EQ(phone.howconn.policy, 7);
        if (c.way == device_way_t::upnp) {
            EXPECT_EQ(device.upnp_serial(), k_sn);
        }
        ASSERT_TRUE(server.wait_for(0x8008, 1, 3s));
        EXPECT_EQ(report_status(server), 0u);
        r.sock.get().close_socket();
    }
}

// The NAT server's clock runs ahead of or behind the phone's: the phone reads its offset from the
// PREDICT answer's time value and waits for the agreed start on the server's clock, so its start
// delay stays within the scripted 300 ms (a reading off by twice the skew would wait 10 s or
// not at all).
TEST_F(nat2_way, TheStartDelayHoldsUnderClockSkew) {
    for (int64_t skew : {int64_t{5000}, int64_t{-5000}}) {
        SCOPED_TRACE(skew);
        {
            std::lock_guard<std::mutex> lk(g_log_mx);
            g_log.clear();
        }
        kx::sim::nat_server_config_t cfg;
        cfg.start_delay_ms = 300;
        cfg.clock_skew_ms = skew;
        kx::sim::nat_server_t server(cfg);
        kx::sim::camera_config_t cam_cfg;
        cam_cfg.serial = k_sn;
        kx::sim::camera_sim_t cam(cam_cfg);
        auto pc = peer_cfg(device_way_t::connect);
        pc.on_connected = [&cam](int fd) { cam.adopt(fd); };
        kx::sim::device_peer_t device(server, pc);

        auto r = attempt(server.port());
        EXPECT_EQ(r.err, 0);
        EXPECT_TRUE(logged("TRAV WILL BE START AFTER 0:"));
        ASSERT_TRUE(server.wait_for(0x8008, 1, 3s));
        if (r.sock.get().valid()) r.sock.get().close_socket();
    }
}

struct fail_case_t {
    const char* name;
    verdict_t verdict;
    register_on_t register_on;
    device_way_t way;
    uint32_t status;          // in the report: what ended it
    int64_t link_timeout_ms;  // the link's time-out in this case
};

// Each failure is told by the status its report gives. A refusal is answered at once: the link's
// time-out is put out of the answer's reach there, so that only the refusal can end the way.
TEST_F(nat2_way, FailuresAnswerTheTraversalErrorAndReportTheirStatus) {
    constexpr int64_t k_never_ms = 3600 * 1000;
    const fail_case_t cases[] = {
        {"0x8107", verdict_t::refuse, register_on_t::notify, device_way_t::listen, 2, k_never_ms},
        // No REGISTER-NATSERV response: the link's (scaled) time-out.
        {"no registration", verdict_t::silence, register_on_t::never, device_way_t::listen, 1, 400},
        // A CTRLLED-INFO for another serial is ignored: the time-out again.
        {"foreign transaction id", verdict_t::wrong_tsx, register_on_t::never, device_way_t::listen,
         1, 400},
        // The device is where nothing answers: the punching gives up.
        {"no path", verdict_t::ctrlled_info, register_on_t::notify, device_way_t::unreachable, 3,
         400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kx::timing().nat_link_timeout_ms = c.link_timeout_ms;
        kx::sim::nat_server_config_t cfg;
        cfg.verdict = c.verdict;
        cfg.register_on = c.register_on;
        cfg.start_delay_ms = 50;
        kx::sim::nat_server_t server(cfg);
        kx::sim::device_peer_t device(server, peer_cfg(c.way));
        auto r = attempt(server.port());
        EXPECT_EQ(r.err, kx_err_nat_failed);
        ASSERT_TRUE(server.wait_for(0x8008, 1, 3s));
        EXPECT_EQ(report_status(server), c.status);
        EXPECT_EQ(device.connections(), 0u);
    }
}

TEST_F(nat2_way, SetUpFailuresAnswerAtOnceWithoutAControlLink) {
    kx::sim::nat_server_t server(kx::sim::nat_server_config_t{});
    // A single-label host, a name that does not resolve, a port nobody listens on.
    for (const char* host : {"localhost", "no-such-host.invalid"}) {
        auto r = attempt(server.port(), host);
        EXPECT_EQ(r.err, kx_err_nat_failed) << host;
    }
    EXPECT_EQ(server.connections_accepted(), 0u);
    kx::sim::nat_server_t closed(kx::sim::nat_server_config_t{});
    uint16_t dead = closed.port();
    closed.stop();
    EXPECT_EQ(attempt(dead).err, kx_err_nat_failed);
}

// One module object runs one attempt: a second connect, made while the first runs, is refused
// (its callback never called) and the first still answers once; a way made again on the same
// module fails at once instead of staying silent.
TEST_F(nat2_way, ASecondConnectOnOneModuleObjectIsRefused) {
    kx::sim::nat_server_t server(kx::sim::nat_server_config_t{});
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> first, second;
    bas::callback<void(int, socket_r)> a([&](int err, socket_r) {
        std::lock_guard<std::mutex> lk(m);
        first.push_back(err);
        cv.notify_all();
    });
    bas::callback<void(int, socket_r)> b([&](int err, socket_r) {
        std::lock_guard<std::mutex> lk(m);
        second.push_back(err);
        cv.notify_all();
    });
    socket_r sock(bio_new);
    nat2_r nat(bio_new);
    ASSERT_TRUE(nat.valid());
    ASSERT_TRUE(nat.connect(sock, k_sn, "127.0.0.1", server.port(), "", 0, "", 0, 0, a.get()));
    EXPECT_FALSE(nat.connect(sock, k_sn, "127.0.0.1", server.port(), "", 0, "", 0, 0, b.get()));
    {
        std::unique_lock<std::mutex> lk(m);
        EXPECT_TRUE(cv.wait_for(lk, 5s, [&] { return !first.empty(); }));
    }
    nat.reset();
    EXPECT_TRUE(eventually([] { return nat2_live_count() == 0; }));
    std::lock_guard<std::mutex> lk(m);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(second.empty());
    sock.reset();
}

TEST_F(nat2_way, ThePunchingListenerTakesOnlyTheDeviceAddresses) {
    kx::sim::nat_server_config_t cfg;
    cfg.start_delay_ms = 50;
    kx::sim::nat_server_t server(cfg);
    // The device offers 127.0.0.1 and answers nowhere; a stranger on 127.0.0.2 dials in.
    kx::sim::device_peer_t device(server, peer_cfg(device_way_t::unreachable));
    std::atomic<bool> stranger_closed{false};
    std::thread stranger([&] {
        if (!eventually([&] { return device.last_phone().predict.port != 0; }, 3s)) return;
        uint16_t port = device.last_phone().predict.port;
        auto until = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < until) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7F000002);
            bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
                pollfd p{fd, POLLIN, 0};
                char c;
                stranger_closed = poll(&p, 1, 2000) == 1 && recv(fd, &c, 1, 0) <= 0;
                close(fd);
                return;
            }
            close(fd);
            std::this_thread::sleep_for(5ms);
        }
    });
    auto r = attempt(server.port());
    stranger.join();
    EXPECT_EQ(r.err, kx_err_nat_failed);
    EXPECT_TRUE(stranger_closed.load());
    EXPECT_TRUE(logged("is not the device's"));
}

TEST_F(nat2_way, KeepAliveTicksAfterTheDeviceAddressesGiveNoSecondResult) {
    // Registered early with a fast keep-alive: in the traversal's time the keep-alive would fire
    // on the closed control socket several times.
    kx::timing().nat_keepalive_first_ms = 10;
    kx::timing().nat_keepalive_ms = 10;
    kx::sim::nat_server_config_t cfg;
    cfg.register_on = register_on_t::predict;
    cfg.verdict_delay_ms = 100;
    cfg.start_delay_ms = 300;
    kx::sim::nat_server_t server(cfg);
    kx::sim::device_peer_t device(server, peer_cfg(device_way_t::listen));
    way_results_t results;
    {
        auto* way = bio_new_object<nat_connect_t>(1);
        way->connect("127.0.0.1", server.port(), "", 0, "", 0, 0, k_sn, results.callback());
        way->release();
    }
    ASSERT_TRUE(results.wait_for(1, 5s));
    std::this_thread::sleep_for(300ms);  // room for a wrong second answer or report
    auto r = results.take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].err, 0);
    ASSERT_TRUE(server.wait_for(0x8008, 1, 3s));
    EXPECT_EQ(server.records_of(0x8008).size(), 1u);
    EXPECT_EQ(report_status(server), 0u);
    EXPECT_GE(server.records_of(0x8002).size(), 1u);  // the keep-alive did run before
    r[0].sock.get().close_socket();
}

TEST_F(nat2_way, FiftyAttemptsLeaveNoThreadDescriptorOrPoolBehind) {
    kx::sim::nat_server_config_t cfg;
    cfg.start_delay_ms = 20;
    kx::sim::nat_server_t server(cfg);
    kx::sim::device_peer_t device(server, peer_cfg(device_way_t::listen));
    auto one = [&](size_t i) {
        auto r = attempt(server.port());
        EXPECT_EQ(r.err, 0);
        r.sock.get().close_socket();
        EXPECT_TRUE(server.wait_for(0x8008, i + 1, 3s));
    };
    one(0);  // the traversal client and its event thread come with the first attempt
    xstun_client* client = nat2_traversal_client();
    ASSERT_NE(client, nullptr);
    // The client's own pool, and the UPnP module's while it runs.
    const long idle = client->upnp_started ? 2 : 1;
    ASSERT_TRUE(eventually([&] { return client->factory->used_count.load() == idle; }));
    size_t threads = entries("/proc/self/task");
    const std::string names = thread_names();
    size_t fds = entries("/proc/self/fd");
    long pools = client->factory->used_count.load();
    for (size_t i = 1; i < 50; ++i) one(i);
    EXPECT_TRUE(eventually([&] { return client->factory->used_count.load() == pools; }));
    // The first attempt's punching thread may still be on its way out when the baseline is
    // taken, so the count may end below it, never above.
    EXPECT_TRUE(eventually([&] { return entries("/proc/self/task") <= threads; }))
        << "before:\n"
        << names << "after:\n"
        << thread_names();
    // The device and the camera hold their ends until the test ends; the phone's are closed.
    EXPECT_TRUE(eventually([&] { return entries("/proc/self/fd") <= fds + 50; }));
    nat2_shutdown();
}

// Behind a UPnP gateway (in a namespace of its own): the traversal client maps a port, the next
// NOTIFY-CONTROLLED carries the mapped address, an incoming connection on the mapped port that
// no attempt owns is closed, and stopping the client deletes the mapping and leaves no thread.
class nat2_upnp : public nat2_way {
protected:
    void SetUp() override {
        nat2_way::SetUp();
        if (!private_network_) GTEST_SKIP() << why_shared_;
        upnp_settings().search_interface.clear();  // this namespace's gateway is the only one
        kx::timing().upnp_discover_wait_ms = 300;
        kx::timing().upnp_failed_pass_wait_ms = 100;
        kx::timing().upnp_check_interval_ms = 50;
        kx::timing().upnp_discover_backoff_first_ms = 20;
        kx::timing().upnp_read_sn_wait_ms = 300;
    }
};

TEST_F(nat2_upnp, NotifyCarriesTheMappedAddressAndStopLeavesNoThread) {
    {
        kx::sim::upnp_gateway_sim_t gw;
        kx::sim::nat_server_config_t cfg;
        cfg.start_delay_ms = 20;
        kx::sim::nat_server_t server(cfg);
        kx::sim::device_peer_t device(server, peer_cfg(device_way_t::listen));

        auto first = attempt(server.port());  // starts the traversal client and its UPnP module
        EXPECT_EQ(first.err, 0);
        first.sock.get().close_socket();
        ASSERT_TRUE(gw.wait_for([&] { return gw.mappings().size() == 1; }, 5s));
        const auto [external_port, mapping] = *gw.mappings().begin();
        // A lambda names a copy: clang 14 does not capture structured bindings.
        ASSERT_TRUE(eventually([&, external_port = external_port] {
            char address[46];
            pj_uint16_t port = 0;
            upnp_get_extern_addr(address, &port);
            return std::to_string(port) == external_port;
        }));

        auto second = attempt(server.port());
        EXPECT_EQ(second.err, 0);
        second.sock.get().close_socket();
        auto phone = device.last_phone();
        EXPECT_EQ(phone.upnp.ip, "203.0.113.7");
        EXPECT_EQ(std::to_string(phone.upnp.port), external_port);

        // A device calling the mapped port with no attempt waiting: handed on as status 7 and
        // closed, since nobody owns it.
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(std::stoi(mapping.internal_port)));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
        ASSERT_EQ(::send(s, k_sn, std::strlen(k_sn), MSG_NOSIGNAL),
                  static_cast<ssize_t>(std::strlen(k_sn)));
        pollfd p{s, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 3000), 1);
        char c;
        EXPECT_EQ(::recv(s, &c, 1, 0), 0);  // the phone's end was closed
        ::close(s);
        ASSERT_TRUE(server.wait_for(0x8008, 2, 3s));

        const std::string running = thread_names();
        EXPECT_NE(running.find("event_thread"), std::string::npos) << running;
        EXPECT_NE(running.find("upnp_proc"), std::string::npos) << running;
        nat2_shutdown();
        EXPECT_TRUE(gw.mappings().empty());
        char address[46];
        pj_uint16_t port = 1;
        upnp_get_extern_addr(address, &port);
        EXPECT_EQ(port, 0);
    }
    // The runtime's I/O pool, started by the first won connection, stays for the process; the
    // traversal's own threads are gone.
    EXPECT_TRUE(eventually([] {
        const std::string names = thread_names();
        return names.find("event_thread") == std::string::npos &&
               names.find("upnp_proc") == std::string::npos &&
               names.find("upnp_read_sn") == std::string::npos;
    })) << thread_names();
}

}  // namespace
