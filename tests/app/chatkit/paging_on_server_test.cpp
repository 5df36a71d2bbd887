// Scrolling up through a conversation whose messages share their time stamps (what the
// archive's whole-second stamps give after a catch-up): every page edge falls inside one
// second, and every message still comes, once, in order.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <set>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "chatkit/ui/vesk_message_view_controller.h"
#include "chatkit/vk_cd_device_manager.h"
#include "platform/user_defaults.h"

namespace kx::test {
namespace {

using namespace kx::app;

TEST_F(ChatTest, ScrollingUpReachesEveryMessageOfOneSecond) {
    constexpr int kMessages = 45;
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    BareXmppPeer bob(server->port(), QStringLiteral("store.kxinspect"), account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    // Three stamps for all of them, whole seconds a little in the past.
    const QDateTime base =
        QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 60, Qt::UTC);
    for (int i = 0; i < kMessages; ++i) {
        QXmppMessage m =
            bob.chat(account("alice"), QStringLiteral("p%1").arg(i), QStringLiteral("%1").arg(i));
        m.setStamp(base.addSecs(i / 15));
        ASSERT_TRUE(bob.send(m));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return int(stored(*alice, account("bob")).size()) == kMessages; }, 15000));

    const QString folder = data.filePath(QStringLiteral("alice-app"));
    QDir().mkpath(folder);
    platform::UserDefaults defaults(folder + QStringLiteral("/d.plist"));
    VeskMessageModelContext context;
    context.loginAccount = alice->user;
    context.userByIMUser = [](const QString&) { return std::make_shared<KXUserInfo>(); };
    VKCDDeviceManagerOptions voiceOptions;
    voiceOptions.homeFolder = folder;
    VKCDDeviceManager voice(voiceOptions);
    VeskMessageScreenSettings settings;
    settings.messageCountOfPage = 7;
    settings.pictureFolder = folder + QStringLiteral("/pictures");
    std::unique_ptr<VeskMessageViewController> screen(
        VeskMessageViewController::create(alice->chat(), defaults, account("bob"),
                                          ImConversationType::chat, context, settings, &voice));
    screen->resize(320, 568);
    screen->loadViewIfNeeded();
    screen->setIsViewDidAppear(true);
    // Page after page from the newest, as pulling the list down does.
    for (int pages = 0; pages < kMessages && int(screen->messsagesSource().size()) < kMessages;
         ++pages) {
        const size_t before = screen->messsagesSource().size();
        screen->tableViewDidTriggerHeaderRefresh();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return screen->messsagesSource().size() > before; }, 10000))
            << "stuck at " << before << " of " << kMessages;
    }
    QStringList order;
    for (const ImMessagePtr& m : screen->messsagesSource()) order << m->firstBody()->text;
    QStringList expected;
    for (int i = 0; i < kMessages; ++i) expected << QString::number(i);
    EXPECT_EQ(order.join(u' ').toStdString(), expected.join(u' ').toStdString());
}

}  // namespace
}  // namespace kx::test
