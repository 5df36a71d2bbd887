// A room archive's read against answers written by hand, without a server: a page a busy server
// answers late is asked again, and whichever ask's answers come are taken; a page no ask gets an
// answer for in time ends the read cut short.
#include "im/room_archive.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QTimer>
#include <QXmlStreamWriter>
#include <QtTest/QTest>
#include <optional>

using namespace kx::app::im;

namespace {

const QString kRoom = QStringLiteral("lobby@chatrooms.store.kxinspect");

QDomElement parsed(const QString& xml, QDomDocument& holder) {
    holder = QDomDocument();
    EXPECT_TRUE(holder.setContent(xml, true)) << xml.toStdString();
    return holder.documentElement();
}

// One ask of a page as the read wrote it: its iq id, query id and the archive id it reads after.
struct Ask {
    QString iqId;
    QString queryId;
    QString after;
};

Ask askOf(const QXmppIq& iq) {
    QString xml;
    QXmlStreamWriter writer(&xml);
    iq.toXml(&writer);
    QDomDocument holder;
    const QDomElement query = parsed(xml, holder).firstChildElement(QStringLiteral("query"));
    return Ask{iq.id(), query.attribute(QStringLiteral("queryid")),
               query.firstChildElement(QStringLiteral("set"))
                   .firstChildElement(QStringLiteral("after"))
                   .text()};
}

// The room's side is a script: what it answers to each ask (by number, from 0) comes in the event
// loop's next turn, before any time limit, however slow the machine.
class RoomArchiveRead : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds kTimeout{50};

    void start(std::function<void(std::size_t ask)> script) {
        archive.read(
            [this, script](const QXmppIq& iq) {
                asks.push_back(askOf(iq));
                const std::size_t n = asks.size() - 1;
                QTimer::singleShot(0, &owner, [script, n] { script(n); });
                return true;
            },
            kRoom, QStringLiteral("a0"), [this](const QXmppMessage& m) { taken << m.stanzaId(); },
            [this](RoomArchive::Outcome o) { outcome = o; });
    }

    // The room's result `archiveId` for the query.
    void result(const Ask& ask, const QString& archiveId) {
        QDomDocument holder;
        archive.handleStanza(
            parsed(QStringLiteral(
                       "<message xmlns='jabber:client' from='%1'><result xmlns='urn:xmpp:mam:2' "
                       "queryid='%2' id='%3'><forwarded xmlns='urn:xmpp:forward:0'><delay "
                       "xmlns='urn:xmpp:delay' stamp='2026-12-15T10:00:00Z'/><message "
                       "xmlns='jabber:client' from='%1/bob' type='groupchat'><body>text of "
                       "%3</body></message></forwarded></result></message>")
                       .arg(kRoom, ask.queryId, archiveId),
                   holder));
    }

    // The end of the page the ask asked for, ending with `last`.
    void end(const Ask& ask, const QString& last, bool complete) {
        QDomDocument holder;
        archive.handleStanza(
            parsed(QStringLiteral(
                       "<iq xmlns='jabber:client' type='result' id='%1' from='%2'><fin "
                       "xmlns='urn:xmpp:mam:2' complete='%3'><set "
                       "xmlns='http://jabber.org/protocol/rsm'><last>%4</last></set></fin></iq>")
                       .arg(ask.iqId, kRoom,
                            complete ? QStringLiteral("true") : QStringLiteral("false"), last),
                   holder));
    }

    bool waitOutcome() {
        return QTest::qWaitFor([&] { return outcome.has_value(); }, 10000);
    }

    QObject owner;
    RoomArchive archive{&owner, kTimeout, 100, 10};
    std::vector<Ask> asks;
    QStringList taken;
    std::optional<RoomArchive::Outcome> outcome;
};

}  // namespace

TEST_F(RoomArchiveRead, APageAnsweredLateIsAskedAgainAndEveryAsksAnswersAreTaken) {
    start([this](std::size_t ask) {
        if (ask == 1) {
            // Asked again: the first ask's results and end come now, late.
            result(asks[0], QStringLiteral("a1"));
            result(asks[0], QStringLiteral("a2"));
            end(asks[0], QStringLiteral("a2"), false);
        } else if (ask == 2) {
            // The second ask's answers to the page before still come: handed over as well (the
            // store knows them by their archive ids); its end no longer counts.
            result(asks[1], QStringLiteral("a1"));
            end(asks[1], QStringLiteral("a1"), false);
            result(asks[2], QStringLiteral("a3"));
            end(asks[2], QStringLiteral("a3"), true);
        }
    });
    ASSERT_TRUE(waitOutcome());
    EXPECT_EQ(outcome, RoomArchive::Outcome::complete);
    ASSERT_EQ(asks.size(), 3u);
    // The same page again under the same query, then the next one.
    EXPECT_EQ(asks[0].after, QStringLiteral("a0"));
    EXPECT_EQ(asks[1].after, QStringLiteral("a0"));
    EXPECT_EQ(asks[1].queryId, asks[0].queryId);
    EXPECT_NE(asks[1].iqId, asks[0].iqId);
    EXPECT_EQ(asks[2].after, QStringLiteral("a2"));
    EXPECT_EQ(taken.join(' ').toStdString(), "a1 a2 a1 a3");
}

TEST_F(RoomArchiveRead, APageNoAskOfWhichIsAnsweredInTimeEndsTheReadCutShort) {
    start([](std::size_t) {});
    ASSERT_TRUE(waitOutcome());
    EXPECT_EQ(outcome, RoomArchive::Outcome::cutShort);
    EXPECT_EQ(asks.size(), 3u);
    for (const Ask& ask : asks) EXPECT_EQ(ask.after, QStringLiteral("a0"));
    // What comes after the end is nobody's.
    result(asks[0], QStringLiteral("a1"));
    EXPECT_TRUE(taken.isEmpty());
}
