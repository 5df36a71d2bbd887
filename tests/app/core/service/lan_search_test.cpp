// The device gateway's search of the local network against the simulated LAN camera, in a
// network namespace of the test's own (the camera's ports are fixed): a network the device side
// cannot see gives its code and no search; a running search announces every answer as a signal
// on the GUI thread, with the camera's serial number, address, port and name; a stopped search
// sends nothing more.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QList>
#include <QTest>
#include <QThread>

#include "connect/local_net_info.h"
#include "core/device_gateway.h"
#include "core/device_gateway_lan_search.h"
#include "netns.h"
#include "runtime/timing.h"
#include "sim/lan_sim.h"

using kx::app::KXLanDevice;
using kx::app::KXLanSearch;

namespace {

// Puts the process's search settings and timing back on every way out of the test.
class LanSearchSettingsScope {
public:
    LanSearchSettingsScope() : settings_(kx::lan_search_settings()), timing_(kx::timing()) {}
    ~LanSearchSettingsScope() {
        kx::lan_search_settings() = settings_;
        kx::timing() = timing_;
    }
    LanSearchSettingsScope(const LanSearchSettingsScope&) = delete;
    LanSearchSettingsScope& operator=(const LanSearchSettingsScope&) = delete;

private:
    kx::lan_search_settings_t settings_;
    kx::timing_t timing_;
};

}  // namespace

TEST(LanSearchGateway, AnswersArriveAsSignalsOnTheGuiThread) {
    std::string why;
    if (!kx::test::enter_private_network(why)) GTEST_SKIP() << why;
    LanSearchSettingsScope scope;
    kx::app::KXDeviceGateway gateway;
    gateway.start();

    kx::lan_search_settings().interface_name = "kx-no-such-if";
    {
        KXLanSearch search;
        EXPECT_EQ(search.start(), 0x40B0000D);
        EXPECT_FALSE(search.isRunning());
        EXPECT_EQ(search.send(), -1);
    }

    kx::lan_search_settings().interface_name.clear();
    kx::lan_search_settings().fixed_net_info =
        kx::make_local_net_info("127.0.0.1", "255.0.0.0", "127.0.0.1");
    kx::timing().lan_search_resend_ms = 60000;  // one round per send
    kx::sim::lan_sim_t sim;

    KXLanSearch search;
    QList<KXLanDevice> found;
    bool onGuiThread = true;
    QObject::connect(&search, &KXLanSearch::deviceFound, [&](const KXLanDevice& device) {
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
        found << device;
    });
    ASSERT_EQ(search.start(), 0);
    EXPECT_TRUE(search.isRunning());
    EXPECT_EQ(search.start(), 0) << "a running search is left as it is";
    EXPECT_EQ(search.send(), 0);
    // One answer by broadcast, one by multicast.
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.size() >= 2; }, 5000));
    EXPECT_TRUE(onGuiThread);
    for (const KXLanDevice& device : found) {
        EXPECT_EQ(device.sn, QStringLiteral("KX1234567890"));
        EXPECT_EQ(device.ip, QStringLiteral("192.168.1.64"));
        EXPECT_EQ(device.port, 80);
        EXPECT_EQ(device.name, QStringLiteral("Store Camera"));
        EXPECT_EQ(device.texts().mid(0, 3),
                  (QStringList{QStringLiteral("KX1234567890"), QStringLiteral("192.168.1.64"),
                               QStringLiteral("80")}));
    }

    search.stop();
    EXPECT_FALSE(search.isRunning());
    EXPECT_EQ(search.send(), -1);
    search.stop();  // harmless
    gateway.stop();
}
