// What one stanza from a hostile peer costs the app's main thread: the time from the bytes the
// socket gave to QXmpp's handlers having seen it, through the chat connection's guard (the
// stream scanner, the stand-in of a skipped stanza, QXmpp's parse), on a client of its own that
// no server answers. Rows: what breaks the scanner's limits (skipped: 25,000 attributes, 40 and
// 10,000 levels, a text that its apostrophes make three times the size a receiver takes) and
// the worst that keeps within them (parsed: each at the bound of the weight, of attributes per
// element, of namespace declarations in scope). Beside each, in the same loop, an ordinary
// message of the same size (one long text, at most as large as is taken) through the same way.
// Goal: every row under 100 ms (`ours_us` below 100,000).
//
// Rows of the server's answers at a company's size (10,000 contacts, 10,000 public groups, a
// group of 5,000 members), which the guard passes on whole whatever their weight, beside an
// ordinary message of the same size through a guard that takes one so large; and the same
// contact list from another account, which is skipped. Goal: the cost grows in proportion to the
// answer (`ratio_to_reference` the same at four times the items). Measured as above: contacts
// 150 ms (3.4 times their bytes as text; 40,000 of them 3.6 times), public groups 40 to 65 ms
// (3 times), members 45 ms (13 times, small items; 20,000 of them 14 times), the skipped
// contact list 7 ms.
//
// Measured on the 8-core build machine under a load average of 15 to 20 (the times vary about
// twofold with the load): the skipped rows take 0.05 to 5 ms (40 levels the least, 25,000
// attributes and a 750,000-byte text the most), the parsed ones 8 to 60 ms, flat children at the
// weight bound the most: as much as the largest ordinary message (30 to 60 ms) and never more.
#include <QXmppClient.h>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <functional>
#include <memory>

#include "bench_main.h"
#include "im/stream_guard.h"
#include "interleaved.h"

using namespace kx::app::im;

namespace {

// What QXmpp needs of the server's stream header.
const QByteArray kHeader =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
const QByteArray kOpen =
    "<message from='carol@store.kxinspect/raw' to='alice@store.kxinspect/mobile' type='chat' "
    "id='m1'>";
const QByteArray kStart = kOpen + "<body>hi</body>";

QByteArray repeated(const QByteArray& piece, int times) {
    QByteArray out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

QByteArray attributes(int count, const char* prefix = " a") {
    QByteArray out;
    for (int i = 0; i < count; ++i) out += prefix + QByteArray::number(i) + "=''";
    return out;
}

// Elements `levels` deep below the message, `chains` times over.
QByteArray chains(int levels, int count) {
    return kStart + repeated(repeated("<y>", levels) + repeated("</y>", levels), count) +
           "</message>";
}

struct Shape {
    const char* name;
    std::function<QByteArray()> make;
};

const Shape kShapes[] = {
    // Skipped.
    {"TwentyFiveThousandAttributes",
     [] { return kStart + "<x xmlns='urn:example'" + attributes(25000) + "/></message>"; }},
    {"FortyLevels", [] { return chains(40, 1); }},
    {"TenThousandLevels", [] { return chains(10000, 1); }},
    {"ApostrophesOfALongText",
     [] { return kOpen + "<body>" + repeated("&apos;&apos;aaa", 50000) + "</body></message>"; }},
    // Parsed: at the bounds.
    {"FlatChildrenAtTheWeightBound", [] { return chains(1, 8000); }},
    {"ChainsAtTheWeightBound", [] { return chains(31, 30); }},
    {"AttributesAtTheWeightBound",
     [] { return kStart + repeated("<y" + attributes(32) + "/>", 240) + "</message>"; }},
    {"NamespacesInScopeAtTheBound",
     [] {
         QByteArray open, close;
         for (int i = 0; i < 16; ++i) {
             open += "<y xmlns='urn:" + QByteArray::number(i) + "'>";
             close += "</y>";
         }
         return kStart + open + repeated("<z/>", 880) + close + "</message>";
     }},
};

// The server's answer to one of the account's requests, from `from` (none when empty), with
// `query` (its start tag and items).
QByteArray answer(const QByteArray& from, const QByteArray& query) {
    return "<iq type='result' id='q1' to='alice@store.kxinspect/mobile'" +
           (from.isEmpty() ? QByteArray() : " from='" + from + "'") + ">" + query + "</query></iq>";
}

QByteArray contacts(int count) {
    QByteArray items;
    for (int i = 0; i < count; ++i)
        items += "<item subscription='both' jid='person" + QByteArray::number(i) +
                 "@store.kxinspect' name='\xe5\xbc\xa0\xe4\xb8\x89" + QByteArray::number(i) +
                 "'><group>\xe9\x97\xa8\xe5\xba\x97</group></item>";
    return "<query xmlns='jabber:iq:roster'>" + items;
}

QByteArray publicGroups(int count) {
    QByteArray items;
    for (int i = 0; i < count; ++i)
        items += "<item jid='owner" + QByteArray::number(i) +
                 ".0123456789abcdef0123456789abcdef@conference.store.kxinspect' name='\xe9\x97"
                 "\xa8\xe5\xba\x97 " +
                 QByteArray::number(i) + "'/>";
    return "<query xmlns='http://jabber.org/protocol/disco#items'>" + items;
}

QByteArray members(int count) {
    QByteArray items;
    for (int i = 0; i < count; ++i)
        items += "<item affiliation='member' jid='person" + QByteArray::number(i) +
                 "@store.kxinspect'/>";
    return "<query xmlns='http://jabber.org/protocol/muc#admin'>" + items;
}

const Shape kAnswers[] = {
    // Passed on whole.
    {"TenThousandContacts", [] { return answer({}, contacts(10000)); }},
    {"TenThousandPublicGroups",
     [] { return answer("conference.store.kxinspect", publicGroups(10000)); }},
    {"FiveThousandMembers",
     [] {
         return answer("owner1.0123456789abcdef0123456789abcdef@conference.store.kxinspect",
                       members(5000));
     }},
    // Skipped.
    {"TenThousandContactsFromAnotherAccount",
     [] { return answer("bob@store.kxinspect/phone", contacts(10000)); }},
};

// A message of `size` bytes that is one long text.
QByteArray ordinary(qsizetype size) {
    const QByteArray start = kOpen + "<body>";
    const QByteArray end = "</body></message>";
    return start + QByteArray(std::max<qsizetype>(1, size - start.size() - end.size()), 'a') + end;
}

// A client of alice's whose guard reads what the bench gives it.
class Guarded {
public:
    explicit Guarded(const StreamLimits& limits = {}) : guard_(attached(client_, limits)) {
        if (guard_) guard_->take(kHeader);
    }
    bool ready() const { return guard_ != nullptr; }
    kx::bench::interval_t take(const QByteArray& stanza) {
        auto step = [&] { guard_->take(stanza); };
        return kx::bench::timed(step);
    }
    qint64 skipped() const { return guard_->skippedStanzas(); }

private:
    static StreamGuard* attached(QXmppClient& client, const StreamLimits& limits) {
        client.configuration().setJid(QStringLiteral("alice@store.kxinspect/mobile"));
        return StreamGuard::attach(client, limits, QStringLiteral("bench-mark-key"));
    }

    QXmppClient client_;
    StreamGuard* guard_;
};

void hostileStanza(benchmark::State& state, const Shape& shape) {
    const QByteArray hostile = shape.make();
    // As large as the hostile stanza, or as large as is taken.
    const QByteArray reference =
        ordinary(qsizetype(std::min<qint64>(hostile.size(), kMaxReceivedElementBytes)));
    Guarded ours, plain;
    if (!ours.ready() || !plain.ready()) return state.SkipWithError("no guard on the client");
    kx::bench::interleaved_self_timed(
        state, [&] { return ours.take(hostile); }, [&] { return plain.take(reference); });
    state.counters["bytes"] = double(hostile.size());
    state.counters["skipped"] = double(ours.skipped()) / double(state.iterations());
    if (plain.skipped() != 0) state.SkipWithError("the ordinary message was skipped");
}

void serverAnswer(benchmark::State& state, const Shape& shape) {
    const QByteArray answer = shape.make();
    StreamLimits large;
    large.maxElementBytes = large.maxAnswerBytes;
    const QByteArray reference = ordinary(answer.size());
    Guarded ours, plain(large);
    if (!ours.ready() || !plain.ready()) return state.SkipWithError("no guard on the client");
    kx::bench::interleaved_self_timed(
        state, [&] { return ours.take(answer); }, [&] { return plain.take(reference); });
    state.counters["bytes"] = double(answer.size());
    state.counters["skipped"] = double(ours.skipped()) / double(state.iterations());
    if (plain.skipped() != 0) state.SkipWithError("the ordinary message was skipped");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (const Shape& shape : kShapes)
        benchmark::RegisterBenchmark((std::string("HostileStanza/") + shape.name).c_str(),
                                     [&shape](benchmark::State& s) { hostileStanza(s, shape); })
            ->Iterations(20)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    for (const Shape& shape : kAnswers)
        benchmark::RegisterBenchmark((std::string("ServerAnswer/") + shape.name).c_str(),
                                     [&shape](benchmark::State& s) { serverAnswer(s, shape); })
            ->Iterations(5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    return kx::bench::run_benchmarks(argc, argv, {"--benchmark_counters_tabular=true"});
}
