// Live messages while an archive answers late or never, against the real server with a module
// that holds the archives' answers (held_archive.h) and a peer made with QXmpp alone: a
// contact's message that comes while the account's own archive is being read, and a group
// member's while the group's join reads the group's archive, are shown within the service's
// bound on holding them, before the archive answers; once it answers, its messages are placed
// before them, in the order written; an archive that never answers is given up on and the
// conversation says that earlier messages may be missing, before the messages shown. Pages that
// come after live messages were shown place them in the archive's order, whatever clock stamped
// them, also on the join of the app started again after a kill; and live messages no page brings
// (written after the newest page was read) go after everything the pages bring, however they
// were stamped. An invitation that comes while the account's archive is read waits to be
// checked: one the full disk kept out of the store is told, and given again by the server once
// there is room.
#include <QDateTime>
#include <memory>
#include <optional>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "core/localized_strings.h"
#include "full_disk.h"
#include "held_archive.h"
#include "store_file.h"
#include "tcp_relay.h"

using namespace kx::app;
using namespace kx::test;

namespace {

constexpr int kAway = 5;
constexpr int kLive = 10;

QStringList rowTexts(ChatPeer& peer, const QString& chatter) {
    QStringList texts;
    for (const ImMessagePtr& m : stored(peer, chatter))
        texts << (m->isNotice() ? QStringLiteral("[notice]") : m->firstBody()->text);
    return texts;
}

std::string lines(const QStringList& list) {
    return list.join(QLatin1Char('\n')).toStdString();
}

QStringList numbered(const QString& what, int count) {
    QStringList list;
    for (int i = 0; i < count; ++i) list << QStringLiteral("%1 %2").arg(what).arg(i);
    return list;
}

QStringList shownTexts(const ChatRecorder& events, const QString& chatter) {
    QStringList texts;
    for (const ImMessagePtr& m : events.received)
        if (m->conversationChatter == chatter && m->firstBody()) texts << m->firstBody()->text;
    return texts;
}

// A live message is shown within the hold's bound of its arrival, however the archive does: the
// bound against a hang is that bound and a message's passage through the server on a loaded
// machine, far below the service's request limit (the slow cases give it a long one, so that
// nothing it bounds ends meanwhile).
int liveShownWithin(const ImServiceOptions& o) {
    return waitMs(o.liveHoldLimit + 2 * kAnswerGrace);
}

// Beside the held archives: while `prosody.kx_withhold_own` is set, the next page of one
// conversation of the account's archive (a query naming whom it is "with") is answered without its
// last result, saying it is complete and naming that result its last (once it is answered, when
// held).
const char* const kWithheldOwnPageModule = R"lua(
local mam = "urn:xmpp:mam:2";
module:hook("iq-set/self/urn:xmpp:mam:2:query", function(event)
    if not prosody.kx_withhold_own then return; end
    if (prosody.kx_holding or {}).self and not event.kx_released then return; end
    local form = event.stanza.tags[1]:get_child("x", "jabber:x:data");
    local with = false;
    for _, field in ipairs(form and form.tags or {}) do
        if field.attr.var == "with" then with = true; end
    end
    if not with then return; end
    prosody.kx_withhold_own = nil;
    local origin = event.origin;
    local send, held = origin.send, nil;
    origin.send = function(s)
        if s.name == "message" and s:get_child("result", mam) then
            if held then send(held); end
            held = s;
            return true;
        end
        local fin = s.name == "iq" and s:get_child("fin", mam);
        if not fin then return send(s); end
        origin.send = send;
        fin.attr.complete = "true";
        return send(s);
    end;
end, 1000);
)lua";

// Beside the held archives: while `prosody.kx_stamp` is set (a time in whole seconds), every chat
// message to the account `prosody.kx_stamped` comes with the server's delay at that time, as what
// the server sends again after a resumption does, and every result of that account's archive
// carries that time as its archive stamp (once answered, when held).
const char* const kOneSecondModule = R"lua(
local mam, fwd, delay = "urn:xmpp:mam:2", "urn:xmpp:forward:0", "urn:xmpp:delay";
local jid_bare = require "util.jid".bare;
module:hook("message/bare", function(event)
    local s = event.stanza;
    if not prosody.kx_stamp or s.attr.type ~= "chat" or not s:get_child("body") then return; end
    if jid_bare(s.attr.to) ~= prosody.kx_stamped then return; end
    s:tag("delay", { xmlns = delay, from = module.host, stamp = prosody.kx_stamp }):up();
end, 2000);
module:hook("iq-set/self/urn:xmpp:mam:2:query", function(event)
    if not prosody.kx_stamp then return; end
    if (prosody.kx_holding or {}).self and not event.kx_released then return; end
    local origin = event.origin;
    local send = origin.send;
    origin.send = function(s)
        local result = s.name == "message" and s:get_child("result", mam);
        local forwarded = result and result:get_child("forwarded", fwd);
        local stamp = forwarded and forwarded:get_child("delay", delay);
        if stamp then stamp.attr.stamp = prosody.kx_stamp; end
        if s.name == "iq" and s:get_child("fin", mam) then origin.send = send; end
        return send(s);
    end;
end, 1000);
)lua";

// What a session was told of one conversation, in the order told (live, or in a catch-up's batch).
struct TellOrder : ImChatManagerDelegate {
    QString chatter;
    QStringList texts;
    void didReceiveMessage(const ImMessagePtr& m) override { add(m); }
    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& list) override {
        for (const ImMessagePtr& m : list) add(m);
    }
    void add(const ImMessagePtr& m) {
        if (m->conversationChatter == chatter && m->firstBody()) texts << m->firstBody()->text;
    }
};

class SlowArchiveTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        startOwnServer([](kx::sim::prosody_options_t& o) {
            o.extra_module =
                std::string(kHeldArchiveModule) + kWithheldOwnPageModule + kOneSecondModule;
            o.room_extra_module = kHeldArchiveModule;
        });
    }

    // The service as the cases run it: a short hold, and the request limit of an archive that
    // answers late (long: nothing gives up) or never (short: the case sees it given up).
    ImServiceOptions heldOptions(bool archiveAnswers) const {
        ImServiceOptions o = options(0);
        o.liveHoldLimit = std::chrono::milliseconds(300);
        o.requestTimeout =
            archiveAnswers ? std::chrono::milliseconds(120000) : std::chrono::milliseconds(1500);
        return o;
    }

    // A group the app made with `bob` in it, bob's bare client in the room, a message of his the
    // app has shown ("before"), and the app then quit: what the cases write while it is away
    // comes after that.
    struct GroupLeftBehind {
        QString groupId;
        QString roomJid;
        std::unique_ptr<BareXmppPeer> member;
    };
    std::optional<GroupLeftBehind> groupLeftBehind(std::unique_ptr<ChatPeer>& app,
                                                   const QString& name, const QString& bob,
                                                   const ImServiceOptions& o) {
        const std::shared_ptr<ImGroup> group = makeGroup(*app, name, {bob});
        if (!group) return std::nullopt;
        GroupLeftBehind made{
            group->groupId,
            group->groupId + QLatin1Char('@') + QString::fromStdString(server->muc_service()),
            std::make_unique<BareXmppPeer>(server->port(), kChatDomain, bob)};
        if (!made.member->waitConnected() ||
            !made.member->enterRoom(made.roomJid, QStringLiteral("bob")) ||
            !made.member->sendToRoom(made.roomJid, QStringLiteral("before"),
                                     QStringLiteral("before")) ||
            !QTest::qWaitFor([&] { return rowTexts(*app, made.groupId).contains("before"); },
                             waitMs(deliveryBound(o))))
            return std::nullopt;
        app->quit();
        app.reset();
        return made;
    }
};

// A contact writes while the account's own archive holds its answers: the account shows itself
// available within the bound (so that live messages come at all), the contact's messages are
// shown within it, and what the archive then brings (written before them) goes before them.
TEST_F(SlowArchiveTest, AContactsLiveMessagesAreShownWhileTheOwnArchiveAnswersLate) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "late" : "never");
        const QString alice = account(answers ? "alice" : "carol");
        const QString bob = account(answers ? "bob" : "dave");
        server->set_contacts(alice.toStdString(), {{bob.toStdString(), "", "", "both"}});
        server->set_contacts(bob.toStdString(), {{alice.toStdString(), "", "", "both"}});
        BareXmppPeer peer(server->port(), kChatDomain, bob);
        ASSERT_TRUE(peer.waitConnected());
        const ImServiceOptions o = heldOptions(answers);
        const QString role = answers ? QStringLiteral("alice") : QStringLiteral("carol");
        auto app = makePeer(role, o);
        ASSERT_TRUE(app->signIn());
        ASSERT_TRUE(peer.send(peer.chat(alice, QString(), QStringLiteral("before"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rowTexts(*app, bob).contains("before"); },
                                    waitMs(deliveryBound(o))));
        app->quit();
        app.reset();
        for (const QString& text : numbered(QStringLiteral("away"), kAway))
            ASSERT_TRUE(peer.send(peer.chat(alice, QString(), text)));
        ASSERT_TRUE(peer.waitHandled());
        holdArchiveAnswers(*server, "self");
        const std::size_t presencesBefore = peer.presences().size();
        app = makePeer(role, o);
        ASSERT_TRUE(app->signInOnly());
        // Shown available while the archive holds its answer.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (std::size_t i = presencesBefore; i < peer.presences().size(); ++i)
                    if (peer.presences()[i].from().startsWith(alice) &&
                        peer.presences()[i].type() == QXmppPresence::Available)
                        return true;
                return false;
            },
            liveShownWithin(o)));
        const QStringList live = numbered(QStringLiteral("live"), kLive);
        for (const QString& text : live) ASSERT_TRUE(peer.send(peer.chat(alice, QString(), text)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownTexts(app->events, bob) == live; },
                                    liveShownWithin(o)))
            << lines(shownTexts(app->events, bob));
        if (answers) {
            // Shown before the archive answered anything.
            EXPECT_GT(heldArchiveQueries(*server), 0);
            releaseArchiveAnswers(*server);
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return app->xmpp().isCaughtUp(); }, waitMs(requestBound(o))));
            const QStringList expected =
                QStringList{"before"} + numbered(QStringLiteral("away"), kAway) + live;
            EXPECT_EQ(lines(rowTexts(*app, bob)), lines(expected));
        } else {
            // Given up on: the conversation says earlier messages may be missing, before the
            // messages shown meanwhile.
            ASSERT_TRUE(QTest::qWaitFor([&] { return app->xmpp().isCaughtUp(); },
                                        waitMs(3 * requestBound(o))));
            const QStringList expected = QStringList{"before", "[notice]"} + live;
            EXPECT_EQ(lines(rowTexts(*app, bob)), lines(expected));
            releaseArchiveAnswers(*server);
        }
        app->quit();
    }
}

// A contact writes while the account's own archive holds its answers, the bound on holding live
// messages passing: they are shown; the app then ends by a kill before the archive answered, and
// its catch-up after the start asks again. What that catch-up reads (written before the live
// messages, while the account was away) goes before them, though they came before it began.
TEST_F(SlowArchiveTest, AContactsMessagesShownBeforeAKillGoAfterWhatTheNextCatchUpReadsBeforeThem) {
    const QString alice = account("ida");
    const QString bob = account("jon");
    server->set_contacts(alice.toStdString(), {{bob.toStdString(), "", "", "both"}});
    server->set_contacts(bob.toStdString(), {{alice.toStdString(), "", "", "both"}});
    BareXmppPeer peer(server->port(), kChatDomain, bob);
    ASSERT_TRUE(peer.waitConnected());
    const ImServiceOptions o = heldOptions(true);
    auto app = makePeer(QStringLiteral("ida"), o);
    ASSERT_TRUE(app->signIn());
    ASSERT_TRUE(peer.send(peer.chat(alice, QString(), QStringLiteral("before"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowTexts(*app, bob).contains("before"); },
                                waitMs(deliveryBound(o))));
    app->quit();
    app.reset();
    for (const QString& text : numbered(QStringLiteral("away"), kAway))
        ASSERT_TRUE(peer.send(peer.chat(alice, QString(), text)));
    ASSERT_TRUE(peer.waitHandled());
    holdArchiveAnswers(*server, "self");
    const std::size_t presencesBefore = peer.presences().size();
    app = makePeer(QStringLiteral("ida"), o);
    ASSERT_TRUE(app->signInOnly());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (std::size_t i = presencesBefore; i < peer.presences().size(); ++i)
                if (peer.presences()[i].from().startsWith(alice) &&
                    peer.presences()[i].type() == QXmppPresence::Available)
                    return true;
            return false;
        },
        liveShownWithin(o)));
    const QStringList live = numbered(QStringLiteral("live"), kLive);
    for (const QString& text : live) ASSERT_TRUE(peer.send(peer.chat(alice, QString(), text)));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shownTexts(app->events, bob) == live; }, liveShownWithin(o)))
        << lines(shownTexts(app->events, bob));
    const int heldBefore = heldArchiveQueries(*server);
    EXPECT_GT(heldBefore, 0);
    app->kill();
    app = makePeer(QStringLiteral("ida"), o);
    ASSERT_TRUE(app->signInOnly());
    ASSERT_TRUE(QTest::qWaitFor([&] { return heldArchiveQueries(*server) > heldBefore; },
                                waitMs(requestBound(o))));
    releaseArchiveAnswers(*server);
    const QStringList expected =
        QStringList{"before"} + numbered(QStringLiteral("away"), kAway) + live;
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->xmpp().isCaughtUp(); }, waitMs(requestBound(o))));
    EXPECT_EQ(lines(rowTexts(*app, bob)), lines(expected));
    app->quit();
}

// A contact writes while the account's own archive holds its answers, the bound on holding live
// messages passing: they are shown, stamped by the server with a whole second (as what it sends
// again after a resumption is). The archive then brings what the contact wrote before them, while
// the account was away, with that same second as its stamp: it goes before them, in the order
// written, on the same catch-up and on the one after a kill (which asks again).
TEST_F(SlowArchiveTest, PagesStampedWithTheSecondOfMessagesShownBeforeThemGoBeforeThem) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed and started again" : "the same catch-up");
        const QString role = killed ? QStringLiteral("oli") : QStringLiteral("pat");
        const QString alice = account(role);
        const QString bob = account(killed ? "quin" : "rex");
        server->set_contacts(alice.toStdString(), {{bob.toStdString(), "", "", "both"}});
        server->set_contacts(bob.toStdString(), {{alice.toStdString(), "", "", "both"}});
        BareXmppPeer peer(server->port(), kChatDomain, bob);
        ASSERT_TRUE(peer.waitConnected());
        const ImServiceOptions o = heldOptions(true);
        auto app = makePeer(role, o);
        ASSERT_TRUE(app->signIn());
        ASSERT_TRUE(peer.send(peer.chat(alice, QString(), QStringLiteral("before"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rowTexts(*app, bob).contains("before"); },
                                    waitMs(deliveryBound(o))));
        app->quit();
        app.reset();
        // The second after the one "before" was stored in: every stamp from now on.
        const qint64 storedBy = QDateTime::currentMSecsSinceEpoch();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QDateTime::currentMSecsSinceEpoch() / 1000 > storedBy / 1000; }, 2000));
        const QString second = QDateTime::fromMSecsSinceEpoch((storedBy / 1000 + 1) * 1000, Qt::UTC)
                                   .toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"));
        server->run_lua("prosody.kx_stamp = \"" + second.toStdString() +
                            "\"; prosody.kx_stamped = \"" + peer.jidOf(alice).toStdString() +
                            "\"; return \"stamping\"",
                        "stamping");
        const QStringList away = numbered(QStringLiteral("away"), kAway);
        for (const QString& text : away) ASSERT_TRUE(peer.send(peer.chat(alice, QString(), text)));
        ASSERT_TRUE(peer.waitHandled());
        holdArchiveAnswers(*server, "self");
        const std::size_t presencesBefore = peer.presences().size();
        app = makePeer(role, o);
        ASSERT_TRUE(app->signInOnly());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (std::size_t i = presencesBefore; i < peer.presences().size(); ++i)
                    if (peer.presences()[i].from().startsWith(alice) &&
                        peer.presences()[i].type() == QXmppPresence::Available)
                        return true;
                return false;
            },
            liveShownWithin(o)));
        const QStringList live = numbered(QStringLiteral("live"), kLive);
        for (const QString& text : live) ASSERT_TRUE(peer.send(peer.chat(alice, QString(), text)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownTexts(app->events, bob) == live; },
                                    liveShownWithin(o)))
            << lines(shownTexts(app->events, bob));
        const int heldBefore = heldArchiveQueries(*server);
        EXPECT_GT(heldBefore, 0);
        if (killed) {
            app->kill();
            app = makePeer(role, o);
            ASSERT_TRUE(app->signInOnly());
            ASSERT_TRUE(QTest::qWaitFor([&] { return heldArchiveQueries(*server) > heldBefore; },
                                        waitMs(requestBound(o))));
        }
        releaseArchiveAnswers(*server);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return app->xmpp().isCaughtUp(); }, waitMs(requestBound(o))));
        EXPECT_EQ(lines(rowTexts(*app, bob)), lines(QStringList{"before"} + away + live));
        app->quit();
        server->run_lua("prosody.kx_stamp = nil; return \"unstamped\"", "unstamped");
    }
}

// The account's archive answers the page of the user's conversation with a contact (read before
// the rest) without its last result, though it says it is complete; the rest of the archive, which
// brings that result, answers late. A message of the contact's that comes meanwhile waits for it:
// the conversation is not current before the archive gave all it holds, and what it holds is told
// in the order written.
TEST_F(SlowArchiveTest, AConversationsPageThatWithholdsItsLastResultLeavesItWaiting) {
    const QString alice = account("mia");
    const QString bob = account("ned");
    server->set_contacts(alice.toStdString(), {{bob.toStdString(), "", "", "both"}});
    server->set_contacts(bob.toStdString(), {{alice.toStdString(), "", "", "both"}});
    BareXmppPeer peer(server->port(), kChatDomain, bob);
    ASSERT_TRUE(peer.waitConnected());
    ImServiceOptions o = heldOptions(true);
    // Nothing is shown for the hold's bound: what waits is told in its order.
    o.liveHoldLimit = std::chrono::hours(1);
    auto app = makePeer(QStringLiteral("mia"), o);
    ASSERT_TRUE(app->signIn());
    ASSERT_TRUE(peer.send(peer.chat(alice, QString(), QStringLiteral("before"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowTexts(*app, bob).contains("before"); },
                                waitMs(deliveryBound(o))));
    app->quit();
    app.reset();
    const QStringList away = numbered(QStringLiteral("away"), 3);
    for (const QString& text : away) ASSERT_TRUE(peer.send(peer.chat(alice, QString(), text)));
    ASSERT_TRUE(peer.waitHandled());
    server->run_lua("prosody.kx_withhold_own = true; return \"withholding\"", "withholding");
    holdArchiveAnswers(*server, "self");
    app = makePeer(QStringLiteral("mia"), o);
    TellOrder told;
    told.chatter = bob;
    app->chat().addDelegate(&told);
    ASSERT_TRUE(app->signInOnly());
    // The conversation's page, answered without its last result; then the rest, held.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return heldArchiveQueries(*server) > 0; }, waitMs(requestBound(o))));
    answerHeldArchiveQueries(*server);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return told.texts == away.mid(0, 2); }, waitMs(requestBound(o))))
        << lines(told.texts);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return heldArchiveQueries(*server) > 0; }, waitMs(requestBound(o))));
    // To the app's own connection (it is not shown available yet), read by it before the rest
    // of the archive answers.
    const QString appJid = peer.jidOf(alice) + QLatin1Char('/') + o.resource;
    QXmppMessage live = peer.chat(alice, QStringLiteral("live"), QStringLiteral("live"));
    live.setTo(appJid);
    ASSERT_TRUE(peer.send(live));
    ASSERT_TRUE(peer.waitReadBy(appJid));
    releaseArchiveAnswers(*server);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app->xmpp().isCaughtUp() && told.texts.contains("live"); },
                        waitMs(requestBound(o))))
        << lines(told.texts);
    EXPECT_EQ(lines(told.texts), lines(away + QStringList{"live"}));
    EXPECT_EQ(lines(rowTexts(*app, bob)),
              lines(QStringList{"before"} + away + QStringList{"live"}));
    app->chat().removeDelegate(&told);
    app->quit();
}

// A member writes to a group while the group's archive holds its answers at the account's
// join: the member's messages are shown within the bound, and what the archive then brings
// (written before them, while the account was away) goes before them, in the order written.
TEST_F(SlowArchiveTest, AGroupMembersLiveMessagesAreShownWhileTheGroupsArchiveAnswersLate) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "late" : "never");
        const QString role = answers ? QStringLiteral("alice") : QStringLiteral("carol");
        const QString bob = account(answers ? "bob" : "dave");
        const ImServiceOptions o = heldOptions(answers);
        auto app = makePeer(role, o);
        ASSERT_TRUE(app->signIn());
        std::optional<GroupLeftBehind> made =
            groupLeftBehind(app, answers ? "Late archive" : "Silent archive", bob, o);
        ASSERT_TRUE(made);
        const QString groupId = made->groupId;
        const QString roomJid = made->roomJid;
        BareXmppPeer& peer = *made->member;
        for (const QString& text : numbered(QStringLiteral("away"), kAway))
            ASSERT_TRUE(peer.sendToRoom(roomJid, text, text));
        ASSERT_TRUE(peer.waitHandled());
        holdArchiveAnswers(*server, "bare");
        const std::size_t presencesBefore = peer.presences().size();
        app = makePeer(role, o);
        ASSERT_TRUE(app->signIn());
        // The account is in the room again (its join reads the archive, which holds its answer).
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (std::size_t i = presencesBefore; i < peer.presences().size(); ++i) {
                    const QXmppPresence& p = peer.presences()[i];
                    if (p.from().startsWith(roomJid + QLatin1Char('/')) &&
                        !p.from().endsWith(QStringLiteral("/bob")) &&
                        p.type() == QXmppPresence::Available)
                        return true;
                }
                return false;
            },
            waitMs(requestBound(o))));
        const QStringList live = numbered(QStringLiteral("live"), kLive);
        for (const QString& text : live) ASSERT_TRUE(peer.sendToRoom(roomJid, text, text));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownTexts(app->events, groupId) == live; },
                                    liveShownWithin(o)))
            << lines(shownTexts(app->events, groupId));
        if (answers) {
            EXPECT_GT(heldArchiveQueries(*server), 0);
            releaseArchiveAnswers(*server);
            const QStringList expected =
                QStringList{"before"} + numbered(QStringLiteral("away"), kAway) + live;
            ASSERT_TRUE(QTest::qWaitFor([&] { return rowTexts(*app, groupId) == expected; },
                                        waitMs(requestBound(o))))
                << lines(rowTexts(*app, groupId));
        } else {
            // Given up on (each page is asked three times): the notice, before what was shown.
            const QStringList expected = QStringList{"before", "[notice]"} + live;
            ASSERT_TRUE(QTest::qWaitFor([&] { return rowTexts(*app, groupId) == expected; },
                                        waitMs(3 * requestBound(o))))
                << lines(rowTexts(*app, groupId));
            releaseArchiveAnswers(*server);
        }
        app->quit();
    }
}

// A group's join whose archive answers late, the bound on holding live messages passing mid-join:
// a member whose clock is an hour behind writes (the live messages carry that stamp), and they are
// shown before the pages, placed by it. What the pages then bring (written before them, while
// the account was away) still goes before them, in the archive's order: on the same join, and on
// the join of the app started again after a kill while the archive still held its answer. Each
// message is stored once, and none is lost.
TEST_F(SlowArchiveTest, PagesThatComeAfterLiveMessagesWereShownGoBeforeThemInTheArchivesOrder) {
    struct Case {
        const char* name;
        bool killed;
    };
    for (const Case& c : {Case{"the same join", false}, Case{"killed and started again", true}}) {
        SCOPED_TRACE(c.name);
        const QString role = c.killed ? QStringLiteral("erin") : QStringLiteral("frank");
        const QString bob = account(c.killed ? "gina" : "hal");
        const ImServiceOptions o = heldOptions(true);
        auto app = makePeer(role, o);
        ASSERT_TRUE(app->signIn());
        std::optional<GroupLeftBehind> made = groupLeftBehind(app, "Skewed clock", bob, o);
        ASSERT_TRUE(made);
        const QString groupId = made->groupId;
        const QString roomJid = made->roomJid;
        BareXmppPeer& peer = *made->member;
        for (const QString& text : numbered(QStringLiteral("away"), kAway))
            ASSERT_TRUE(peer.sendToRoom(roomJid, text, text));
        ASSERT_TRUE(peer.waitHandled());
        holdArchiveAnswers(*server, "bare");
        const std::size_t presencesBefore = peer.presences().size();
        app = makePeer(role, o);
        ASSERT_TRUE(app->signIn());
        const auto inRoomSince = [&](std::size_t since) {
            for (std::size_t i = since; i < peer.presences().size(); ++i) {
                const QXmppPresence& p = peer.presences()[i];
                if (p.from().startsWith(roomJid + QLatin1Char('/')) &&
                    !p.from().endsWith(QStringLiteral("/bob")) &&
                    p.type() == QXmppPresence::Available)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return inRoomSince(presencesBefore); }, waitMs(requestBound(o))));
        const QStringList live = numbered(QStringLiteral("live"), kLive);
        const QDateTime behind = QDateTime::currentDateTimeUtc().addSecs(-3600);
        for (const QString& text : live) {
            QXmppMessage m(QString(), roomJid, text);
            m.setType(QXmppMessage::GroupChat);
            m.setId(text);
            m.setOriginId(text);
            m.setStamp(behind);
            ASSERT_TRUE(peer.send(m));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownTexts(app->events, groupId) == live; },
                                    liveShownWithin(o)))
            << lines(shownTexts(app->events, groupId));
        EXPECT_GT(heldArchiveQueries(*server), 0);
        if (c.killed) {
            // Gone without a word while its join's archive holds its answer; started again, its
            // join asks again, and that waits too.
            app->kill();
            const int heldBefore = heldArchiveQueries(*server);
            app = makePeer(role, o);
            ASSERT_TRUE(app->signIn());
            ASSERT_TRUE(QTest::qWaitFor([&] { return heldArchiveQueries(*server) > heldBefore; },
                                        waitMs(requestBound(o))));
        }
        releaseArchiveAnswers(*server);
        const QStringList expected =
            QStringList{"before"} + numbered(QStringLiteral("away"), kAway) + live;
        EXPECT_TRUE(QTest::qWaitFor([&] { return rowTexts(*app, groupId) == expected; },
                                    waitMs(requestBound(o))))
            << lines(rowTexts(*app, groupId));
        app->quit();
    }
}

// A group's join reads the group's archive back, a page at a time, past a message the user wrote
// in an earlier run and the group may have (not confirmed), and the archive answers each page
// late. A member writes once the newest page was read: the messages are shown within the bound,
// and no page brings them (they were written after the newest). Stamped by the member's clock,
// an hour behind (a server's whole second on what it sends again after a resumption alike), they
// still go after everything the pages bring, which was written before them while the account
// was away, and each message is stored once.
TEST_F(SlowArchiveTest, LiveMessagesNoPageBringsGoAfterWhatTheJoinsPagesBring) {
    const QString role = QStringLiteral("kim");
    const QString bob = account("lou");
    ImServiceOptions o = heldOptions(true);
    // A page of two: the pages from the newest end reach back to the user's message in three.
    o.roomArchivePageSize = 2;
    auto app = makePeer(role, o);
    ASSERT_TRUE(app->signIn());
    std::optional<GroupLeftBehind> made = groupLeftBehind(app, "Late pages", bob, o);
    ASSERT_TRUE(made);
    const QString groupId = made->groupId;
    const QString roomJid = made->roomJid;
    BareXmppPeer& peer = *made->member;
    // The user writes to the group while the account's own archive holds its answer (nothing is
    // written before the catch-up), and the app ends with the message not confirmed.
    holdArchiveAnswers(*server, "self");
    app = makePeer(role, o);
    ASSERT_TRUE(app->signInOnly());
    ImMessagePtr mine = textMessage(groupId, QStringLiteral("mine"));
    mine->messageType = ImMessageType::groupChat;
    app->chat().sendMessage(mine, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowTexts(*app, groupId).contains("mine"); },
                                waitMs(deliveryBound(o))));
    app->quit();
    app.reset();
    releaseArchiveAnswers(*server);
    for (const QString& text : numbered(QStringLiteral("away"), kAway))
        ASSERT_TRUE(peer.sendToRoom(roomJid, text, text));
    ASSERT_TRUE(peer.waitHandled());

    holdArchiveAnswers(*server, "bare");
    app = makePeer(role, o);
    ASSERT_TRUE(app->signIn());
    // The newest page is answered late; so is the next one, asked after it.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return heldArchiveQueries(*server) > 0; }, waitMs(requestBound(o))));
    answerHeldArchiveQueries(*server);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return heldArchiveQueries(*server) > 0; }, waitMs(requestBound(o))));
    const QStringList live = numbered(QStringLiteral("live"), kLive);
    const QDateTime behind = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (const QString& text : live) {
        QXmppMessage m(QString(), roomJid, text);
        m.setType(QXmppMessage::GroupChat);
        m.setId(text);
        m.setOriginId(text);
        m.setStamp(behind);
        ASSERT_TRUE(peer.send(m));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownTexts(app->events, groupId) == live; },
                                liveShownWithin(o)))
        << lines(shownTexts(app->events, groupId));
    releaseArchiveAnswers(*server);
    const QStringList expected =
        QStringList{"before", "mine"} + numbered(QStringLiteral("away"), kAway) + live;
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowTexts(*app, groupId) == expected; },
                                waitMs(requestBound(o))))
        << lines(rowTexts(*app, groupId));
    // The user's message went once the group took messages, and the group's copy confirmed it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const ImMessagePtr& m : stored(*app, groupId))
                if (m->isOutgoing && m->deliveryState == ImMessageDeliveryState::delivered)
                    return true;
            return false;
        },
        waitMs(deliveryBound(o))));
    app->quit();
}

// The first words of each row's text ("away 3" of "away 3 xxx..."), or "[notice]".
QStringList rowLabels(ChatPeer& peer, const QString& chatter) {
    QStringList labels;
    for (const QString& text : rowTexts(peer, chatter))
        labels << text.section(QLatin1Char(' '), 0, 1);
    return labels;
}

// Waits until this second is over and the next has just begun (so that what is written next
// falls in one second of the archive's stamps, which are whole seconds).
bool aSecondBegun() {
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    return QTest::qWaitFor(
        [second] {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            return now / 1000 > second && now % 1000 < 100;
        },
        2100);
}

// A group's join whose newest page is more than its bound in bytes (a quarter of a small budget
// of held messages), written in one second while the account was away (the archive stamps whole
// seconds): the join reads the rest of the archive from the oldest on, the newest page with it,
// and hands over no part of a page before what the archive holds before it. The archive answers
// each page late; a member writes once the room takes messages (shown within the bound on
// holding them). Every message is stored once, in the order written, and what the pages brought
// is told in that order.
TEST_F(SlowArchiveTest, APageOverItsBoundInBytesKeepsTheArchivesOrder) {
    const QString role = QStringLiteral("mona");
    const QString bob = account("ned");
    ImServiceOptions o = heldOptions(true);
    // A budget of 64 KiB: what is read from the archive's end holds at most 16 KiB, less than
    // two of these messages (some 9 KiB each held). Pages of five: nine messages make a page
    // from the end and the four before it, a page read from the oldest on and part of the next.
    o.heldMessageBytes = 64 * 1024;
    o.roomArchivePageSize = 5;
    auto app = makePeer(role, o);
    ASSERT_TRUE(app->signIn());
    std::optional<GroupLeftBehind> made = groupLeftBehind(app, "Large pages", bob, o);
    ASSERT_TRUE(made);
    const QString groupId = made->groupId;
    const QString roomJid = made->roomJid;
    BareXmppPeer& peer = *made->member;
    constexpr int kLarge = 9;
    ASSERT_TRUE(aSecondBegun());
    for (int i = 0; i < kLarge; ++i) {
        const QString id = QStringLiteral("large-%1").arg(i);
        ASSERT_TRUE(peer.sendToRoom(
            roomJid, id, QStringLiteral("away %1 ").arg(i) + QString(4000, QLatin1Char('x'))));
    }
    ASSERT_TRUE(peer.waitHandled());

    holdArchiveAnswers(*server, "bare");
    app = makePeer(role, o);
    ASSERT_TRUE(app->signIn());
    // The newest page is answered; the next, asked after it, waits while the member writes.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return heldArchiveQueries(*server) > 0; }, waitMs(requestBound(o))));
    answerHeldArchiveQueries(*server);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return heldArchiveQueries(*server) > 0; }, waitMs(requestBound(o))));
    const QStringList live = numbered(QStringLiteral("live"), 3);
    for (const QString& text : live) ASSERT_TRUE(peer.sendToRoom(roomJid, text, text));
    ASSERT_TRUE(peer.waitHandled());
    releaseArchiveAnswers(*server);
    const QStringList away = numbered(QStringLiteral("away"), kLarge);
    const QStringList expected = QStringList{"before"} + away + live;
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowLabels(*app, groupId) == expected; },
                                waitMs(3 * requestBound(o))))
        << lines(rowLabels(*app, groupId));
    // Told once the join's reading ended (or sooner, the budget spent), in that order.
    QStringList told, toldAway;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            told.clear();
            toldAway.clear();
            for (const QString& text : shownTexts(app->events, groupId))
                told << text.section(QLatin1Char(' '), 0, 1);
            for (const QString& label : told)
                if (label.startsWith(QLatin1String("away"))) toldAway << label;
            return toldAway.size() >= kLarge;
        },
        waitMs(requestBound(o))))
        << lines(told);
    EXPECT_EQ(toldAway.join(QLatin1Char(',')).toStdString(),
              away.join(QLatin1Char(',')).toStdString())
        << lines(told);
    app->quit();
}

// The user's message is the last the group was heard to say (its copy from the group confirmed
// it), and the app ends. A member writes in the same second, then more: once the app is started
// again, its join reads the group's archive after the user's message, the member's first from
// the oldest on (a page from the end holds the newest two), with the archive's whole second. It
// goes after the user's message, which the app placed by its own clock within that second.
TEST_F(SlowArchiveTest, WhatTheArchiveHoldsAfterTheUsersOwnLastMessageGoesAfterIt) {
    const QString role = QStringLiteral("olga");
    const QString bob = account("pete");
    ImServiceOptions o = heldOptions(true);
    o.roomArchivePageSize = 2;
    auto app = makePeer(role, o);
    ASSERT_TRUE(app->signIn());
    std::optional<GroupLeftBehind> made = groupLeftBehind(app, "Own last", bob, o);
    ASSERT_TRUE(made);
    const QString groupId = made->groupId;
    const QString roomJid = made->roomJid;
    BareXmppPeer& peer = *made->member;
    QStringList expected{"before"};
    // The member's message must fall in the second the user's was written in: on a machine too
    // slow for that, it is tried again (a few times), the messages so far staying where they are.
    bool sameSecond = false;
    for (int attempt = 0; attempt < 4 && !sameSecond; ++attempt) {
        app = makePeer(role, o);
        ASSERT_TRUE(app->signIn());
        ASSERT_TRUE(QTest::qWaitFor([&] { return rowLabels(*app, groupId) == expected; },
                                    waitMs(2 * requestBound(o))))
            << lines(rowLabels(*app, groupId));
        ASSERT_TRUE(aSecondBegun());
        const QString mineText = QStringLiteral("mine %1").arg(attempt);
        ImMessagePtr mine = textMessage(groupId, mineText);
        mine->messageType = ImMessageType::groupChat;
        app->chat().sendMessage(mine, nullptr);
        qint64 writtenMs = 0;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const ImMessagePtr& m : stored(*app, groupId))
                    if (m->isOutgoing && m->messageId == mine->messageId &&
                        m->deliveryState == ImMessageDeliveryState::delivered) {
                        writtenMs = m->timestamp;
                        return true;
                    }
                return false;
            },
            waitMs(deliveryBound(o))));
        app->quit();
        app.reset();
        const QString first = QStringLiteral("after %1").arg(attempt);
        ASSERT_TRUE(peer.sendToRoom(roomJid, first, first));
        ASSERT_TRUE(peer.waitHandled());
        sameSecond = QDateTime::currentMSecsSinceEpoch() / 1000 == writtenMs / 1000;
        expected << mineText << first;
    }
    for (const QString& text : numbered(QStringLiteral("then"), 3)) {
        ASSERT_TRUE(peer.sendToRoom(roomJid, text, text));
        expected << text;
    }
    ASSERT_TRUE(peer.waitHandled());
    app = makePeer(role, o);
    ASSERT_TRUE(app->signIn());
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowLabels(*app, groupId) == expected; },
                                waitMs(3 * requestBound(o))))
        << lines(rowLabels(*app, groupId)) << (sameSecond ? "" : "\n(never in one second)");
    app->quit();
}

}  // namespace

namespace {

struct StoreProblems : ImChatManagerDelegate {
    QStringList told;
    void chatStoreProblem(const QString& text) override { told << text; }
};

}  // namespace

// A contact's invitation into a group comes while the disk is full and the account's own archive
// is still being read (the invitation waits to be checked until it is): the user is told the
// history could not be written, and the server is never told the invitation was handled, so that
// once there is room it gives it again on the resumed stream and the store keeps it (it would
// otherwise be lost with the app's end before its check).
TEST_F(SlowArchiveTest, AnInvitationTheFullDiskKeptOutIsToldAndKeptOnceThereIsRoom) {
    const QString alice = account("alice");
    const QString bob = account("bob");
    server->set_contacts(alice.toStdString(), {{bob.toStdString(), "", "", "both"}});
    server->set_contacts(bob.toStdString(), {{alice.toStdString(), "", "", "both"}});
    BareXmppPeer peer(server->port(), kChatDomain, bob);
    ASSERT_TRUE(peer.waitConnected());
    TcpRelay relay(server->port());
    ImServiceOptions o = heldOptions(true);
    o.port = relay.port();
    auto app = makePeer("alice", o);
    StoreProblems problems;
    app->chat().addDelegate(&problems);
    holdArchiveAnswers(*server, "self");
    const std::size_t presencesBefore = peer.presences().size();
    ASSERT_TRUE(app->signInOnly());
    // Shown available while the archive holds its answer: a lost link resumes the session.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (std::size_t i = presencesBefore; i < peer.presences().size(); ++i)
                if (peer.presences()[i].from().startsWith(alice) &&
                    peer.presences()[i].type() == QXmppPresence::Available)
                    return true;
            return false;
        },
        liveShownWithin(o)));
    const QString groupId = unique(QStringLiteral("nightshift"));
    const QByteArray invitation =
        "<message id='invited-1' to='" +
        (peer.jidOf(alice) + QLatin1Char('/') + o.resource).toHtmlEscaped().toUtf8() +
        "'><x xmlns='jabber:x:conference' jid='" +
        (groupId + QLatin1Char('@') + QString::fromStdString(server->muc_service())).toUtf8() +
        "' reason='night shift'/></message>";
    const QString path = app->xmpp().storePath();
    bool sent = false;
    bool told = false;
    {
        // Nothing is checked meanwhile: a check's words would not be written either.
        FullDisk full;
        sent = peer.sendRaw(invitation);
        told = sent &&
               QTest::qWaitFor([&] { return !problems.told.isEmpty(); }, waitMs(deliveryBound(o)));
    }
    ASSERT_TRUE(sent);
    EXPECT_TRUE(told);
    if (told) {
        EXPECT_EQ(problems.told.back(), localizedString(QStringLiteral("chat.store.writeFailed")))
            << problems.told.back().toStdString();
    }
    const QString key = QStringLiteral("groups.invitation.") + groupId + QLatin1Char('\n') + bob;
    const auto kept = [&] {
        return storeValue(path, QStringLiteral("SELECT count(*) FROM marks WHERE key = ?"), {key})
            .toInt();
    };
    EXPECT_EQ(kept(), 0);
    const int resumed = app->xmpp().resumedConnections();
    ASSERT_GT(relay.dropAll(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->xmpp().resumedConnections() > resumed; },
                                waitMs(reconnectedBound(o))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return kept() == 1; }, waitMs(deliveryBound(o))))
        << "the invitation is not in the store";
    releaseArchiveAnswers(*server);
    app->chat().removeDelegate(&problems);
    app->quit();
}
