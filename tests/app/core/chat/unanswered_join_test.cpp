// A join that the room leaves unanswered, in a group the app made and in a chat room an
// administrator made, the other occupant a bare QXmpp session: between the app and the real server
// a stand-in that sees both streams in the clear (sm_answer_relay.h) keeps the room's answer to the
// app's first join from it, as a slow server, or a phone whose own loop reads the answer only past
// the join's limit, leaves it. The join is asked again on the same connection, and what the other
// occupant writes then reaches the app.
#include <QRegularExpression>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "room_admin.h"
#include "sm_answer_relay.h"
#include "test_tls.h"

using namespace kx::app;
using namespace kx::test;

// Named: the program's sources are built as one (their unnamed namespaces meet).
namespace unanswered_join {

const QString kRoomsDomain = QStringLiteral("store.kxinspect");

enum class RoomKind { chatRoom, group };

struct UnansweredJoinCase {
    const char* name;
    RoomKind kind;
};

// The app's join of the room (a presence to an occupant address of it with the room protocol's
// element).
QRegularExpression joinOf(const QString& roomJid) {
    return QRegularExpression(
        QStringLiteral("<presence\\b[^>]*\\bto=['\"]%1/[^>]*>(?:(?!</presence>).)*"
                       "http://jabber.org/protocol/muc['\"]")
            .arg(QRegularExpression::escape(roomJid)),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
}

// Takes the room's first answer to the app's own join (its presence naming the account itself,
// status 110) out of the server's text; a presence split across reads waits for its end.
class FirstJoinAnswerDropper {
public:
    explicit FirstJoinAnswerDropper(QString roomJid) : roomJid_(std::move(roomJid)) {}
    bool dropped() const { return dropped_; }

    QByteArray operator()(const QByteArray& text) {
        held_ += text;
        QByteArray out;
        for (;;) {
            const int start = held_.indexOf("<presence");
            if (start < 0 || dropped_) {
                out += held_;
                held_.clear();
                return out;
            }
            out += held_.left(start);
            held_.remove(0, start);
            const int end = stanzaEnd();
            if (end < 0) return out;  // the rest of it comes with the next read
            const QByteArray presence = held_.left(end);
            held_.remove(0, end);
            if (isOwnJoinAnswer(presence))
                dropped_ = true;
            else
                out += presence;
        }
    }

private:
    // Where the presence at the start of `held_` ends (after its last character), -1 when it
    // has not all come.
    int stanzaEnd() const {
        const int tagEnd = held_.indexOf('>');
        if (tagEnd < 0) return -1;
        if (held_.at(tagEnd - 1) == '/') return tagEnd + 1;
        const int close = held_.indexOf("</presence>");
        return close < 0 ? -1 : close + int(qstrlen("</presence>"));
    }
    bool isOwnJoinAnswer(const QByteArray& presence) const {
        const QString text = QString::fromUtf8(presence);
        const QRegularExpression from(QStringLiteral("^<presence\\b[^>]*\\bfrom=['\"]%1/")
                                          .arg(QRegularExpression::escape(roomJid_)),
                                      QRegularExpression::CaseInsensitiveOption);
        return from.match(text).hasMatch() && !text.contains(QLatin1String("type='unavailable'")) &&
               !text.contains(QLatin1String("type=\"unavailable\"")) &&
               QRegularExpression(QStringLiteral("code=['\"]110['\"]")).match(text).hasMatch();
    }

    QString roomJid_;
    QByteArray held_;
    bool dropped_ = false;
};

class UnansweredJoinTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        const pem_pair_t pair = ca.issue(kRoomsDomain.toStdString());
        relay = std::make_unique<SmAnswerRelay>(server->port(), pair.cert, pair.key);
        ASSERT_TRUE(relay->isListening());
    }
    void TearDown() override {
        if (relay) {
            relay->rewrite = nullptr;
            relay->watchApp = nullptr;
        }
        ChatTest::TearDown();
    }

    ImServiceOptions throughRelay() const {
        ImServiceOptions o = options(relay->serverPort());
        o.trustedCertificates << QSslCertificate(QByteArray::fromStdString(ca.pem().cert));
        return o;
    }

    void run(const UnansweredJoinCase& c);

    test_ca_t ca{"relay authority"};
    std::unique_ptr<SmAnswerRelay> relay;
};

void UnansweredJoinTest::run(const UnansweredJoinCase& c) {
    const bool group = c.kind == RoomKind::group;
    const QString role = QStringLiteral("app-") + QString::fromLatin1(c.name);
    const QString peerName = account(QStringLiteral("peer-") + QString::fromLatin1(c.name));
    BareXmppPeer peer(server->port(), kRoomsDomain, peerName);
    ASSERT_TRUE(peer.waitConnected());

    // The room: a group the app makes (its next run joins it from the account's list), or a chat
    // room an administrator makes (the user opens it).
    QString chatter, roomJid;
    std::unique_ptr<RoomAdmin> admin;
    if (group) {
        auto first = makePeer(role, throughRelay());
        ASSERT_TRUE(first->signIn());
        const auto made = makeGroup(*first, QStringLiteral("Shift"), {peerName});
        ASSERT_TRUE(made);
        chatter = made->groupId;
        roomJid = chatter + QStringLiteral("@conference.") + kRoomsDomain;
        first->quit();
    } else {
        chatter = unique(QStringLiteral("aisle-") + QString::fromLatin1(c.name) + QLatin1Char('-'));
        roomJid = chatter + QStringLiteral("@chatrooms.") + kRoomsDomain;
        admin = std::make_unique<RoomAdmin>(server->port(), kRoomsDomain,
                                            account(QStringLiteral("admin")));
        ASSERT_TRUE(admin->makeRoom(chatter, QStringLiteral("Aisle"), QString()));
    }
    ASSERT_TRUE(peer.enterRoom(roomJid, peerName));

    auto dropper = std::make_shared<FirstJoinAnswerDropper>(roomJid);
    relay->rewrite = [dropper](const QByteArray& text) { return (*dropper)(text); };
    QByteArray appText;
    int joins = 0;
    relay->watchApp = [&](const QByteArray& text) {
        appText += text;
        joins = 0;
        for (auto it = joinOf(roomJid).globalMatch(QString::fromUtf8(appText)); it.hasNext();
             it.next())
            ++joins;
    };

    const ImServiceOptions o = throughRelay();
    const int connectionsBefore = relay->connections;
    auto app = makePeer(role, o);
    ASSERT_TRUE(app->signIn());
    if (!group) app->chat().joinChatroom(chatter, [](const auto&, const auto&) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return dropper->dropped(); }, waitMs(2 * requestBound(o))))
        << "the room's answer to the join was not seen";
    // Asked again once the first join's limit ran out, after the first pause.
    ASSERT_TRUE(QTest::qWaitFor([&] { return joins >= 2; },
                                waitMs(requestBound(o) + o.reconnectDelay + requestBound(o))))
        << "the join was asked " << joins << " time(s) on this connection";
    ASSERT_EQ(relay->connections, connectionsBefore + 1)
        << "the join was asked again on another connection";

    ASSERT_TRUE(peer.sendToRoom(roomJid, QStringLiteral("after-0"), QStringLiteral("after 0")));
    const auto heard = [&] {
        for (const ImMessagePtr& m : stored(*app, chatter))
            if (m && m->messageId == QLatin1String("after-0")) return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(heard, waitMs(requestBound(o) + deliveryBound(o))))
        << "what the other occupant wrote after the join was asked again never came";
    relay->rewrite = nullptr;
    relay->watchApp = nullptr;
    app->quit();
}

}  // namespace unanswered_join

using unanswered_join::UnansweredJoinCase;
using unanswered_join::UnansweredJoinTest;

TEST_F(UnansweredJoinTest, AJoinTheRoomLeavesUnansweredIsAskedAgainOnTheSameConnection) {
    const UnansweredJoinCase cases[] = {
        {"group", unanswered_join::RoomKind::group},
        {"room", unanswered_join::RoomKind::chatRoom},
    };
    for (const UnansweredJoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
        if (HasFatalFailure()) return;
    }
}
