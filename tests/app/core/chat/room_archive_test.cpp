// A room archive's read against answers written by hand, without a server: a page a busy server
// answers late is asked again, and whichever ask's answers come are taken; a page no ask gets an
// answer for in time ends the read cut short; each page read from the oldest is told with the
// archive id it ends at, and the read ends at a given id; a page from the newest end is asked
// before a given id (or from the archive's end), within what came after the id, and tells its
// ids, its oldest time and whether more came before it. A join's catch-up over such reads hands
// its messages over so that they are stored in the archive's order. An archive that no longer
// holds the id read after is read from its oldest message on, and tells the gap.
#include "im/room_archive.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDomDocument>
#include <QSet>
#include <QTimer>
#include <QXmlStreamWriter>
#include <QtTest/QTest>
#include <algorithm>
#include <optional>
#include <tuple>

#include "im/room_catch_up.h"

using namespace kx::app::im;

namespace {

const QString kRoom = QStringLiteral("lobby@chatrooms.store.kxinspect");

QDomElement parsed(const QString& xml, QDomDocument& holder) {
    holder = QDomDocument();
    EXPECT_TRUE(holder.setContent(xml, true)) << xml.toStdString();
    return holder.documentElement();
}

// One ask of a page as the read wrote it: its iq id, query id, the archive id it reads after,
// and whether it asks from the newest end (a "before", empty: the archive's end) and before what.
struct Ask {
    QString iqId;
    QString queryId;
    QString after;
    bool fromTheEnd = false;
    QString before;
};

Ask askOf(const QXmppIq& iq) {
    QString xml;
    QXmlStreamWriter writer(&xml);
    iq.toXml(&writer);
    QDomDocument holder;
    const QDomElement query = parsed(xml, holder).firstChildElement(QStringLiteral("query"));
    const QDomElement set = query.firstChildElement(QStringLiteral("set"));
    const QDomElement before = set.firstChildElement(QStringLiteral("before"));
    return Ask{iq.id(), query.attribute(QStringLiteral("queryid")),
               set.firstChildElement(QStringLiteral("after")).text(), !before.isNull(),
               before.text()};
}

// The room's side is a script: what it answers to each ask (by number, from 0) comes in the event
// loop's next turn, before any time limit, however slow the machine.
class RoomArchiveRead : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds kTimeout{50};

    RoomArchive::Send scripted(std::function<void(std::size_t ask)> script) {
        return [this, script](const QXmppIq& iq) {
            asks.push_back(askOf(iq));
            const std::size_t n = asks.size() - 1;
            QTimer::singleShot(0, &owner, [script, n] { script(n); });
            return true;
        };
    }
    void start(std::function<void(std::size_t ask)> script, const QString& until = {}) {
        archive.read(
            scripted(script), kRoom, QStringLiteral("a0"),
            [this](const QXmppMessage& m, const QString&) { taken << m.stanzaId(); },
            [this](RoomArchive::Outcome o) { outcome = o; },
            [this](const QString& last) { pagesEnded << last; }, 0, until);
    }
    void startBack(const QString& before, std::function<void(std::size_t ask)> script) {
        archive.readBack(
            scripted(script), kRoom, QStringLiteral("a0"), before,
            [this](const QXmppMessage& m, const QString&) { taken << m.stanzaId(); },
            [this](RoomArchive::Outcome o, const RoomArchive::BackPage& page) {
                outcome = o;
                backPage = page;
            });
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

    // The room refuses the page the ask asked for.
    void refuse(const Ask& ask, const QString& condition) {
        QDomDocument holder;
        archive.handleStanza(
            parsed(QStringLiteral("<iq xmlns='jabber:client' type='error' id='%1' from='%2'><error "
                                  "type='modify'><%3 xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                                  "</error></iq>")
                       .arg(ask.iqId, kRoom, condition),
                   holder));
    }

    bool waitOutcome() {
        return QTest::qWaitFor([&] { return outcome.has_value(); }, 10000);
    }

    QObject owner;
    RoomArchive archive{&owner, kTimeout, 100, 10};
    std::vector<Ask> asks;
    QStringList taken;
    QStringList pagesEnded;
    RoomArchive::BackPage backPage;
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

TEST_F(RoomArchiveRead, EachPageReadFromTheOldestIsToldWithTheIdItEndsAtAndTheReadEndsAtAnId) {
    for (const bool until : {false, true}) {
        SCOPED_TRACE(until ? "until a2" : "to the archive's end");
        asks.clear();
        pagesEnded.clear();
        outcome.reset();
        start(
            [this](std::size_t ask) {
                const QString id = QStringLiteral("a%1").arg(ask + 1);
                result(asks[ask], id);
                end(asks[ask], id, ask == 2);
            },
            until ? QStringLiteral("a2") : QString());
        ASSERT_TRUE(waitOutcome());
        EXPECT_EQ(outcome, RoomArchive::Outcome::complete);
        EXPECT_EQ(pagesEnded.join(' ').toStdString(), until ? "a1 a2" : "a1 a2 a3");
        for (const Ask& ask : asks) EXPECT_FALSE(ask.fromTheEnd);
    }
}

// A page whose end names a result it did not give (saying it is complete, or not), one before
// those it gave, or none: the page is told read as far as the results it gave, and the read goes
// on after the last of them; a page that names an end and gave nothing ends the read cut short.
TEST_F(RoomArchiveRead, APageIsReadAsFarAsTheResultsItGaveWhateverItsEndNames) {
    struct Case {
        const char* name;
        QString claimedLast;  // what the first page's end names
        bool complete;
        QStringList given;  // the first page's results
        RoomArchive::Outcome outcome;
        const char* pagesEnded;
        const char* taken;
    };
    const Case cases[] = {
        {"complete, naming one it kept back",
         "a3",
         true,
         {"a1", "a2"},
         RoomArchive::Outcome::complete,
         "a2 a3",
         "a1 a2 a3"},
        {"more, naming one it kept back",
         "a3",
         false,
         {"a1", "a2"},
         RoomArchive::Outcome::complete,
         "a2 a3",
         "a1 a2 a3"},
        {"naming its first",
         "a1",
         false,
         {"a1", "a2"},
         RoomArchive::Outcome::complete,
         "a2 a3",
         "a1 a2 a3"},
        {"naming none",
         "",
         true,
         {"a1", "a2"},
         RoomArchive::Outcome::complete,
         "a2 a3",
         "a1 a2 a3"},
        {"naming one and giving none", "a3", true, {}, RoomArchive::Outcome::cutShort, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asks.clear();
        taken.clear();
        pagesEnded.clear();
        outcome.reset();
        start([this, &c](std::size_t ask) {
            if (ask == 0) {
                for (const QString& id : c.given) result(asks[0], id);
                return end(asks[0], c.claimedLast, c.complete);
            }
            // Honest from then on: what follows the id asked after.
            if (asks[ask].after == QStringLiteral("a1")) result(asks[ask], QStringLiteral("a2"));
            if (asks[ask].after != QStringLiteral("a3")) result(asks[ask], QStringLiteral("a3"));
            end(asks[ask], QStringLiteral("a3"), true);
        });
        ASSERT_TRUE(waitOutcome());
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(pagesEnded.join(' ').toStdString(), c.pagesEnded);
        EXPECT_EQ(taken.join(' ').toStdString(), c.taken);
        if (c.outcome == RoomArchive::Outcome::complete) {
            ASSERT_EQ(asks.size(), 2u);
            EXPECT_EQ(asks[1].after, QStringLiteral("a2"));
        }
    }
}

TEST_F(RoomArchiveRead, APageFromTheNewestEndTellsItsIdsItsOldestTimeAndWhetherMoreCameBefore) {
    struct Case {
        const char* name;
        QString before;
        bool more;
    };
    const Case cases[] = {{"the end, more before it", "", true},
                          {"the end, all of it", "", false},
                          {"before a page read", "a8", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asks.clear();
        taken.clear();
        outcome.reset();
        backPage = {};
        startBack(c.before, [this, c](std::size_t ask) {
            result(asks[ask], QStringLiteral("a6"));
            result(asks[ask], QStringLiteral("a7"));
            QDomDocument holder;
            archive.handleStanza(parsed(
                QStringLiteral("<iq xmlns='jabber:client' type='result' id='%1' from='%2'><fin "
                               "xmlns='urn:xmpp:mam:2' complete='%3'><set "
                               "xmlns='http://jabber.org/protocol/rsm'><first>a6</first><last>a7"
                               "</last></set></fin></iq>")
                    .arg(asks[ask].iqId, kRoom,
                         c.more ? QStringLiteral("false") : QStringLiteral("true")),
                holder));
        });
        ASSERT_TRUE(waitOutcome());
        EXPECT_EQ(outcome, c.more ? RoomArchive::Outcome::partial : RoomArchive::Outcome::complete);
        ASSERT_EQ(asks.size(), 1u);
        EXPECT_TRUE(asks[0].fromTheEnd);
        EXPECT_EQ(asks[0].before, c.before);
        EXPECT_EQ(asks[0].after, QStringLiteral("a0"));
        EXPECT_EQ(taken.join(' ').toStdString(), "a6 a7");
        EXPECT_EQ(backPage.first, QStringLiteral("a6"));
        EXPECT_EQ(backPage.last, QStringLiteral("a7"));
        EXPECT_EQ(backPage.oldestMs,
                  QDateTime(QDate(2026, 12, 15), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch());
    }
}

// A join's catch-up against a room's archive written by hand: read from the newest end first and
// then the rest from the oldest, what it hands over, stored as the chat store orders a room (by
// time stamp, then in the order stored; a copy of a stored message adds nothing), is in the
// archive's order, also where the archive gave one whole-second stamp to messages on both sides
// of where the two reads meet, and to messages of two pages read from the end.
namespace {

class RoomCatchUpOrder : public ::testing::Test {
protected:
    // The archive: its ids in order, each with its stamp (seconds after 10:00:00).
    struct Archived {
        QString id;
        int second;
    };

    void run(const std::vector<Archived>& archive, int pageSize, qint64 heldSinceMs = 0) {
        // The read's timers and the script's answers end with the run.
        QObject owner;
        RoomCatchUps catchUps(
            &owner, std::chrono::milliseconds(5000), RoomArchiveLimits{pageSize, 10},
            [this](const QString&) { ++ends; },
            [this](const QXmppMessage& m, const QString&) { handed.push_back(m); });
        const RoomArchive::Send send = [this, &owner, &catchUps, archive,
                                        pageSize](const QXmppIq& iq) {
            const Ask ask = askOf(iq);
            QTimer::singleShot(0, &owner, [this, &catchUps, archive, pageSize, ask] {
                answer(catchUps, archive, pageSize, ask);
            });
            return true;
        };
        RoomHeard heard;
        heard.timeMs = 1;
        heard.archiveId = QStringLiteral("a0");
        heard.heldSinceMs = heldSinceMs;
        catchUps.joinSent(QStringLiteral("lobby"), heard);
        catchUps.joined(QStringLiteral("lobby"));
        catchUps.subjectCame(send, QStringLiteral("lobby"), kRoom);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return catchUps.ended(QStringLiteral("lobby")); }, 10000));
    }

    // A page as the room's archive gives it: after `ask.after`, from the oldest or (a "before")
    // the newest end of what comes before `ask.before`.
    void answer(RoomCatchUps& catchUps, const std::vector<Archived>& archive, int pageSize,
                const Ask& ask) {
        std::size_t from = 0, to = archive.size();
        for (std::size_t i = 0; i < archive.size(); ++i) {
            if (archive[i].id == ask.after) from = i + 1;
            if (ask.fromTheEnd && archive[i].id == ask.before) to = i;
        }
        std::size_t first = from, last = std::min(to, from + std::size_t(pageSize));
        if (ask.fromTheEnd) first = to - std::min(to - from, std::size_t(pageSize)), last = to;
        QDomDocument holder;
        for (std::size_t i = first; i < last; ++i)
            catchUps.handleStanza(parsed(
                QStringLiteral(
                    "<message xmlns='jabber:client' from='%1'><result xmlns='urn:xmpp:mam:2' "
                    "queryid='%2' id='%3'><forwarded xmlns='urn:xmpp:forward:0'><delay "
                    "xmlns='urn:xmpp:delay' stamp='2026-12-15T10:00:%4Z'/><message "
                    "xmlns='jabber:client' from='%1/bob' type='groupchat'><body>%3</body>"
                    "</message></forwarded></result></message>")
                    .arg(kRoom, ask.queryId, archive[i].id)
                    .arg(archive[i].second, 2, 10, QLatin1Char('0')),
                holder));
        const bool complete = ask.fromTheEnd ? first == from : last == to;
        const QString set = first < last ? QStringLiteral("<first>%1</first><last>%2</last>")
                                               .arg(archive[first].id, archive[last - 1].id)
                                         : QString();
        catchUps.handleStanza(
            parsed(QStringLiteral("<iq xmlns='jabber:client' type='result' id='%1' from='%2'><fin "
                                  "xmlns='urn:xmpp:mam:2' complete='%3'><set "
                                  "xmlns='http://jabber.org/protocol/rsm'>%4</set></fin></iq>")
                       .arg(ask.iqId, kRoom,
                            complete ? QStringLiteral("true") : QStringLiteral("false"), set),
                   holder));
    }

    // The ids as the store keeps them: ordered by stamp, then by when first stored.
    QStringList storedOrder() const {
        struct Kept {
            qint64 stamp;
            std::size_t sequence;
            QString id;
        };
        std::vector<Kept> kept;
        QSet<QString> seen;
        for (std::size_t i = 0; i < handed.size(); ++i) {
            const QString id = handed[i].stanzaId();
            if (seen.contains(id)) continue;
            seen.insert(id);
            kept.push_back({handed[i].stamp().toMSecsSinceEpoch(), i, id});
        }
        std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
            return std::tie(a.stamp, a.sequence) < std::tie(b.stamp, b.sequence);
        });
        QStringList ids;
        for (const Kept& k : kept) ids << k.id;
        return ids;
    }

    std::vector<QXmppMessage> handed;
    int ends = 0;
};

}  // namespace

TEST_F(RoomCatchUpOrder, WhatAJoinReadsIsStoredInTheArchivesOrderAlsoWithinOneSecond) {
    struct Case {
        const char* name;
        std::vector<Archived> archive;
        int pageSize;
        qint64 heldSinceMs;  // read back from the end to this (the user's messages not confirmed)
    };
    const qint64 at10 = QDateTime(QDate(2026, 12, 15), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch();
    std::vector<Archived> oneSecond, twoSeconds;
    for (int i = 1; i <= 10; ++i) oneSecond.push_back({QStringLiteral("a%1").arg(i), 5});
    for (int i = 1; i <= 12; ++i)
        twoSeconds.push_back({QStringLiteral("a%1").arg(i), i <= 5 ? 4 : 5});
    const Case cases[] = {
        {"all in one second, the newest page and the rest", oneSecond, 3, 0},
        {"one second over every page, all read from the end", oneSecond, 3, at10 + 4000},
        {"two seconds, the meeting point inside the second", twoSeconds, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handed.clear();
        run(c.archive, c.pageSize, c.heldSinceMs);
        QStringList expected;
        for (const Archived& a : c.archive) expected << a.id;
        EXPECT_EQ(storedOrder().join(' ').toStdString(), expected.join(' ').toStdString());
        // Each keeps its second.
        for (const QXmppMessage& m : handed) {
            const QString id = m.stanzaId();
            int second = -1;
            for (const Archived& a : c.archive)
                if (a.id == id) second = a.second;
            EXPECT_EQ(m.stamp().toMSecsSinceEpoch() / 1000, (at10 + second * 1000) / 1000)
                << id.toStdString();
        }
    }
}

// The archive no longer holds the id the read asks after (it dropped its oldest messages): the
// page is asked again from the archive's oldest message on, for a read from the oldest and for a
// page from the newest end alike; a refusal of a read from the oldest itself means no archive.
TEST_F(RoomArchiveRead, AnArchiveThatNoLongerHoldsTheIdReadAfterIsReadFromItsOldestOn) {
    struct Case {
        const char* name;
        bool fromTheEnd;
    };
    for (const Case c :
         {Case{"a read from the oldest", false}, Case{"a page from the end", true}}) {
        SCOPED_TRACE(c.name);
        asks.clear();
        taken.clear();
        outcome.reset();
        const auto script = [this](std::size_t n) {
            if (n == 0) return refuse(asks[0], QStringLiteral("item-not-found"));
            if (n == 1) {
                result(asks[1], QStringLiteral("b1"));
                end(asks[1], QStringLiteral("b1"), true);
            }
        };
        if (c.fromTheEnd)
            startBack(QString(), script);
        else
            start(script);
        ASSERT_TRUE(waitOutcome());
        EXPECT_EQ(outcome, RoomArchive::Outcome::complete);
        ASSERT_EQ(asks.size(), 2u);
        EXPECT_EQ(asks[0].after, QStringLiteral("a0"));
        EXPECT_TRUE(asks[1].after.isEmpty()) << asks[1].after.toStdString();
        EXPECT_EQ(asks[1].fromTheEnd, c.fromTheEnd);
        EXPECT_EQ(taken, QStringList{QStringLiteral("b1")});
    }
    // Refused when read from the oldest already: the room keeps none.
    asks.clear();
    outcome.reset();
    archive.read(
        scripted([this](std::size_t) { refuse(asks[0], QStringLiteral("item-not-found")); }), kRoom,
        QString(), [](const QXmppMessage&, const QString&) {},
        [this](RoomArchive::Outcome o) { outcome = o; });
    ASSERT_TRUE(waitOutcome());
    EXPECT_EQ(outcome, RoomArchive::Outcome::noArchive);
    EXPECT_EQ(asks.size(), 1u);
}

// Where the archive no longer holds the id read after, the read tells it with the time of the
// oldest message it still holds: a read from the oldest by its first result (now when it holds
// none), a page from the newest end by its oldest once that page is all it holds. Asked whether
// it holds an id (a page of no messages), the archive says no only by refusing it as not found.
TEST_F(RoomArchiveRead, AnArchiveThatNoLongerHoldsTheIdReadAfterTellsTheGapAndItsOldestTime) {
    const qint64 stamp = QDateTime::fromString(QStringLiteral("2026-12-15T10:00:00Z"), Qt::ISODate)
                             .toMSecsSinceEpoch();
    struct Case {
        const char* name;
        bool fromTheEnd;
        bool holdsAny;
    };
    for (const Case c : {Case{"a read from the oldest", false, true},
                         Case{"a read from the oldest of an empty archive", false, false},
                         Case{"a page from the end", true, true}}) {
        SCOPED_TRACE(c.name);
        asks.clear();
        taken.clear();
        outcome.reset();
        std::vector<std::pair<QString, qint64>> gaps;
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const auto script = [&](std::size_t n) {
            if (n == 0) return refuse(asks[0], QStringLiteral("item-not-found"));
            if (n == 1) {
                if (c.holdsAny) result(asks[1], QStringLiteral("b1"));
                end(asks[1], c.holdsAny ? QStringLiteral("b1") : QString(), true);
            }
        };
        const auto gap = [&](const QString& dropped, qint64 oldestMs) {
            gaps.emplace_back(dropped, oldestMs);
        };
        if (c.fromTheEnd)
            archive.readBack(
                scripted(script), kRoom, QStringLiteral("a0"), QString(),
                [this](const QXmppMessage& m, const QString&) { taken << m.stanzaId(); },
                [this](RoomArchive::Outcome o, const RoomArchive::BackPage&) { outcome = o; }, gap);
        else
            archive.read(
                scripted(script), kRoom, QStringLiteral("a0"),
                [this](const QXmppMessage& m, const QString&) { taken << m.stanzaId(); },
                [this](RoomArchive::Outcome o) { outcome = o; }, {}, 0, QString(), gap);
        ASSERT_TRUE(waitOutcome());
        EXPECT_EQ(outcome, RoomArchive::Outcome::complete);
        ASSERT_EQ(gaps.size(), 1u);
        EXPECT_EQ(gaps[0].first, QStringLiteral("a0"));
        if (c.holdsAny) {
            EXPECT_EQ(gaps[0].second, stamp);
        } else {
            EXPECT_GE(gaps[0].second, before);
        }
    }
    // An archive that holds the id tells no gap.
    asks.clear();
    outcome.reset();
    int told = 0;
    archive.read(
        scripted([this](std::size_t) {
            result(asks[0], QStringLiteral("b1"));
            end(asks[0], QStringLiteral("b1"), true);
        }),
        kRoom, QStringLiteral("a0"), [](const QXmppMessage&, const QString&) {},
        [this](RoomArchive::Outcome o) { outcome = o; }, {}, 0, QString(),
        [&](const QString&, qint64) { ++told; });
    ASSERT_TRUE(waitOutcome());
    EXPECT_EQ(told, 0);
    // Asked whether it holds the id.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "not held");
        asks.clear();
        std::optional<bool> answer;
        archive.holds(scripted([this, held](std::size_t) {
                          if (held)
                              end(asks[0], QString(), true);
                          else
                              refuse(asks[0], QStringLiteral("item-not-found"));
                      }),
                      kRoom, QStringLiteral("a0"), [&](bool h) { answer = h; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
        EXPECT_EQ(*answer, held);
        ASSERT_EQ(asks.size(), 1u);
        EXPECT_EQ(asks[0].after, QStringLiteral("a0"));
    }
}
