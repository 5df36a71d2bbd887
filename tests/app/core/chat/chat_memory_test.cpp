// What the chat service holds in memory when peers send more than it can hold: a contact's and a
// group member's floods of large messages, written while the app was away, read at its next
// start (the account's archive page by page, the group's archive at its join). The service's own
// heap stays within its budget of held messages and a fixed allowance for what it needs beside
// them, however many messages come; each is stored and told once.
#include <QPointer>
#include <QSet>
#include <QSslCertificate>

#include "chat_fixture.h"
#include "im/stream_guard.h"
#include "raw_xmpp_stream.h"
#include "test_support/allocation_peak.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Counts what the service tells, by id, without keeping the messages (a screen keeps what it
// shows, not a whole flood).
struct FloodToldIds : ImChatManagerDelegate {
    QSet<QString> ids;
    int told = 0;
    void didReceiveMessage(const ImMessagePtr& m) override {
        ids.insert(m->messageId);
        ++told;
    }
    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& list) override {
        for (const ImMessagePtr& m : list) ids.insert(m->messageId);
        told += int(list.size());
    }
};

// Waits until `done`, as long as `progress` keeps growing (each step within `step`): a flood
// takes as long as the machine needs to move it, never a total drawn from an idle one.
bool waitWhileItGoesOn(const std::function<bool()>& done, const std::function<qint64()>& progress,
                       std::chrono::milliseconds step) {
    while (!done()) {
        const qint64 last = progress();
        if (!QTest::qWaitFor([&] { return done() || progress() > last; }, waitMs(step)))
            return false;
    }
    return true;
}

// The stanzas the service's current connection read from the server so far (0 before one).
class StanzasRead {
public:
    explicit StanzasRead(ChatPeer& peer) {
        peer.xmpp().setClientHook([this](QXmppClient& client) { client_ = &client; });
    }
    qint64 count() const {
        auto* guard = client_ ? client_->findChild<im::StreamGuard*>() : nullptr;
        return guard ? guard->receivedStanzas() : 0;
    }

private:
    QPointer<QXmppClient> client_;
};

}  // namespace

// The budget is small beside each flood (a sixth of what it brings), so that a service holding
// what the server sends instead of its budget shows at once; the allowance is what the service
// needs beside its held messages with messages of this size: its own working memory (the
// connection, the store, the sign-in), a read of the socket as QXmpp parses it, a message as it
// is read, written and told, the store's piece read back, a room's pages read from its end (a
// quarter of the budget).
TEST_F(ChatTest, FloodsOfLargeMessagesWhileAwayKeepTheServiceWithinItsBudget) {
    constexpr int kFlood = 24;
    constexpr int kLarge = 250 * 1000;  // characters of each message
    constexpr std::size_t kBudget = std::size_t(2) << 20;
    constexpr long long kAllowance = 14LL << 20;
    kx_test::allocation_peak_t heap;
    if (!heap.available()) GTEST_SKIP() << "the heap is counted where a sanitizer's allocator is";
    struct Case {
        const char* name;
        bool inGroup;  // from a member of a group the app's account is in, else a contact
    };
    for (const Case& c : {Case{"contact", false}, Case{"group", true}}) {
        SCOPED_TRACE(c.name);
        ImServiceOptions o = options(0);
        o.heldMessageBytes = kBudget;
        const QString role = QStringLiteral("alice-") + QLatin1String(c.name);
        const QString bobAccount = account(QStringLiteral("bob-") + QLatin1String(c.name));
        QString groupJid;
        {
            auto app = makePeer(role, o);
            ASSERT_TRUE(app->signIn());
            if (c.inGroup) {
                const auto group = makeGroup(*app, "Flood", {bobAccount});
                ASSERT_TRUE(group);
                groupJid = group->groupId + QStringLiteral("@conference.") + kChatDomain;
            }
            app->quit();
        }
        {
            // Raw stanzas: the room sends each message back to its writer too, and a client
            // that reads them (QXmpp parses a large stanza afresh as each piece of it comes) is
            // the slow part of the case on a crowded machine; this one keeps what comes unread.
            RawXmppStream bob(server->port(), kChatDomain, bobAccount,
                              QSslCertificate::fromPath(QString::fromStdString(server->ca_file())));
            ASSERT_TRUE(bob.signIn(waitMs(requestBound(o))));
            ASSERT_TRUE(bob.bind(QStringLiteral("flood"), waitMs(requestBound(o))));
            if (c.inGroup) {
                ASSERT_TRUE(
                    bob.write("<presence to='" + groupJid.toUtf8() +
                              "/bob'><x xmlns='http://jabber.org/protocol/muc'/></presence>"));
                ASSERT_TRUE(bob.waitFor("<subject", waitMs(requestBound(o))));
            }
            const QByteArray to =
                c.inGroup ? groupJid.toUtf8() : account(role).toUtf8() + "@" + kChatDomain.toUtf8();
            const QByteArray type = c.inGroup ? "groupchat" : "chat";
            // Each message, then a question the server answers once it handled it.
            for (int n = 0; n < kFlood; ++n) {
                const QByteArray id = "flood-" + QByteArray::number(n);
                const QByteArray text =
                    QByteArray::number(n) + ' ' + QByteArray(kLarge, char('a' + n % 26));
                ASSERT_TRUE(bob.write(
                    "<message to='" + to + "' type='" + type + "' id='" + id + "'><body>" + text +
                    "</body><origin-id xmlns='urn:xmpp:sid:0' id='" + id +
                    "'/></message><iq type='get' id='handled." + QByteArray::number(n) + ".' to='" +
                    kChatDomain.toUtf8() + "'><ping xmlns='urn:xmpp:ping'/></iq>"));
            }
            // Handled, each answer within a request's bound of the one before.
            int answered = 0;
            ASSERT_TRUE(waitWhileItGoesOn(
                [&] {
                    while (answered < kFlood &&
                           bob.received().contains("handled." + QByteArray::number(answered) + "."))
                        ++answered;
                    return answered == kFlood;
                },
                [&] { return qint64(answered); }, requestBound(o)))
                << answered << " of " << kFlood << " handled";
            ASSERT_TRUE(bob.write("</stream:stream>"));
            EXPECT_TRUE(bob.waitClosed(waitMs(requestBound(o))));
        }
        QTest::qWait(20);  // the bare session's deferred deletions
        FloodToldIds told;
        heap.mark();
        auto app = makePeer(role, o);
        StanzasRead read(*app);
        // The fixture's recorder keeps every message it hears: this case counts them only.
        app->chat().removeDelegate(&app->events);
        app->chat().addDelegate(&told);
        ASSERT_TRUE(app->signInOnly());
        // As long as the service reads on or tells more, each step within a delivery's bound
        // and the server's work on the flood (it loads the account's whole archive for a page
        // before it sends the page's first message).
        EXPECT_TRUE(waitWhileItGoesOn([&] { return told.ids.size() >= kFlood; },
                                      [&] { return read.count() + told.told; },
                                      deliveryBound(o) + serverWorkFor(std::size_t(kFlood) * 100)))
            << told.ids.size() << " of " << kFlood << " told";
        const long long peak = heap.peak_since_mark();
        app->chat().removeDelegate(&told);
        app->quit();
        EXPECT_EQ(told.told, kFlood) << "each told once";
        for (int n = 0; n < kFlood; ++n)
            EXPECT_TRUE(told.ids.contains(QStringLiteral("flood-%1").arg(n))) << n;
        EXPECT_LE(peak, static_cast<long long>(kBudget) + kAllowance)
            << "the service's heap peaked at " << (peak >> 20) << " MiB for a budget of "
            << (kBudget >> 20) << " MiB";
        RecordProperty(std::string("heap_peak_kib_") + c.name, std::to_string(peak >> 10));
    }
}
