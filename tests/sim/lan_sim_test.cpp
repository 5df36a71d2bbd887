// The simulated LAN camera on its own: raw requests in, answers out, in a test namespace.
#include "sim/lan_sim.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "netns.h"

namespace {

using namespace std::chrono_literals;

// A UDP socket bound to address:port (optionally joined to a group); closed at the end.
struct udp_t {
    int fd = -1;
    // Failures are reported with EXPECT because gtest's ASSERT macros return from the function,
    // which a constructor does not allow. The test is then marked failed but goes on.
    udp_t(const char* address, unsigned short port, const char* group = nullptr) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        // Has to be set before bind(): it lets this socket share a UDP port with another one on
        // the host that also sets it.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // Without this option the kernel refuses a sendto() to a broadcast address such as
        // 127.255.255.255.
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        inet_pton(AF_INET, address, &at.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
        if (group) {
            // The interface field stays zero, which leaves the choice of the interface to the
            // kernel.
            ip_mreq m{};
            inet_pton(AF_INET, group, &m.imr_multiaddr);
            EXPECT_EQ(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)), 0);
        }
    }
    ~udp_t() { close(fd); }
    void send(const char* address, unsigned short port, const std::string& text) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, address, &to.sin_addr);
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    // One datagram within 5 s; empty when none came.
    std::string receive() const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return {};
        // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut off.
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
};

const std::string k_search =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Message><Order>DevConfig</Order></Message>";

TEST(LanSim, AnswersBroadcastByUnicastAndMulticastToTheAnswerGroup) {
    std::string why;
    // Comes before any socket is made, since a socket stays in the network namespace it was
    // created in. Where no private network can be set up, the test is skipped and not failed.
    if (!kx::test::enter_private_network(why)) GTEST_SKIP() << why;
    kx::sim::lan_sim_t sim;
    // Bound to the unicast address, so on Linux the phone does not get its own broadcast back and
    // the first datagram it reads is the answer.
    udp_t phone("127.0.0.1", 21000);
    phone.send("127.255.255.255", 21000, k_search);
    const std::string answer = phone.receive();
    EXPECT_NE(answer.find("<SN>KX1234567890</SN>"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<Url>http://192.168.1.64:80/</Url>"), std::string::npos);

    // The listener has to join the answer group before the search goes out, because a datagram
    // sent to a group without members is lost.
    udp_t listener("0.0.0.0", 22001, "239.255.244.245");
    udp_t sender("127.0.0.1", 22000);
    sender.send("239.255.244.244", 22000, k_search);
    EXPECT_EQ(listener.receive(), kx::sim::lan_sim_t::device_answer({}, 0));

    // The broadcast search was answered before the multicast one was sent, so the order of the two
    // recorded requests is fixed.
    ASSERT_TRUE(sim.wait_requests(2, 5s));
    auto requests = sim.requests();
    EXPECT_FALSE(requests[0].multicast);
    EXPECT_TRUE(requests[1].multicast);
    EXPECT_EQ(requests[1].text, k_search);
}

TEST(LanSim, ConfigRequestsAreRecordedAndNotAnswered) {
    std::string why;
    if (!kx::test::enter_private_network(why)) GTEST_SKIP() << why;
    kx::sim::lan_sim_config_t cfg;
    cfg.multicast = false;
    kx::sim::lan_sim_t sim(cfg);
    udp_t phone("127.0.0.1", 21000);
    phone.send("127.255.255.255", 21000, "<Message><Order>SetConfig</Order></Message>");
    // The search goes out second on purpose. An answer to SetConfig would be queued first, and the
    // single receive() below would return it in place of the DevConfig answer.
    phone.send("127.255.255.255", 21000, k_search);
    // Waiting for two requests shows that the unanswered one is recorded too.
    ASSERT_TRUE(sim.wait_requests(2, 5s));
    const std::string answer = phone.receive();  // the search's answer is the only one
    EXPECT_NE(answer.find("<Order>DevConfig</Order>"), std::string::npos);
}

}  // namespace
