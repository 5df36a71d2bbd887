// Scrolling up through a conversation whose messages share their time stamps (what the
// archive's whole-second stamps give after a catch-up): every page edge falls inside one
// second, and every message still comes, once, in order. Rows of the store file damaged between
// two runs still come, each in its place as a message that could not be shown.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <set>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "chatkit/ui/vesk_message_view_controller.h"
#include "chatkit/vk_cd_device_manager.h"
#include "core/localized_strings.h"
#include "platform/user_defaults.h"
#include "store_file.h"

namespace kx::test {
namespace {

using namespace kx::app;

// The message screen of `chatter` in a phone's window, scrolled up until it holds `count` rows
// (or no more come).
struct PagedScreen {
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<VKCDDeviceManager> voice;
    std::unique_ptr<VeskMessageViewController> screen;
};

PagedScreen openAndScrollUp(ChatPeer& peer, const QString& folder, const QString& chatter,
                            int count) {
    PagedScreen p;
    QDir().mkpath(folder);
    p.defaults = std::make_unique<platform::UserDefaults>(folder + QStringLiteral("/d.plist"));
    VeskMessageModelContext context;
    context.loginAccount = peer.user;
    context.userByIMUser = [](const QString&) { return std::make_shared<KXUserInfo>(); };
    VKCDDeviceManagerOptions voiceOptions;
    voiceOptions.homeFolder = folder;
    p.voice = std::make_unique<VKCDDeviceManager>(voiceOptions);
    VeskMessageScreenSettings settings;
    settings.messageCountOfPage = 7;
    settings.pictureFolder = folder + QStringLiteral("/pictures");
    p.screen.reset(VeskMessageViewController::create(peer.chat(), *p.defaults, chatter,
                                                     ImConversationType::chat, context, settings,
                                                     p.voice.get()));
    p.screen->resize(320, 568);
    p.screen->loadViewIfNeeded();
    p.screen->setIsViewDidAppear(true);
    for (int pages = 0; pages < count && int(p.screen->messsagesSource().size()) < count; ++pages) {
        const size_t before = p.screen->messsagesSource().size();
        p.screen->tableViewDidTriggerHeaderRefresh();
        if (!QTest::qWaitFor([&] { return p.screen->messsagesSource().size() > before; }, 10000))
            break;
    }
    return p;
}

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

    // Page after page from the newest, as pulling the list down does.
    PagedScreen paged = openAndScrollUp(*alice, data.filePath(QStringLiteral("alice-app")),
                                        account("bob"), kMessages);
    ASSERT_EQ(int(paged.screen->messsagesSource().size()), kMessages);
    QStringList order;
    for (const ImMessagePtr& m : paged.screen->messsagesSource()) order << m->firstBody()->text;
    QStringList expected;
    for (int i = 0; i < kMessages; ++i) expected << QString::number(i);
    EXPECT_EQ(order.join(u' ').toStdString(), expected.join(u' ').toStdString());
}

// The store file changed between two runs under some of a conversation's rows (bodies that are
// no list of bodies, a kind, state or notice out of range): each such row still shows, in its
// place, as a message that could not be shown, the newest one also as the conversation's latest;
// what the file holds of them is left as it was while the screen reads and marks them.
TEST_F(ChatTest, StoredRowsThatCannotBeReadShowAsUnreadableMessagesInTheirPlace) {
    constexpr int kMessages = 40;
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    BareXmppPeer bob(server->port(), QStringLiteral("store.kxinspect"), account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    for (int i = 0; i < kMessages; ++i)
        ASSERT_TRUE(bob.send(
            bob.chat(account("alice"), QStringLiteral("u%1").arg(i), QStringLiteral("%1").arg(i))));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return int(stored(*alice, account("bob")).size()) == kMessages; }, 15000));
    const QString path = alice->xmpp().storePath();
    alice->quit();
    alice.reset();

    struct Damage {
        int index;
        const char* column;
        QVariant value;
    };
    const Damage damages[] = {
        {3, "bodies", QByteArray("\xff\xfe{not json")},
        {11, "bodies", QByteArray(R"({"type":1,"text":"an object, not a list"})")},
        {17, "bodies", QByteArray(R"([{"type":"one","text":7}])")},
        {22, "msg_type", 9},
        {28, "state", -4},
        {33, "notice", 77},
        {kMessages - 1, "bodies", QByteArray()},
    };
    std::map<int, QVariant> storedBodies;
    for (const Damage& d : damages) {
        storeValue(path,
                   QStringLiteral("UPDATE messages SET %1 = ? WHERE msg_id = ?")
                       .arg(QLatin1String(d.column)),
                   {d.value, QStringLiteral("u%1").arg(d.index)});
        storedBodies[d.index] =
            storeValue(path, QStringLiteral("SELECT bodies FROM messages WHERE msg_id = ?"),
                       {QStringLiteral("u%1").arg(d.index)});
    }

    alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    PagedScreen paged = openAndScrollUp(*alice, data.filePath(QStringLiteral("alice-app")),
                                        account("bob"), kMessages);
    const QString unshown = localizedString(QStringLiteral("message.unshown"));
    QStringList shown;
    for (const ImMessagePtr& m : paged.screen->messsagesSource())
        shown << m->messageId + QLatin1Char('=') + (m->firstBody() ? m->firstBody()->text : "-");
    QStringList expected;
    for (int i = 0; i < kMessages; ++i) {
        const bool damaged = std::any_of(std::begin(damages), std::end(damages),
                                         [i](const Damage& d) { return d.index == i; });
        expected << QStringLiteral("u%1=").arg(i) + (damaged ? unshown : QString::number(i));
    }
    EXPECT_EQ(shown.join(u' ').toStdString(), expected.join(u' ').toStdString());

    // The conversation list's row of bob: its latest message is the last one, unreadable.
    alice->chat().loadConversationsFromStore();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& c : alice->chat().conversations())
                if (c->chatter == account("bob") && c->latestMessage)
                    return c->latestMessage->messageId == QStringLiteral("u%1").arg(kMessages - 1);
            return false;
        },
        15000));
    for (const auto& c : alice->chat().conversations()) {
        if (c->chatter == account("bob")) {
            EXPECT_EQ(c->latestMessage->firstBody()->text.toStdString(), unshown.toStdString());
        }
    }

    // Read on the screen; the damaged rows' stored bodies are as they were.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return storeValue(path,
                              QStringLiteral("SELECT count(*) FROM messages WHERE is_read = 0"))
                       .toInt() == 0;
        },
        15000));
    paged.screen.reset();
    alice->quit();
    for (const auto& [index, bodies] : storedBodies)
        EXPECT_EQ(storeValue(path, QStringLiteral("SELECT bodies FROM messages WHERE msg_id = ?"),
                             {QStringLiteral("u%1").arg(index)}),
                  bodies)
            << "u" << index;
}

}  // namespace
}  // namespace kx::test
