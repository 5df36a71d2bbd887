// What the checks of a ringing call tell, on timelines played on a clock of the test's own: a
// device that stops answering while the chat server still answers is gone within the call
// request's limit and a turn or two; a phone cut off from its network right after a check went
// out (the server's answer read, the device's lost with the connection) blames nobody and finds its
// own connection lost within the same time; slow answers, and a pause of this side's event loop,
// are no verdict. A slow link is not a cut one: answers that take longer than the limit, from the
// start or from the middle of a call, a link that slows down while the call rings, through this
// side's link or the other party's, are no verdict either; such a link cut is found within the
// limit beyond the time its answers took, the call request's limit at least. A link never heard
// from is given the call request's limit for its first answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "calls/call_peer_watch.h"

namespace kx::test {
namespace {

using AnswerAt = std::function<std::optional<qint64>(qint64 sentAt)>;

// An answer `delay` after the check, for checks sent before `until`.
AnswerAt answers(qint64 delay, qint64 until = 1'000'000) {
    return [delay, until](qint64 sent) -> std::optional<qint64> {
        if (sent >= until) return std::nullopt;
        return sent + delay;
    };
}
// An answer `fast` after the check for checks sent before `from`, `slow` after it from then on (the
// link slowed down).
AnswerAt slowsDown(qint64 fast, qint64 slow, qint64 from) {
    return [=](qint64 sent) -> std::optional<qint64> { return sent + (sent < from ? fast : slow); };
}
// An answer that arrives `delay` after its check unless the connection was cut before that.
AnswerAt answersUntilCut(qint64 delay, qint64 cutAt) {
    return [delay, cutAt](qint64 sent) -> std::optional<qint64> {
        if (sent + delay > cutAt) return std::nullopt;
        return sent + delay;
    };
}

struct Timeline {
    const char* name;
    AnswerAt device;
    AnswerAt server;
    std::vector<qint64> ticks;  // when the watch turns (a check of each, then the judgement)
    // When the verdict may come (inclusive); none: never within the timeline.
    std::optional<std::pair<qint64, qint64>> gone;
    std::optional<std::pair<qint64, qint64>> ownLost;
};

std::vector<qint64> everySecond(qint64 until, qint64 from = 0) {
    std::vector<qint64> ticks;
    for (qint64 t = from; t <= until; t += 1000) ticks.push_back(t);
    return ticks;
}

// Every second but a pause of this side from `from` to `to`: no turn between.
std::vector<qint64> pausedBetween(qint64 from, qint64 to, qint64 until) {
    std::vector<qint64> ticks = everySecond(from);
    for (qint64 t = to; t <= until; t += 1000) ticks.push_back(t);
    return ticks;
}

TEST(PeerCheckJudgeTest, EachTimelineGetsItsVerdictOnlyWhenDue) {
    const qint64 interval = 1000, limit = 5000, firstAnswer = 15000;
    const Timeline timelines[] = {
        {"BothAnswer", answers(30), answers(10), everySecond(30000), {}, {}},
        // Never heard from: its first answer may take the call request's limit (15 s).
        {"DeviceNeverAnswers",
         answers(30, 0),
         answers(10),
         everySecond(30000),
         std::pair{15000, 17000},
         {}},
        // Its last answer to the check of 9 s: gone once the server answered a check sent the
        // call request's limit after the first one unanswered (10 s).
        {"DeviceGoesLater",
         answers(30, 10000),
         answers(10),
         everySecond(40000),
         std::pair{25000, 27000},
         {}},
        // Cut 15 ms after the check at 10 s went out: the server's answer (10 ms) came in, the
        // device's (30 ms) was lost with the connection. The oldest check unanswered (11 s) is
        // the call request's limit old at 26 s.
        {"CutOffRightAfterACheck",
         answersUntilCut(30, 10015),
         answersUntilCut(10, 10015),
         everySecond(40000),
         {},
         std::pair{26000, 27000}},
        {"CutOffBetweenChecks",
         answersUntilCut(30, 10500),
         answersUntilCut(10, 10500),
         everySecond(40000),
         {},
         std::pair{26000, 27000}},
        {"SlowServer", answers(40), answers(2500), everySecond(30000), {}, {}},
        {"SlowDevice", answers(3000), answers(10), everySecond(30000), {}, {}},
        // This side's link slowed to 4 s each way (the device's answers cross it twice as well),
        // and to 2.5 s: the answers come late, and keep coming.
        {"OwnLinkSlowFromTheStart", answers(8030), answers(8000), everySecond(60000), {}, {}},
        {"OwnLinkALittleLessSlow", answers(5030), answers(5000), everySecond(60000), {}, {}},
        // The other party's link that slow: only its device's answers are late.
        {"OtherPartysLinkSlowFromTheStart", answers(8030), answers(10), everySecond(60000), {}, {}},
        // This side's link slowed to 4 s each way while the call rings (the checks sent from 10 s
        // on): nothing comes for eight seconds, then the answers come, late.
        {"OwnLinkSlowsDownWhileRinging",
         slowsDown(30, 8030, 10000),
         slowsDown(10, 8000, 10000),
         everySecond(60000),
         {},
         {}},
        {"OwnLinkSlowsDownALittleLessWhileRinging",
         slowsDown(30, 5030, 10000),
         slowsDown(10, 5000, 10000),
         everySecond(60000),
         {},
         {}},
        // The other party's link slowed so while the call rings: only its device's answers.
        {"OtherPartysLinkSlowsDownWhileRinging",
         slowsDown(30, 8030, 10000),
         answers(10),
         everySecond(60000),
         {},
         {}},
        // Slowed while ringing, then cut at 30 s: the last answers are those of checks sent by
        // 22 s; the oldest unanswered (23 s) is the call request's limit old at 38 s.
        {"OwnLinkSlowedWhileRingingThenCut",
         [](qint64 sent) -> std::optional<qint64> {
             const qint64 at = sent + (sent < 10000 ? 30 : 8030);
             return at > 30000 ? std::nullopt : std::optional(at);
         },
         [](qint64 sent) -> std::optional<qint64> {
             const qint64 at = sent + (sent < 10000 ? 10 : 8000);
             return at > 30000 ? std::nullopt : std::optional(at);
         },
         everySecond(60000),
         {},
         std::pair{38000, 39000}},
        // A slow link cut at 20 s: the last answers are those of checks sent by 12 s; the
        // connection is lost once the oldest unanswered check (13 s) waited the limit beyond the
        // 8 s its answers took, which falls short of the call request's limit (15 s).
        {"OwnSlowLinkCut",
         answersUntilCut(8030, 20000),
         answersUntilCut(8000, 20000),
         everySecond(60000),
         {},
         std::pair{28000, 29000}},
        // The other party's slow device gone at 12 s (its checks from then on unanswered): the
        // server vouches for the call request's limit (longer than the limit beyond the 8 s its
        // answers took).
        {"OtherPartysSlowDeviceGone",
         answers(8030, 12000),
         answers(10),
         everySecond(60000),
         std::pair{27000, 29000},
         {}},
        // A link slower still (6 s each way) cut at 40 s: the oldest unanswered check (29 s)
        // waited the limit beyond the 12 s its answers took, longer than the call request's
        // limit.
        {"OwnSlowerLinkCut",
         answersUntilCut(12030, 40000),
         answersUntilCut(12000, 40000),
         everySecond(90000),
         {},
         std::pair{46000, 47000}},
        // This side cut off before the server ever answered: the call request's limit.
        {"CutOffBeforeAnyAnswer",
         answersUntilCut(30, 0),
         answersUntilCut(10, 0),
         everySecond(30000),
         {},
         std::pair{15000, 16000}},
        // Nothing turns for eight seconds: what came meanwhile is read before anything is
        // judged.
        {"ThisSidePaused", answers(30), answers(10), pausedBetween(5000, 13000, 30000), {}, {}},
        {"ThisSidePausedWhileTheServerIsSlow",
         answers(800),
         answers(700),
         pausedBetween(5000, 13000, 30000),
         {},
         {}},
    };
    for (const Timeline& t : timelines) {
        SCOPED_TRACE(t.name);
        app::im::PeerCheckJudge judge{std::chrono::milliseconds(interval),
                                      std::chrono::milliseconds(limit),
                                      std::chrono::milliseconds(firstAnswer)};
        const QString sid = QStringLiteral("s1");
        struct Pending {
            qint64 at;
            bool device;
            quint64 number;
            qint64 sentAt;
        };
        std::vector<Pending> pending;
        std::optional<qint64> goneAt, lostAt;
        quint64 number = 0;
        qint64 previous = -1;
        for (const qint64 now : t.ticks) {
            // What arrived up to now is read; after a pause only once the late turn judged
            // (the worst order for the judgement).
            const bool late = previous >= 0 && now - previous > 2 * interval;
            auto deliver = [&] {
                std::sort(pending.begin(), pending.end(),
                          [](const Pending& a, const Pending& b) { return a.at < b.at; });
                while (!pending.empty() && pending.front().at <= now) {
                    const Pending p = pending.front();
                    pending.erase(pending.begin());
                    if (p.device)
                        judge.deviceAnswered(sid, p.number, p.at);
                    else
                        judge.serverAnswered(p.sentAt, p.at);
                }
            };
            if (!late) deliver();
            if (!goneAt && !lostAt) {
                judge.deviceSent(sid, ++number, now);
                if (auto at = t.device(now)) pending.push_back({*at, true, number, now});
                judge.serverSent(now);
                if (auto at = t.server(now)) pending.push_back({*at, false, 0, now});
                const auto verdict = judge.judge(now);
                if (!verdict.gone.empty() && !goneAt) {
                    EXPECT_EQ(verdict.gone, std::vector<QString>{sid});
                    goneAt = now;
                }
                if (verdict.ownConnectionLost && !lostAt) lostAt = now;
            }
            if (late) deliver();
            previous = now;
        }
        if (t.gone) {
            ASSERT_TRUE(goneAt) << "the device gone was never found";
            EXPECT_GE(*goneAt, t.gone->first);
            EXPECT_LE(*goneAt, t.gone->second);
        } else {
            EXPECT_FALSE(goneAt) << "the device taken for gone at " << *goneAt;
        }
        if (t.ownLost) {
            ASSERT_TRUE(lostAt) << "the own connection's loss was never found";
            EXPECT_GE(*lostAt, t.ownLost->first);
            EXPECT_LE(*lostAt, t.ownLost->second);
        } else {
            EXPECT_FALSE(lostAt) << "the own connection taken for lost at " << *lostAt;
        }
    }
}

}  // namespace
}  // namespace kx::test
