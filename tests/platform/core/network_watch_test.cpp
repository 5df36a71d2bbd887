// The network watch against the kernel's routing socket, in a network namespace of the test's
// own: a link brought up, an address given, a link brought up again after it went down, and an
// address given again after it was taken, each tell that the network came back; what the kernel
// says again of a link up all along (its packet size changed, its state told late) or of an address
// given before (its lifetimes renewed), and a link going down, tell nothing. A program of its own:
// the case moves the whole process into the namespace.
#include "platform/network_watch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtTest/QTest>
#include <cstdlib>
#include <string>

#include "netns.h"

namespace {

// Fixed commands (no outside input); true when they succeeded.
bool run(const char* commands) {
    return std::system(commands) == 0;
}

// Lets the watch read what the kernel said (it writes to the socket before a command returns, and
// a link's carrier as soon as it is settled).
void readWhatWasSaid() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace

TEST(NetworkWatch, OnlyALinkOrAnAddressNotUpBeforeIsTheNetworkComingBack) {
    std::string why;
    if (!kx::test::enter_private_network(why)) GTEST_SKIP() << why;
    platform::NetworkWatch watch;
    ASSERT_TRUE(watch.watching());
    int told = 0;
    QObject::connect(&watch, &platform::NetworkWatch::cameUp, [&] { ++told; });
    struct Step {
        const char* what;
        const char* commands;
        // True once what the kernel says of the step's links later (their carrier) was said.
        const char* settled;
        bool tells;
    };
    // Two ends of one link, as a phone's network is to what it reaches; no addresses of their
    // own.
    const char* const bothUp =
        "ip -o link show kxwatch0 | grep -q 'state UP' && "
        "ip -o link show kxwatch1 | grep -q 'state UP'";
    const Step steps[] = {
        {"a link brought up",
         "ip link add kxwatch0 type veth peer name kxwatch1 && "
         "ip link set kxwatch0 addrgenmode none && ip link set kxwatch1 addrgenmode none && "
         "ip link set kxwatch1 up && ip link set kxwatch0 up",
         bothUp, true},
        {"its packet size changed", "ip link set kxwatch0 mtu 1400", bothUp, false},
        {"its packet size changed again", "ip link set kxwatch0 mtu 1300", bothUp, false},
        {"an address given",
         "ip addr add 10.77.0.1/24 dev kxwatch0 valid_lft 600 preferred_lft 600", "true", true},
        {"its lifetimes renewed",
         "ip addr change 10.77.0.1/24 dev kxwatch0 valid_lft 500 preferred_lft 500", "true", false},
        {"its lifetimes renewed again",
         "ip addr change 10.77.0.1/24 dev kxwatch0 valid_lft 400 preferred_lft 400", "true", false},
        {"the link down", "ip link set kxwatch0 down",
         "! ip -o link show kxwatch1 | grep -q 'state UP'", false},
        {"the link up again", "ip link set kxwatch0 up", bothUp, true},
        {"the address taken", "ip addr del 10.77.0.1/24 dev kxwatch0", "true", false},
        {"the address given again", "ip addr add 10.77.0.1/24 dev kxwatch0", "true", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = told;
        ASSERT_TRUE(run(step.commands));
        ASSERT_TRUE(QTest::qWaitFor([&] { return run(step.settled); }, 10000));
        readWhatWasSaid();
        if (step.tells)
            EXPECT_TRUE(QTest::qWaitFor([&] { return told > before; }, 10000));
        else
            EXPECT_EQ(told, before);
    }
}
