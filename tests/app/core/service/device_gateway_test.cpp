// The device gateway against a simulated camera on loopback: a login, the device's description
// and a logout on the gateway's queue with the answers as signals on the main thread; the device
// side's log lines in the app's log; a gateway that goes away while a call runs.
#include "core/device_gateway.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <mutex>

#include "sim/camera_sim.h"

using namespace kx::app;

namespace {

kx::sim::camera_config_t camera() {
    kx::sim::camera_config_t cfg;
    cfg.serial = "KXGATE000001";
    cfg.secret = "guest";
    cfg.device.dev_name = "Front door";
    kx::sim::channel_info_t entrance;
    entrance.name = "Entrance";
    kx::sim::channel_info_t till;
    till.name = "Till";
    cfg.device.channels = {entrance, till};
    return cfg;
}

KXDeviceLogin loginOf(const kx::sim::camera_sim_t& cam) {
    KXDeviceLogin login;
    login.sn = QString::fromStdString(cam.config().serial);
    login.uri = QStringLiteral("tcp://127.0.0.1:%1").arg(cam.port());
    return login;
}

// The lines that reach Qt's message handler under "kx.device".
std::mutex linesLock;
QStringList deviceLines;
QtMessageHandler previousHandler = nullptr;
void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category && QByteArray(context.category) == "kx.device") {
        std::lock_guard guard(linesLock);
        deviceLines << text;
    }
    if (previousHandler) previousHandler(type, context, text);
}

}  // namespace

TEST(DeviceGateway, LogsInDescribesTheDeviceAndLogsOut) {
    kx::sim::camera_sim_t cam(camera());
    KXDeviceGateway gateway;
    gateway.start();
    EXPECT_TRUE(gateway.isStarted());
    KXDeviceSession session = 0;
    int code = -99;
    quint64 answered = 0;
    QObject::connect(&gateway, &KXDeviceGateway::loginFinished,
                     [&](quint64 request, KXDeviceSession s, int c) {
                         EXPECT_EQ(QThread::currentThread(), qApp->thread());
                         answered = request;
                         session = s;
                         code = c;
                     });
    const quint64 request = gateway.login(loginOf(cam));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered != 0; }, 30000));
    EXPECT_EQ(answered, request);
    ASSERT_EQ(code, 0);
    ASSERT_NE(session, KXDeviceSession(0));

    KXDeviceDescription description;
    int infoCode = -99;
    QObject::connect(&gateway, &KXDeviceGateway::deviceInfoFinished,
                     [&](quint64, const KXDeviceDescription& d, int c) {
                         description = d;
                         infoCode = c;
                     });
    gateway.deviceInfo(session);
    ASSERT_TRUE(QTest::qWaitFor([&] { return infoCode != -99; }, 30000));
    ASSERT_EQ(infoCode, 0);
    EXPECT_EQ(description.name, "Front door");
    ASSERT_EQ(description.channels.size(), 2);
    EXPECT_EQ(description.channels[1].name, "Till");
    gateway.logout(session);
    gateway.stop();
    EXPECT_FALSE(gateway.isStarted());
}

TEST(DeviceGateway, RefusedLoginIsACode) {
    KXDeviceGateway gateway;
    gateway.start();
    int code = 0;
    KXDeviceSession session = 1;
    QObject::connect(&gateway, &KXDeviceGateway::loginFinished,
                     [&](quint64, KXDeviceSession s, int c) {
                         code = c;
                         session = s;
                     });
    KXDeviceLogin bad;
    bad.sn = QStringLiteral("KX0001");
    bad.uri = QStringLiteral("not an address");
    gateway.login(bad);
    ASSERT_TRUE(QTest::qWaitFor([&] { return code != 0; }, 30000));
    EXPECT_EQ(code, 0x1000003);
    EXPECT_EQ(session, KXDeviceSession(0));
}

// The device side's lines go to the app's log while the gateway runs, and no longer after.
TEST(DeviceGateway, DeviceLogReachesTheAppLog) {
    previousHandler = qInstallMessageHandler(collect);
    QLoggingCategory::setFilterRules(QStringLiteral("kx.device.debug=true"));
    // The handler and the rules are the process's: the tests after this one get them back, even
    // after a failed ASSERT.
    const auto restoreLog = qScopeGuard([] {
        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());
    });
    {
        kx::sim::camera_sim_t cam(camera());
        KXDeviceGateway gateway;
        gateway.start();
        bool done = false;
        QObject::connect(&gateway, &KXDeviceGateway::loginFinished,
                         [&](quint64, KXDeviceSession, int) { done = true; });
        KXDeviceLogin wrong = loginOf(cam);
        wrong.loginKey = QStringLiteral("not-the-key");  // the camera refuses it and logs
        gateway.login(wrong);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
        std::lock_guard guard(linesLock);
        EXPECT_FALSE(deviceLines.isEmpty());
        for (const QString& line : deviceLines) EXPECT_FALSE(line.endsWith('\n'));
    }
}

// A gateway that goes away while its login runs: it does not wait, and no answer comes.
TEST(DeviceGateway, GoingAwayDropsTheAnswer) {
    kx::sim::camera_sim_t cam(camera());
    bool answered = false;
    {
        KXDeviceGateway gateway;
        gateway.start();
        QObject::connect(&gateway, &KXDeviceGateway::loginFinished,
                         [&](quint64, KXDeviceSession, int) { answered = true; });
        gateway.login(loginOf(cam));
        gateway.login(loginOf(cam));  // queued behind the first, dropped
    }
    QTest::qWait(1500);
    EXPECT_FALSE(answered);
}
