// The user's messages reach the other party in the order they were written, whatever way they
// leave: those that waited through a cut (after which the server gave up the session: a resumed
// one catches nothing up) and one written the moment the catch-up after it ends,
// those kept from an earlier run and one written as the next run's catch-up ends, a text written
// while a picture before it is still going up. The other party is a peer made with QXmpp alone;
// the app's connection goes through a proxy that swallows and cuts it, and the race with the
// catch-up's end is forced: the new message is written from the very event that tells of the end.
#include <QFile>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "tcp_proxy.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Writes one message the moment a catch-up ends (as a user's tap in that moment would), once.
struct WriteAtCatchUpEnd : ImChatManagerDelegate {
    ImChatManager* chat = nullptr;
    QString to;
    QString text;
    ImMessagePtr written;
    void didFinishedReceiveOfflineMessages() override {
        if (written || !chat) return;
        written = chat->sendMessage(textMessage(to, text), nullptr);
    }
};

// The texts `peer` received from `from`, in order; each once.
QStringList textsFrom(const BareXmppPeer& peer, const QString& from) {
    QStringList texts;
    for (const QXmppMessage& m : peer.received())
        if (m.from().startsWith(from + QLatin1Char('@')) && !m.body().isEmpty() &&
            !texts.contains(m.body()))
            texts << m.body();
    return texts;
}

std::string oneALine(const QStringList& list) {
    return list.join(QLatin1Char('\n')).toStdString();
}

}  // namespace

class ChatWriteOrderTest : public ChatTest {
protected:
    // `count` messages "waiting <n>" written while the app cannot reach the server, then the
    // way back: the app is connected again, and at its catch-up's end writes "written at the
    // end". Bob gets them all in that order.
    void expectInOrder(BareXmppPeer& bob, const QStringList& written) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return textsFrom(bob, account("alice")).size() >= written.size(); }, 30000))
            << oneALine(textsFrom(bob, account("alice")));
        ASSERT_TRUE(bob.waitHandled());
        EXPECT_EQ(oneALine(textsFrom(bob, account("alice"))), oneALine(written));
    }
};

TEST_F(ChatWriteOrderTest, AMessageWrittenAsTheCatchUpAfterACutEndsLeavesAfterThoseThatWaited) {
    TcpProxy proxy(server->port());
    BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    auto alice = makePeer("alice", proxy.port());
    ASSERT_TRUE(alice->signIn());
    // The link dies: what the app sends is swallowed, and its next connection gets nowhere.
    proxy.setMode(TcpProxy::Mode::blackhole);
    ASSERT_GT(proxy.cut(), 0);
    QStringList written;
    for (int i = 0; i < 20; ++i) {
        written << QStringLiteral("waiting %1").arg(i);
        alice->chat().sendMessage(textMessage(account("bob"), written.last()), nullptr);
    }
    WriteAtCatchUpEnd atEnd;
    atEnd.chat = &alice->chat();
    atEnd.to = account("bob");
    atEnd.text = QStringLiteral("written at the end");
    written << atEnd.text;
    alice->chat().addDelegate(&atEnd);
    // The link is back, on a new session (the server gave up the old one; a resumed one catches
    // nothing up): the swallowed connection is cut, the next one carries.
    server->end_sessions(account("alice").toStdString());
    proxy.setMode(TcpProxy::Mode::pass);
    proxy.cut();
    expectInOrder(bob, written);
    ASSERT_TRUE(atEnd.written);
    alice->chat().removeDelegate(&atEnd);
}

TEST_F(ChatWriteOrderTest, MessagesKeptFromAnEarlierRunLeaveBeforeOneWrittenAsTheNextRunCatchesUp) {
    TcpProxy proxy(server->port());
    BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    QStringList written;
    {
        auto alice = makePeer("alice", proxy.port());
        ASSERT_TRUE(alice->signIn());
        proxy.setMode(TcpProxy::Mode::blackhole);
        ASSERT_GT(proxy.cut(), 0);
        for (int i = 0; i < 20; ++i) {
            written << QStringLiteral("kept %1").arg(i);
            alice->chat().sendMessage(textMessage(account("bob"), written.last()), nullptr);
        }
        // Stored before the app ends (the store answers in order).
        stored(*alice, account("bob"));
        alice->quit();
    }
    proxy.setMode(TcpProxy::Mode::pass);
    proxy.cut();
    auto alice = makePeer("alice", proxy.port());
    WriteAtCatchUpEnd atEnd;
    atEnd.chat = &alice->chat();
    atEnd.to = account("bob");
    atEnd.text = QStringLiteral("written as the next run caught up");
    written << atEnd.text;
    alice->chat().addDelegate(&atEnd);
    ASSERT_TRUE(alice->signIn());
    expectInOrder(bob, written);
    alice->chat().removeDelegate(&atEnd);
}

TEST_F(ChatWriteOrderTest, ATextWrittenWhileAPictureBeforeItGoesUpLeavesAfterThePicture) {
    BareXmppPeer bob(server->port(), kChatDomain, account("bob"));
    ASSERT_TRUE(bob.waitConnected());
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    const QString path = data.filePath(QStringLiteral("shelf.jpg"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300 * 1024, 'p'));
    }
    auto picture = std::make_shared<ImMessage>();
    picture->to = account("bob");
    ImMessageBody p;
    p.type = ImMessageBodyType::image;
    p.localPath = path;
    p.displayName = QStringLiteral("image.jpg");
    picture->bodies.push_back(p);
    alice->chat().sendMessage(picture, nullptr);
    alice->chat().sendMessage(textMessage(account("bob"), QStringLiteral("look at this")), nullptr);
    // The picture's stanza names it by its address on the share: told apart by having one.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int n = 0;
            for (const QXmppMessage& m : bob.received())
                n += m.from().startsWith(account("alice") + QLatin1Char('@'));
            return n >= 2;
        },
        30000));
    QStringList order;
    for (const QXmppMessage& m : bob.received())
        if (m.from().startsWith(account("alice") + QLatin1Char('@')))
            order << (m.body() == QLatin1String("look at this") ? QStringLiteral("text")
                                                                : QStringLiteral("picture"));
    EXPECT_EQ(oneALine(order), "picture\ntext");
}
