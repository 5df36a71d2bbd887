// The simulated NAT server pair and the camera behind a NAT, driven by a raw phone that speaks
// the records with the simulators' own writer.
#include "sim/nat_sim.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "raw_client.h"
#include "sim/camera_sim.h"
#include "sim/device_peer.h"
#include "sim/login.h"

namespace kx::sim::test {
namespace {

using namespace std::chrono_literals;
// Used for both the phone's records and the simulated device, so the server can match them.
// Answers are checked against tsx_id() of this same string.
constexpr const char* k_sn = "KXNAT0000001";

// A blocking TCP socket of the test, optionally bound to a local port with port reuse.
struct phone_socket_t {
    int fd = -1;
    // Port 0 lets the kernel choose a free port. Binding at once, before any connect, makes
    // local_port() meaningful early, and both reuse options have to be set before bind() so that a
    // later socket can take the same port again.
    explicit phone_socket_t(uint16_t local_port = 0) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
        sockaddr_in at = loopback(local_port);
        bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at));
    }
    ~phone_socket_t() {
        if (fd >= 0) close(fd);
    }
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return at;
    }
    bool connect_to(uint16_t port) {
        sockaddr_in at = loopback(port);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0;
    }
    // Asks the kernel, since a socket made with port 0 learns its real port only from bind().
    uint16_t local_port() const {
        sockaddr_in at{};
        socklen_t n = sizeof(at);
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &n);
        return ntohs(at.sin_port);
    }
    bool send_record(const xstun::record_t& r) {
        // A record counts as sent only when one send() takes all of it. MSG_NOSIGNAL turns a
        // connection closed by the server into a false result instead of a SIGPIPE that would end
        // the test program.
        return ::send(fd, r.data(), r.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(r.size());
    }
    // The next whole record, however the server splits it; nullopt on time-out or close.
    std::optional<xstun::message_t> read_record(std::chrono::milliseconds limit = 2000ms) {
        xstun::record_t r{};
        size_t have = 0;
        // The deadline is set once for the whole record: if the first part takes 1500 ms of a 2000
        // ms limit, 500 ms are left for the rest.
        auto until = std::chrono::steady_clock::now() + limit;
        while (have < r.size()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            // The remaining time is checked before poll() is called, because poll() takes a
            // negative time-out as no limit at all.
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            // Asks only for the bytes still lacking, so the start of a following record sent in
            // the same segment stays in the socket for the next call.
            ssize_t n = ::recv(fd, r.data() + have, r.size() - have, 0);
            if (n <= 0) return std::nullopt;
            have += static_cast<size_t>(n);
        }
        return xstun::parse(r.data());
    }
};

// Settings of the camera behind the NAT. The sink, when given, receives the descriptor of a
// connection the device has made or accepted.
device_peer_config_t peer_cfg(device_way_t way = device_way_t::listen, int16_t delta = 0,
                              std::function<void(int)> sink = {}) {
    device_peer_config_t c;
    c.sn = k_sn;
    c.way = way;
    c.predict_delta = delta;
    c.on_connected = std::move(sink);
    return c;
}

// Uses the system clock and not the steady one, because the result is compared with wall-clock
// times carried in the records.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Splits the time into seconds and milliseconds, so 5250 becomes 5 and 250. The second pair is
// sent as 0 and is the server's to fill in the answer.
xstun::record_t predict_request(int64_t at_ms) {
    return xstun::make(
        0x8003, xstun::tsx_id(k_sn),
        {xstun::text_attr(0xC004, k_sn), xstun::time_attr(at_ms / 1000, at_ms % 1000, 0, 0)});
}

xstun::record_t notify(const xstun::address_t& predict, const xstun::address_t& upnp = {}) {
    xstun::address_t local{"127.0.0.1", predict.port};
    return xstun::make(
        0x8004, xstun::tsx_id(k_sn),
        {xstun::text_attr(0xC004, k_sn), xstun::address_attr(0xC000, local),
         xstun::address_attr(0xC001, predict), xstun::address_attr(0xC008, {"0.0.0.0", 9768}),
         xstun::address_attr(0xC002, {"127.0.0.1", 9768}), xstun::address_attr(0xC003, upnp),
         xstun::howconn_attr({})});
}

TEST(NatServer, PredictAnswersTheObservedSourceOnBothPortsFromOneLocalPort) {
    nat_server_config_t cfg;
    // The server reports the source port plus this offset on its second port only. With local port
    // 50000 the phone is told 50000 in the first round and 50001 in the second.
    cfg.mapped_offset[1] = 1;  // a NAT that allocates sequential ports
    nat_server_t server(cfg);
    uint16_t local = 0;
    for (int i = 0; i < 2; ++i) {
        // The first round binds port 0 and stores the port it got; the second binds that same
        // port, which is free because the first socket is closed at the end of its round.
        phone_socket_t phone(local);
        // The second port of the pair lies two above the first.
        ASSERT_TRUE(phone.connect_to(static_cast<uint16_t>(server.port() + 2 * i)));
        local = phone.local_port();
        int64_t sent = now_ms() - 5000;  // the phone's clock is 5 s behind
        // Taken just before the request, as answered is taken just after the reply: the server's
        // own clock value has to fall between the two.
        const int64_t asked = now_ms();
        ASSERT_TRUE(phone.send_record(predict_request(sent)));
        auto answer = phone.read_record();
        const int64_t answered = now_ms();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->type, 0x8103);
        EXPECT_EQ(answer->tsx, xstun::tsx_id(k_sn));
        ASSERT_NE(answer->find(0x0001), nullptr);
        auto mapped = xstun::read_address(*answer->find(0x0001));
        EXPECT_EQ(mapped.ip, "127.0.0.1");
        EXPECT_EQ(mapped.port, local + i);
        ASSERT_NE(answer->find(0xC007), nullptr);
        // First time: the phone's, echoed; second: the server's clock, read while it answered.
        EXPECT_EQ(xstun::read_first_time_ms(*answer->find(0xC007)), sent);
        EXPECT_GE(xstun::read_second_time_ms(*answer->find(0xC007)), asked);
        EXPECT_LE(xstun::read_second_time_ms(*answer->find(0xC007)), answered);
    }
    auto predicts = server.records_of(0x8003);
    ASSERT_EQ(predicts.size(), 2u);
    EXPECT_EQ(predicts[0].port_index, 0);
    EXPECT_EQ(predicts[1].port_index, 1);
    // Both requests came from one local port, so the difference in the mapped ports is the
    // configured offset alone.
    EXPECT_EQ(predicts[0].from.port, predicts[1].from.port);
}

// With the server's clock ahead of (or behind) the phone's, the offset the phone reads from the
// answer (first time minus second) is the phone's clock minus the server's: the skew, negated.
TEST(NatServer, PredictTimeValueGivesThePhoneItsOffsetUnderClockSkew) {
    for (int64_t skew : {int64_t{7000}, int64_t{-7000}}) {
        SCOPED_TRACE(skew);
        nat_server_config_t cfg;
        cfg.clock_skew_ms = skew;
        nat_server_t server(cfg);
        phone_socket_t phone(0);
        ASSERT_TRUE(phone.connect_to(server.port()));
        const int64_t sent = now_ms();
        ASSERT_TRUE(phone.send_record(predict_request(sent)));
        auto answer = phone.read_record();
        ASSERT_TRUE(answer);
        const xstun::attr_t* t = answer->find(0xC007);
        ASSERT_NE(t, nullptr);
        // With a skew of 7000 and a request sent at time T, the answer holds T and about T + 7000,
        // which gives an offset of about -7000.
        const int64_t offset = xstun::read_first_time_ms(*t) - xstun::read_second_time_ms(*t);
        // The 2 s margin covers the time the request needs to reach the server. It is small enough
        // that an offset with the wrong sign, 14 s away, still fails.
        EXPECT_NEAR(offset, -skew, 2000);
    }
}

TEST(NatServer, NotifyGetsTheDeviceAddressesAndAStartTimeAhead) {
    nat_server_t server(nat_server_config_t{});
    // The device has to exist before the phone's NOTIFY, as the answer carries its addresses. It
    // is declared after the server it refers to and is therefore destroyed first.
    device_peer_t camera(server, peer_cfg(device_way_t::listen, 1));
    phone_socket_t phone;
    ASSERT_TRUE(phone.connect_to(server.port()));
    const int64_t asked = now_ms();
    // Nothing listens on 40000 or 41000: a listening device does not connect out, and the two
    // ports only serve to tell the addresses apart later.
    ASSERT_TRUE(phone.send_record(notify({"127.0.0.1", 40000}, {"127.0.0.1", 41000})));
    auto reg = phone.read_record();
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->type, 0x8101);
    auto info = phone.read_record();
    const int64_t answered = now_ms();
    ASSERT_TRUE(info);
    ASSERT_EQ(info->type, 0x8105);
    EXPECT_EQ(info->tsx, xstun::tsx_id(k_sn));
    ASSERT_NE(info->find(0xC004), nullptr);
    EXPECT_EQ(xstun::read_text(*info->find(0xC004)), k_sn);
    ASSERT_NE(info->find(0xC005), nullptr);
    auto how = xstun::read_howconn(*info->find(0xC005));
    EXPECT_EQ(how.predict_delta, 1);
    // Widened before the multiplication, since the seconds since 1970 times 1000 do not fit in 32
    // bits.
    int64_t start = int64_t{how.start_sec} * 1000 + how.start_ms;
    // The start lies the server's delay (300 ms) after its clock read while it answered.
    EXPECT_GE(start, asked + 300);
    EXPECT_LE(start, answered + 300);
    // The phone's addresses reached the device.
    EXPECT_EQ(camera.last_phone().predict.port, 40000);
    EXPECT_EQ(camera.last_phone().upnp.port, 41000);
    // A listening device: its predicted address takes a connection.
    auto predict = xstun::read_address(*info->find(0xC001));
    phone_socket_t punch;
    EXPECT_TRUE(punch.connect_to(predict.port));
    EXPECT_TRUE(camera.wait_connections(1, 2s));
}

// A row of the table below: how the server is set up and what a phone then reads.
struct verdict_case_t {
    verdict_t verdict;
    register_on_t register_on;
    std::vector<uint16_t> expected;  // record types after NOTIFY-CONTROLLED
};

TEST(NatServer, ScriptedVerdictsAndRegistrationMoments) {
    // Registration at NOTIFY puts 0x8101 in front of the verdict's own record. With
    // register_on_t::predict it does not appear, because this phone sends no predict request. No
    // device peer takes part, so the replies come from the server's script alone.
    const verdict_case_t cases[] = {
        {verdict_t::refuse, register_on_t::notify, {0x8101, 0x8107}},
        {verdict_t::refuse, register_on_t::never, {0x8107}},
        {verdict_t::silence, register_on_t::notify, {0x8101}},
        {verdict_t::silence, register_on_t::never, {}},
        {verdict_t::wrong_tsx, register_on_t::never, {0x8105}},
        {verdict_t::ctrlled_info, register_on_t::predict, {0x8105}},
    };
    for (const auto& c : cases) {
        nat_server_config_t cfg;
        cfg.verdict = c.verdict;
        cfg.register_on = c.register_on;
        // Each case gets its own server, so no registration carries over from the case before.
        nat_server_t server(cfg);
        phone_socket_t phone;
        ASSERT_TRUE(phone.connect_to(server.port()));
        ASSERT_TRUE(phone.send_record(notify({"127.0.0.1", 40000})));
        for (uint16_t type : c.expected) {
            auto r = phone.read_record();
            ASSERT_TRUE(r) << type;
            EXPECT_EQ(r->type, type);
            // Only the 0x8105 of the wrong_tsx case has to carry a foreign id; the other records
            // keep the id derived from the serial.
            bool foreign = c.verdict == verdict_t::wrong_tsx && type == 0x8105;
            EXPECT_EQ(r->tsx == xstun::tsx_id(k_sn), !foreign);
        }
        // Nothing may follow the expected records. For silence with never, this is the only check
        // on what the phone receives.
        EXPECT_FALSE(phone.read_record(100ms));
    }
}

TEST(NatServer, RecordsSplitOrMergedStillArriveWhole) {
    for (bool split : {true, false}) {
        nat_server_config_t cfg;
        cfg.split_records = split;
        // Exactly one of the two options is on in each round: pieces of a record first, then
        // records joined together.
        cfg.merge_records = !split;
        nat_server_t server(cfg);
        device_peer_t camera(server, peer_cfg());
        phone_socket_t phone;
        ASSERT_TRUE(phone.connect_to(server.port()));
        ASSERT_TRUE(phone.send_record(notify({"127.0.0.1", 40000})));
        // The reader copes with both: it collects pieces until a record is full, and takes no more
        // than one record from joined ones.
        auto reg = phone.read_record();
        auto info = phone.read_record();
        ASSERT_TRUE(reg && info);
        EXPECT_EQ(reg->type, 0x8101);
        EXPECT_EQ(info->type, 0x8105);
    }
}

TEST(NatServer, PingIsAnsweredAndReportIsKeptThenClosed) {
    nat_server_t server(nat_server_config_t{});
    {
        // The ping has its own connection, closed with this block, so the close expected further
        // down concerns the report's connection only.
        phone_socket_t phone;
        ASSERT_TRUE(phone.connect_to(server.port()));
        ASSERT_TRUE(phone.send_record(
            xstun::make(0x8002, xstun::tsx_id(k_sn), {xstun::text_attr(0xC004, k_sn)})));
        auto pong = phone.read_record();
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->type, 0x8102);
    }
    phone_socket_t phone;
    ASSERT_TRUE(phone.connect_to(server.port()));
    xstun::attr_t result{};
    result.type = 0xC00E;
    // The -2 travels as an unsigned word, 0xFFFFFFFE, and has to come back as a signed -2. The
    // last three words return as own_delta, peer_delta and elapsed_ms.
    const uint32_t words[5] = {1, 1, static_cast<uint32_t>(-2), 3, 1234};
    std::memcpy(result.value.data(), words, sizeof(words));  // little-endian host
    ASSERT_TRUE(phone.send_record(
        xstun::make(0x8008, xstun::tsx_id(k_sn),
                    {xstun::text_attr(0xC00B, "127.0.0.1"), xstun::text_attr(0xC00A, "127.0.0.1"),
                     xstun::text_attr(0xC004, k_sn), result})));
    // A report gets no reply to wait for, so the test waits for the server to have kept it before
    // looking at the connection and the record.
    ASSERT_TRUE(server.wait_for(0x8008, 1, 2s));
    EXPECT_FALSE(phone.read_record(1000ms));  // closed by the server
    auto report = server.records_of(0x8008).at(0);
    ASSERT_NE(report.msg.find(0xC00E), nullptr);
    auto r = xstun::read_report(*report.msg.find(0xC00E));
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.own_delta, -2);
    EXPECT_EQ(r.peer_delta, 3);
    EXPECT_EQ(r.elapsed_ms, 1234u);
}

TEST(DevicePeer, ConnectsToThePhonePredictedAddressFromTheStartTime) {
    nat_server_config_t cfg;
    cfg.start_delay_ms = 200;
    nat_server_t server(cfg);
    device_peer_t camera(server, peer_cfg(device_way_t::connect));
    // The phone's listener comes up late: the device keeps trying.
    phone_socket_t listener;
    // The socket is bound but not yet listening, so the port number is known and can be offered
    // while connections to it are still refused.
    uint16_t phone_port = listener.local_port();
    phone_socket_t control;
    ASSERT_TRUE(control.connect_to(server.port()));
    ASSERT_TRUE(control.send_record(notify({"127.0.0.1", phone_port})));
    // The first record is the registration answer; the addresses come in the second.
    ASSERT_TRUE(control.read_record());
    auto info = control.read_record();
    ASSERT_TRUE(info);
    auto device_port = xstun::read_address(*info->find(0xC001)).port;
    // Longer than the 200 ms start delay, so the device has begun to connect before the listener
    // opens.
    std::this_thread::sleep_for(300ms);  // the device's first connects are refused
    ASSERT_EQ(listen(listener.fd, 4), 0);
    pollfd p{listener.fd, POLLIN, 0};
    // The device tries for five seconds from its start: a wait beyond that bounds a hang only.
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    sockaddr_in from{};
    socklen_t n = sizeof(from);
    int fd = accept(listener.fd, reinterpret_cast<sockaddr*>(&from), &n);
    ASSERT_GE(fd, 0);
    // The source port has to be the one announced to the phone, as a NAT lets the two sides meet
    // only on the ports they told each other.
    EXPECT_EQ(ntohs(from.sin_port), device_port);  // from the port it offered
    close(fd);
    EXPECT_TRUE(camera.wait_connections(1, 2s));
}

TEST(DevicePeer, UpnpPathReadsTheSerialFieldThenTheCameraAnswersTheLogin) {
    camera_config_t cam_cfg;
    cam_cfg.serial = k_sn;
    camera_sim_t cam(cam_cfg);
    nat_server_t server(nat_server_config_t{});
    // The sink hands the device's connection to the camera simulator, which then answers the
    // login. It captures cam by reference, so cam is declared first and outlives the peer.
    device_peer_t camera(server,
                         peer_cfg(device_way_t::upnp, 0, [&cam](int fd) { cam.adopt(fd); }));
    phone_socket_t control;
    ASSERT_TRUE(control.connect_to(server.port()));
    ASSERT_TRUE(control.send_record(notify({"127.0.0.1", 40000})));
    ASSERT_TRUE(control.read_record());
    auto info = control.read_record();
    ASSERT_TRUE(info);
    auto upnp = xstun::read_address(*info->find(0xC003));
    auto predict = xstun::read_address(*info->find(0xC001));
    EXPECT_NE(upnp.port, 0);
    phone_socket_t dead;
    EXPECT_FALSE(dead.connect_to(predict.port));  // the predicted port leads nowhere

    raw_client_t client(upnp.port);
    // The serial goes out as a fixed field of 32 bytes filled up with zeros: 12 characters and 20
    // zero bytes.
    std::string field(32, '\0');
    std::memcpy(field.data(), k_sn, std::strlen(k_sn));
    // Has to come before the login on the same connection, because the device side reads this
    // field first and the camera would otherwise get shifted bytes.
    ASSERT_TRUE(client.write(field));
    auto answer = client.login(std::string(default_login_salt), k_sn, k_sn);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.status, 0u);
    EXPECT_EQ(camera.upnp_serial(), k_sn);
    // The login's connection is the one the camera took over, and it is still open while client is
    // alive.
    EXPECT_EQ(cam.open_connections(), 1u);
}

}  // namespace
}  // namespace kx::sim::test
