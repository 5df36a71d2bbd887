/*
 * Assembles the app's services around fake ones under a single folder, and scripts a complete
 * sign-in on the fake transport. The replies form one consistent data set: groups name devices,
 * devices have transfer configs, and those name the relay service. An id changed in one reply
 * therefore has to be changed in the others that refer to it.
 */
#include "test_app_services.h"

namespace kx::test {

// Members are initialised in the order the class declares them, whatever the order here. `web` is
// given `transport`, `images` is given `http`, and `context` is given nearly everything, so each
// has to be declared after what it is given.
TestAppServices::TestAppServices(const QString& folder)
    : defaults(folder + QStringLiteral("/defaults.plist")),
      session(folder + QStringLiteral("/Documents")),
      web(transport),
      images(http, folder + QStringLiteral("/caches")),
      context(session, web, chat, devices, images, defaults, http) {}

// Only registers answers and sends nothing, so it has to run before the sign-in starts. A test can
// replace a single answer afterwards, since a later one for the same operation overwrites it.
void answerWholeSignIn(FakeWebTransport& transport, const QStringList& modules) {
    QString moduleItems;
    // Two modules A and B become "<string>A</string><string>B</string>", and an empty list leaves
    // LicenseModules empty. The names are not escaped, so they must be plain text.
    for (const QString& m : modules) moduleItems += QStringLiteral("<string>%1</string>").arg(m);
    transport.reply(QStringLiteral("AuthenticateV2"), QStringLiteral("<Code>1</Code>"));
    transport.reply(QStringLiteral("GetUserInfo"),
                    QStringLiteral("<Guid>u-101</Guid><ID>101</ID><Name>lisi</Name>"
                                   "<NickName>李四</NickName><PowerValue>7</PowerValue>"
                                   "<IMUser>kx_lisi</IMUser><IMPass>im-lisi</IMPass>"
                                   "<LicenseModules>%1</LicenseModules>")
                        .arg(moduleItems));
    // Two top-level groups with one store each: store 11 under group 1 holds device 1, and store
    // 21 under group 2 holds device 2.
    transport.reply(
        QStringLiteral("GetGroupList"),
        QStringLiteral("<GroupInfo><ID>1</ID><Name>华东</Name><GroupType>0</GroupType>"
                       "</GroupInfo>"
                       "<GroupInfo><ID>11</ID><Name>南京路店</Name><ParentID>1</ParentID>"
                       "<GroupType>1</GroupType><Devices><string>1</string></Devices>"
                       "</GroupInfo>"
                       "<GroupInfo><ID>2</ID><Name>华南</Name><GroupType>0</GroupType>"
                       "</GroupInfo>"
                       "<GroupInfo><ID>21</ID><Name>Apple Store</Name>"
                       "<ParentID>2</ParentID><GroupType>1</GroupType>"
                       "<Devices><string>2</string></Devices></GroupInfo>"));
    // Device 1 has a single channel and device 2 has two, so both shapes are covered.
    transport.reply(QStringLiteral("GetDeviceList"),
                    QStringLiteral("<DeviceInfo><ID>1</ID><SN>KX0001</SN><Name>门口</Name>"
                                   "<URI>tcp://127.0.0.1:9001</URI><Online>true</Online>"
                                   "<Channel>0:A</Channel></DeviceInfo>"
                                   "<DeviceInfo><ID>2</ID><SN>KX0002</SN><Name>录像机</Name>"
                                   "<URI>tcp://127.0.0.1:9002</URI><Online>true</Online>"
                                   "<Channel>0:大厅,1:仓库</Channel></DeviceInfo>"));
    // Both devices point to T1, the one relay service described in the next reply.
    transport.reply(QStringLiteral("GetDeviceTransferConfig"),
                    QStringLiteral("<DeviceTransferConfig><DeviceID>1</DeviceID>"
                                   "<ServiceID>T1</ServiceID></DeviceTransferConfig>"
                                   "<DeviceTransferConfig><DeviceID>2</DeviceID>"
                                   "<ServiceID>T1</ServiceID></DeviceTransferConfig>"));
    transport.reply(
        QStringLiteral("GetTransferServiceInfoEx"),
        QStringLiteral("<TransferServiceInfo><TransferServiceID>T1</TransferServiceID>"
                       "<RelayServerIP>127.0.0.1</RelayServerIP>"
                       "<RelayServerPort>7100</RelayServerPort></TransferServiceInfo>"));
    transport.reply(QStringLiteral("GetUserList"),
                    QStringLiteral("<UserInfo><Name>lisi</Name><IMUser>kx_lisi</IMUser></UserInfo>"
                                   "<UserInfo><Name>wangwu</Name><IMUser>kx_wangwu</IMUser>"
                                   "</UserInfo>"));
    transport.reply(QStringLiteral("GetPatrolTemplates"),
                    QStringLiteral("<PatrolTemplate><ID>t1</ID><Name>日常巡店</Name><PatrolTypes>"
                                   "<PatrolType><ID>p1</ID><Name>陈列</Name></PatrolType>"
                                   "</PatrolTypes></PatrolTemplate>"));
    // The counters all differ, 0 to 4 in order, so a test notices when two of them are mixed up.
    transport.reply(QStringLiteral("GetUnreadCount"),
                    QStringLiteral("<SystemMessageCount>0</SystemMessageCount>"
                                   "<NoticeCount>1</NoticeCount><PatrolReportCount>2"
                                   "</PatrolReportCount><PatrolTaskCount>3</PatrolTaskCount>"
                                   "<AlarmCount>4</AlarmCount>"));
    // This counts as a successful reply that merely lacks a result; leaving the operation out
    // would make it fail with the 404 text instead.
    transport.replyWithoutResult(QStringLiteral("GetAppSettings"));
}

}  // namespace kx::test
