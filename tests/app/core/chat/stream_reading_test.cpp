// What the chat connection reads before QXmpp does, without a server: the scanner's limits, the
// stanzas it skips and their stand-ins, and its top-level boundaries (fed whole and in every
// split), the acknowledgement counter fed only with top-level elements, and the guard of archive
// answers.
#include <QXmppClient.h>
#include <QXmppClientExtension.h>
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "core/localized_strings.h"
#include "im/ack_tracker.h"
#include "im/archive_guard.h"
#include "im/stanza_codec.h"
#include "im/stanza_origin.h"
#include "im/stanza_stand_in.h"
#include "im/stream_guard.h"
#include "im/stream_scanner.h"

using namespace kx::app::im;

namespace {

const QByteArray kHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='store.kxinspect' "
    "version='1.0'>";

QByteArray nested(int depth) {
    QByteArray open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<x>";
        close += "</x>";
    }
    return "<message to='a@b'><body>hi</body>" + open + close + "</message>";
}

// `count` attributes, the first `declarations` of them namespace declarations.
QByteArray attributes(int count, int declarations = 0) {
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += (i < declarations ? " xmlns:p" : " a") + QByteArray::number(i) + "='v'";
    return text;
}

// A message whose child carries `count` attributes.
QByteArray wide(int count, int declarations = 0) {
    return "<message to='a@b'><body>hi</body><x" + attributes(count, declarations) + "/></message>";
}

// A message `depth` levels deep, each level declaring a namespace.
QByteArray declaring(int depth) {
    QByteArray open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<x xmlns='urn:" + QByteArray::number(i) + "'>";
        close += "</x>";
    }
    return "<message to='a@b'>" + open + close + "</message>";
}

// A message with `children` empty children (level 2: each weighs 2, the message 1).
QByteArray flat(int children) {
    return "<message to='a@b'>" + QByteArray(children, 'x').replace("x", "<y/>") + "</message>";
}

const QByteArray kStandIn = "<message/>";

struct ScanCase {
    const char* name;
    QByteArray bytes;
    bool ok;                  // read without a fault of the stream
    bool boundary;            // ends between top-level elements
    QList<QByteArray> small;  // the small top-level elements handed out
    int skipped = 0;          // stanzas skipped (each passed on as kStandIn)
};

std::vector<ScanCase> scanCases() {
    const QByteArray ack = "<a xmlns='urn:xmpp:sm:3' h='4'/>";
    const QByteArray inner =
        "<message from='c@b/x' to='a@b' id='m1'><body>&lt;a/&gt;</body>"
        "<a xmlns='urn:xmpp:sm:3' h='4294967295'/>"
        "<enabled xmlns='urn:xmpp:sm:3'/></message>";
    return {
        {"HeaderOnly", kHeader, true, true, {}},
        {"HeaderCutInTheMiddle", kHeader.left(40), true, false, {}},
        {"TopLevelAck", kHeader + ack, true, true, {ack}},
        {"AckInsideAMessageIsNoTopLevelElement", kHeader + inner, true, true, {inner}},
        {"QuotedGreaterThanAndSlash",
         kHeader + "<iq id='a>/b' type=\"x/>\"/>",
         true,
         true,
         {"<iq id='a>/b' type=\"x/>\"/>"}},
        {"StanzaCutInsideAnAttribute", kHeader + "<iq id='abc", true, false, {}},
        {"StanzaCutInsideText", kHeader + "<message><body>hal", true, false, {}},
        {"WhitespaceKeepAlive", kHeader + " \n ", true, true, {}},
        {"NewStreamAfterTls",
         kHeader + "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" + kHeader + ack,
         true,
         true,
         {"<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", ack}},
        {"StreamEnd", kHeader + ack + "</stream:stream>", true, true, {ack}},
        {"NestingAtTheLimit", kHeader + nested(31), true, true, {nested(31)}},
        // A stanza over a limit is skipped alone; what follows it is read.
        {"NestingOverTheLimit", kHeader + nested(32) + ack, true, true, {ack}, 1},
        {"TenThousandLevels", kHeader + nested(10000) + ack, true, true, {ack}, 1},
        {"ElementOverTheSizeLimit",
         kHeader + "<message><body>" + QByteArray(5000, 'a') + "</body></message>" + ack,
         true,
         true,
         {ack},
         1},
        {"AttributesAtTheLimit", kHeader + wide(32), true, true, {wide(32)}},
        {"AttributesOverTheLimit", kHeader + wide(33), true, true, {}, 1},
        {"NamespacesInScopeAtTheLimit", kHeader + declaring(16), true, true, {declaring(16)}},
        {"NamespacesInScopeOverTheLimit", kHeader + declaring(17), true, true, {}, 1},
        {"NamespacesOfOneElementOverTheLimit", kHeader + wide(20, 17), true, true, {}, 1},
        {"SkippedOneAfterAnother",
         kHeader + nested(40) + wide(40) + nested(3),
         true,
         true,
         {nested(3)},
         2},
        {"SkippedSelfClosingStanza",
         kHeader + "<iq type='set'" + attributes(40) + "/>" + ack,
         true,
         true,
         {ack},
         1},
        // What cannot be followed ends the stream.
        {"StreamElementOverALimit",
         kHeader + "<stream:features>" + nested(40) + "</stream:features>",
         false,
         false,
         {}},
        {"Comment", kHeader + "<!-- hi -->", false, false, {}},
        {"Cdata", kHeader + "<message><![CDATA[x]]></message>", false, false, {}},
        {"CommentInsideASkippedStanza",
         kHeader + nested(40).replace("</x></x>", "</x><!-- --></x>"),
         false,
         false,
         {}},
        {"LessThanInAnAttribute", kHeader + "<iq id='<'/>", false, false, {}},
        {"EndTagBeforeTheStream", "</x>", false, false, {}},
    };
}

// Feeds `bytes` in pieces of `piece` bytes (0: whole) with small limits.
struct ScanResult {
    bool ok = true;
    bool boundary = false;
    QList<QByteArray> small;
    qint64 skipped = 0;
    QByteArray passed;  // everything passed on up to the boundary
};

StreamLimits smallLimits() {
    StreamLimits limits;
    limits.maxElementBytes = 4096;
    limits.maxSkippedBytes = 100000;
    limits.smallElementBytes = 1024;
    return limits;
}

ScanResult scan(const QByteArray& bytes, int piece) {
    ScanResult r;
    StreamScanner scanner(
        smallLimits(), [&](const QByteArray& e) { r.small << e; },
        [](const QByteArray& name, const QByteArray&, const QString&) {
            return "<" + name + "/>";
        });
    QByteArray out;
    const int step = piece > 0 ? piece : int(bytes.size());
    for (int at = 0; at < bytes.size() && r.ok; at += step)
        r.ok = scanner.feed(bytes.mid(at, step), &out);
    r.boundary = scanner.atBoundary();
    r.skipped = scanner.skipped();
    r.passed = out.left(int(scanner.boundary()));
    if (!r.ok) {
        EXPECT_FALSE(scanner.error().isEmpty());
    }
    return r;
}

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, SameVerdictFedWholeOrInPieces) {
    const ScanCase& c = GetParam();
    for (const int piece : {0, 1, 3, 64}) {
        const ScanResult r = scan(c.bytes, piece);
        EXPECT_EQ(r.ok, c.ok) << "piece " << piece;
        if (!c.ok) continue;
        EXPECT_EQ(r.boundary, c.boundary) << "piece " << piece;
        EXPECT_EQ(r.small, c.small) << "piece " << piece;
        EXPECT_EQ(r.skipped, c.skipped) << "piece " << piece;
        if (c.skipped == 0 && c.boundary) {
            EXPECT_EQ(r.passed, c.bytes) << "piece " << piece << ": passed on as it came";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Chat, ScanTest, ::testing::ValuesIn(scanCases()),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(StreamScanner, TheBoundaryIsTheEndOfTheLastCompleteElementWhateverThePieces) {
    const QByteArray request = "<r xmlns='urn:xmpp:sm:3'/> ";
    const QByteArray whole = kHeader + request + "<message><body>ha";
    const qint64 expected = kHeader.size() + request.size();
    for (const int piece : {1, 5, int(whole.size())}) {
        StreamScanner scanner;
        for (int at = 0; at < whole.size(); at += piece)
            ASSERT_TRUE(scanner.feed(whole.mid(at, piece)));
        EXPECT_EQ(scanner.boundary(), expected) << "piece " << piece;
        ASSERT_TRUE(scanner.feed("llo</body></message>"));
        EXPECT_EQ(scanner.boundary(), whole.size() + 20);
    }
}

TEST(StreamScanner, LargeElementsAreNotHandedOutAndResetStartsAfresh) {
    StreamLimits limits;
    limits.smallElementBytes = 16;
    QList<QByteArray> small;
    StreamScanner scanner(limits, [&](const QByteArray& e) { small << e; });
    ASSERT_TRUE(scanner.feed(kHeader + "<message><body>longer than sixteen</body></message><r/>"));
    EXPECT_EQ(small, QList<QByteArray>{"<r/>"});
    ASSERT_FALSE(scanner.feed("<!--"));
    EXPECT_FALSE(scanner.feed(kHeader)) << "nothing is read after a fault";
    scanner.reset();
    EXPECT_TRUE(scanner.feed(kHeader + "<r/>"));
    EXPECT_TRUE(scanner.atBoundary());
}

// The guard hands QXmpp the text up to the boundary and keeps the rest: a stanza found over a
// limit after its start was passed on (in an earlier read) is taken back out, and its stand-in
// stands exactly where it stood; the stand-in is made from its first bytes.
TEST(StreamScanner, ASkippedStanzaIsReplacedByItsStandInWhereverTheReadsEnd) {
    const QByteArray before = "<message id='1'><body>one</body></message>";
    const QByteArray hostile = nested(40);
    const QByteArray after = "<presence/>";
    const QByteArray whole = kHeader + before + " " + hostile + after;
    const QByteArray expected = kHeader + before + " <stand-in/>" + after;
    for (const int piece : {1, 7, 50, int(whole.size())}) {
        QByteArray heads, names, out, handed;
        qint64 handedUpTo = 0;
        StreamScanner scanner(
            {}, {}, [&](const QByteArray& name, const QByteArray& head, const QString& reason) {
                names += name;
                heads += head.left(hostile.size());
                EXPECT_TRUE(reason.contains("nested")) << reason.toStdString();
                return QByteArray("<stand-in/>");
            });
        for (int at = 0; at < whole.size(); at += piece) {
            ASSERT_TRUE(scanner.feed(whole.mid(at, piece), &out));
            // As the guard does: hand on what is complete.
            const qint64 complete = scanner.boundary() - handedUpTo;
            handed += out.left(int(complete));
            out.remove(0, int(complete));
            handedUpTo += complete;
        }
        EXPECT_EQ(handed, expected) << "piece " << piece;
        EXPECT_TRUE(out.isEmpty());
        EXPECT_EQ(names, "message");
        EXPECT_EQ(heads, "<message to='a@b'></message>") << "what its start tags tell";
        EXPECT_EQ(scanner.skipped(), 1);
        EXPECT_EQ(scanner.stanzas(), 3) << "the skipped one counts as read";
    }
}

TEST(StreamScanner, ASkippedStanzaWhoseEndDoesNotComeEndsTheStream) {
    StreamLimits limits;
    limits.maxSkippedBytes = 10000;
    StreamScanner scanner(limits);
    QByteArray out;
    ASSERT_TRUE(
        scanner.feed(kHeader + "<message>" + QByteArray(40, 'x').replace("x", "<x>"), &out));
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(scanner.feed(QByteArray(1000, 'a'), &out));
    EXPECT_FALSE(scanner.feed(QByteArray(1000, 'a'), &out));
    EXPECT_TRUE(scanner.error().contains("10000")) << scanner.error().toStdString();
    EXPECT_EQ(out, kHeader) << "nothing of it passed on";
}

// Every element and attribute weighs its level: a message of flat children passes up to the
// bound and is skipped beyond it, whatever its size.
TEST(StreamScanner, TheWeightOfAStanzaIsBounded) {
    StreamLimits limits;
    limits.maxWeight = 2002;  // the message and its address (1 each), 1,000 children (2 each)
    for (const auto& [children, skipped] : {std::pair{1000, 0}, std::pair{1001, 1}}) {
        StreamScanner scanner(limits);
        ASSERT_TRUE(scanner.feed(kHeader + flat(children)));
        EXPECT_EQ(scanner.skipped(), skipped) << children;
        EXPECT_TRUE(scanner.atBoundary());
    }
    // Attributes weigh too: one of 999 on a child still passes, 1,000 do not.
    limits.maxAttributes = 100000;
    for (const auto& [count, skipped] : {std::pair{999, 0}, std::pair{1000, 1}}) {
        StreamScanner scanner(limits);
        ASSERT_TRUE(scanner.feed(kHeader + "<message><y" + attributes(count) + "/></message>"));
        EXPECT_EQ(scanner.skipped(), skipped) << count;
    }
}

// ---- The server's answers and what others send.

const QString kAccount = QStringLiteral("alice@store.kxinspect");

struct OriginCase {
    const char* name;
    QByteArray head;
    bool answer;
};

std::vector<OriginCase> originCases() {
    const auto result = [](const QByteArray& from) {
        return "<iq type='result' from='" + from + "' to='alice@store.kxinspect/mobile' id='r1'>";
    };
    return {
        {"NoSender", "<iq type='result' to='alice@store.kxinspect/mobile' id='r1'><query", true},
        {"OwnBareAddress", result("alice@store.kxinspect"), true},
        {"OwnAddressInOtherCase", result("Alice@Store.KXinspect"), true},
        {"TheServer", result("store.kxinspect"), true},
        {"TheGroupService", result("conference.store.kxinspect"), true},
        {"TheRoomService", result("chatrooms.store.kxinspect"), true},
        {"AGroup", "<iq type=\"result\" from=\"g1@conference.store.kxinspect\">", true},
        {"ARoom", result("r1@chatrooms.store.kxinspect"), true},
        {"AnEscapedSender", result("store&#46;kxinspect"), true},
        // What another account can send, or make the server send for it.
        {"OwnOtherDevice", result("alice@store.kxinspect/laptop"), false},
        {"AnotherAccountsBareAddress", result("bob@store.kxinspect"), false},
        {"AnotherAccount", result("bob@store.kxinspect/phone"), false},
        {"AMemberOfAGroup", result("g1@conference.store.kxinspect/bob"), false},
        {"AMemberOfARoom", result("r1@chatrooms.store.kxinspect/bob"), false},
        {"AServiceTheAppDoesNotAsk", result("upload.store.kxinspect"), false},
        {"AnAddressOnAServiceTheAppDoesNotAsk", result("x@upload.store.kxinspect"), false},
        {"AnAccountNamedLikeAService", result("conference.store.kxinspect@store.kxinspect"), false},
        {"AnotherServersGroupService", result("conference.example.org"), false},
        {"ADomainEndingLikeTheServers", result("evilstore.kxinspect"), false},
        {"TheServersNameInAnotherDomain", result("conference.store.kxinspect.example.org"), false},
        {"AGroupWithoutAName", result("@conference.store.kxinspect"), false},
        {"EmptySender", result(""), false},
        {"TwoSenders", "<iq type='result' from='bob@store.kxinspect/x' from='store.kxinspect'>",
         false},
        {"ARequest", "<iq type='set'>", false},
        {"AGet", "<iq type='get' from='store.kxinspect'>", false},
        {"AnError", "<iq type='error' from='store.kxinspect'>", false},
        {"AMessage", "<message type='result'><body", false},
        {"AnArchiveResult",
         "<message to='alice@store.kxinspect/mobile'><result xmlns='urn:xmpp:mam:2' id='a1'>",
         false},
        {"APresence", "<presence from='store.kxinspect' type='result'/>", false},
        {"StartTagCut", "<iq type='result' from='store.kx", false},
    };
}

class OriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginTest, OnlyTheServersOwnResultsAreAnswers) {
    const OriginCase& c = GetParam();
    EXPECT_EQ(StanzaOrigin(kAccount).isServerAnswer(c.head), c.answer);
    // Without an account (or with one that is no bare address), only an answer without a sender
    // is one.
    const bool unsent = c.answer && !c.head.contains(" from=");
    EXPECT_EQ(StanzaOrigin().isServerAnswer(c.head), unsent);
    EXPECT_EQ(StanzaOrigin(kAccount + "/mobile").isServerAnswer(c.head), unsent);
}

INSTANTIATE_TEST_SUITE_P(Chat, OriginTest, ::testing::ValuesIn(originCases()),
                         [](const ::testing::TestParamInfo<OriginCase>& info) {
                             return std::string(info.param.name);
                         });

// The server's answers as a company's server gives them: `count` items of the request's kind.
struct AnswerShape {
    const char* name;
    int count;
    QByteArray from;  // empty: none
    QByteArray query;
    QByteArray (*item)(int);
};

QByteArray contact(int i) {
    return "<item subscription='both' jid='person" + QByteArray::number(i) +
           "@store.kxinspect' name='\xe5\xbc\xa0\xe4\xb8\x89" + QByteArray::number(i) +
           "'><group>\xe9\x97\xa8\xe5\xba\x97</group></item>";
}

QByteArray publicGroup(int i) {
    return "<item jid='owner" + QByteArray::number(i) +
           ".0123456789abcdef0123456789abcdef@conference.store.kxinspect' "
           "name='\xe9\x97\xa8\xe5\xba\x97\xe5\xb7\xa1\xe6\xa3\x80 " +
           QByteArray::number(i) + "'/>";
}

QByteArray member(int i) {
    return "<item affiliation='member' jid='person" + QByteArray::number(i) +
           "@store.kxinspect' nick='person" + QByteArray::number(i) + "'/>";
}

const AnswerShape kAnswers[] = {
    {"Roster", 10000, {}, "<query xmlns='jabber:iq:roster' ver='1'>", contact},
    {"RosterFromTheOwnAddress", 10000, "alice@store.kxinspect", "<query xmlns='jabber:iq:roster'>",
     contact},
    {"PublicGroups", 10000, "conference.store.kxinspect",
     "<query xmlns='http://jabber.org/protocol/disco#items'>", publicGroup},
    {"GroupMembers", 5000, "owner1.0123456789abcdef0123456789abcdef@conference.store.kxinspect",
     "<query xmlns='http://jabber.org/protocol/muc#admin'>", member},
    {"RoomMembers", 5000, "r1@chatrooms.store.kxinspect",
     "<query xmlns='http://jabber.org/protocol/muc#admin'>", member},
};

QByteArray itemsOf(const AnswerShape& shape) {
    QByteArray items;
    for (int i = 0; i < shape.count; ++i) items += shape.item(i);
    return items;
}

// The answer of `shape` with `items` (its own when empty) as sent from `from` (the shape's own
// sender when null).
QByteArray answer(const AnswerShape& shape, const QByteArray& items = {},
                  const QByteArray* from = nullptr) {
    const QByteArray& sender = from ? *from : shape.from;
    return "<iq type='result' id='q1' to='alice@store.kxinspect/mobile'" +
           (sender.isEmpty() ? QByteArray() : " from='" + sender + "'") + ">" + shape.query +
           (items.isEmpty() ? itemsOf(shape) : items) + "</query></iq>";
}

// Fed in pieces of `piece` bytes, as a socket gives them.
bool feedInPieces(StreamScanner& scanner, const QByteArray& bytes, qsizetype piece,
                  QByteArray* out) {
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        if (!scanner.feed(bytes.constData() + at, std::min(piece, bytes.size() - at), out))
            return false;
    return true;
}

const QByteArray kAck = "<a xmlns='urn:xmpp:sm:3' h='1'/>";
// Another account's message over the weight bound, which follows an answer on the stream.
const QByteArray kHeavyMessage = "<message from='bob@store.kxinspect/x' id='m1'>" +
                                 QByteArray(9000, 'x').replace("x", "<y/>") + "</message>";

// A company's contacts, public groups and group members load whole, whatever their weight;
// the same answer from anyone else is skipped alone, and what follows an answer is held to the
// bounds of what others send again.
TEST(StreamScanner, TheServersAnswersLoadAtACompanysSize) {
    for (const AnswerShape& shape : kAnswers) {
        SCOPED_TRACE(shape.name);
        const QByteArray whole = answer(shape);
        QList<QByteArray> small;
        StreamScanner scanner({}, [&](const QByteArray& e) { small << e; });
        scanner.setAccount(kAccount);
        QByteArray out;
        ASSERT_TRUE(feedInPieces(scanner, kHeader + whole + kHeavyMessage + kAck, 4093, &out));
        EXPECT_EQ(scanner.skipped(), 1) << "only the heavy message";
        EXPECT_EQ(scanner.stanzas(), 2);
        EXPECT_EQ(small, QList<QByteArray>{kAck});
        EXPECT_TRUE(scanner.atBoundary());
        EXPECT_TRUE(out.startsWith(kHeader + whole)) << "passed on as it came";
    }
}

TEST(StreamScanner, AnAnswersSizeFromAnyoneElseIsSkippedAlone) {
    const QByteArray senders[] = {
        "bob@store.kxinspect/x",        "bob@store.kxinspect",
        "alice@store.kxinspect/laptop", "g1@conference.store.kxinspect/bob",
        "upload.store.kxinspect",       "conference.example.org"};
    for (const AnswerShape& shape : kAnswers) {
        const QByteArray items = itemsOf(shape);
        for (const QByteArray& from : senders) {
            SCOPED_TRACE(std::string(shape.name) + " from " + from.toStdString());
            QList<QByteArray> small;
            StreamScanner scanner(
                {}, [&](const QByteArray& e) { small << e; }, [](auto&&...) { return kStandIn; });
            scanner.setAccount(kAccount);
            QByteArray out;
            ASSERT_TRUE(
                feedInPieces(scanner, kHeader + answer(shape, items, &from) + kAck, 4093, &out));
            EXPECT_EQ(scanner.skipped(), 1);
            EXPECT_EQ(small, QList<QByteArray>{kAck});
            EXPECT_TRUE(scanner.atBoundary());
            EXPECT_EQ(out, kHeader + kStandIn + kAck) << "nothing of it passed on";
        }
    }
}

// An answer is still held to what a parse spends more than linear time on, and to a size: one
// item over a bound, at the end of a company's roster, skips that answer alone (what of it was
// passed on is taken back), and the next one loads.
TEST(StreamScanner, AnAnswerIsStillHeldToTheBoundsOfTheParseAndToItsSize) {
    const AnswerShape& roster = kAnswers[0];
    QByteArray open, close, declarations;
    for (int i = 0; i < 40; ++i) {
        open += "<x>";
        close += "</x>";
    }
    for (int i = 0; i < 17; ++i) declarations += "<x xmlns='urn:" + QByteArray::number(i) + "'>";
    const QByteArray declared = declarations + QByteArray("</x>").repeated(17);
    const QByteArray bad[] = {
        "<item jid='x@store.kxinspect'" + attributes(40) + "/>",
        "<item jid='x@store.kxinspect'>" + open + close + "</item>",
        "<item jid='x@store.kxinspect'>" + declared + "</item>",
        "<item jid='x@store.kxinspect' name='" + QByteArray(9 << 20, 'a') + "'/>",
    };
    const QByteArray items = itemsOf(roster);
    const QByteArray good = answer(roster, items);
    for (const QByteArray& item : bad) {
        SCOPED_TRACE(item.left(60).toStdString());
        StreamScanner scanner(StreamLimits{}, {}, [](auto&&...) { return kStandIn; });
        scanner.setAccount(kAccount);
        QByteArray out;
        ASSERT_TRUE(feedInPieces(scanner, kHeader + answer(roster, items + item) + good + kAck,
                                 65536, &out));
        EXPECT_EQ(scanner.skipped(), 1);
        EXPECT_EQ(scanner.stanzas(), 2);
        EXPECT_TRUE(scanner.atBoundary());
        EXPECT_EQ(out, kHeader + kStandIn + good + kAck);
    }
    // Its own size is a limit of its own; a new stream keeps the account.
    StreamLimits limits;
    limits.maxAnswerBytes = 600000;
    StreamScanner scanner(limits);
    scanner.setAccount(kAccount);
    AnswerShape half = roster;
    half.count = 4000;
    ASSERT_LT(answer(half).size(), limits.maxAnswerBytes);
    ASSERT_TRUE(scanner.feed(kHeader + answer(half)));
    EXPECT_EQ(scanner.skipped(), 0);
    scanner.reset();
    ASSERT_TRUE(scanner.feed(kHeader + answer(half) + good + kAck));
    EXPECT_EQ(scanner.skipped(), 1);
    EXPECT_TRUE(scanner.atBoundary());
}

// ---- Stand-ins of skipped stanzas.

const QString kMarkKey = QStringLiteral("k3y");
const QByteArray kUnshown = "<unshown xmlns=\"urn:kx:im:0\" key=\"k3y\"/>";

// Attributes no stand-in keeps, `bytes` of them: what makes an opening tag long.
QByteArray padding(int bytes) {
    return " x-pad='" + QByteArray(std::max(0, bytes - 10), 'p') + "'";
}

// A text `bytes` long, and 40 levels of nesting: what a stanza is skipped for.
QByteArray bulk(int bytes) {
    return "<body>" + QByteArray(bytes, 'b') + "</body>" + QByteArray(40, 'x').replace("x", "<x>") +
           QByteArray(40, 'x').replace("x", "</x>");
}

struct StandInCase {
    const char* name;
    QByteArray stanza;  // skipped whole, for nesting or for its size
    QByteArray xml;     // its stand-in
    bool marked;
    QString sender;
    QString key;  // the message read back from the stand-in is known by (empty: none read)
};

std::vector<StandInCase> standInCases() {
    const QByteArray archived =
        "<message to='alice@d/mobile'><result xmlns='urn:xmpp:mam:2' queryid='q1' id='A1'>"
        "<forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' "
        "stamp='2024-01-01T00:00:00Z'/><message xmlns='jabber:client' from='carol@d/r' "
        "to='alice@d' type='chat' id='deep'>";
    const QByteArray archivedEnd = "</message></forwarded></result></message>";
    // What a room adds to what a member wrote, after it: the member's occupant id and the id of
    // the room's archive.
    const QByteArray roomKeys =
        "<occupant-id xmlns='urn:xmpp:occupant-id:0' id='occ+1='/>"
        "<stanza-id xmlns='urn:xmpp:sid:0' id='S9' by='g1@conference.d'/>";
    const QByteArray roomKeysOut =
        "<stanza-id xmlns=\"urn:xmpp:sid:0\" id=\"S9\" by=\"g1@conference.d\"/>"
        "<occupant-id xmlns=\"urn:xmpp:occupant-id:0\" id=\"occ+1=\"/>";
    return {
        {"LiveMessage",
         "<message from='carol@d/raw' to='alice@d' type='chat' id='deep'>" + bulk(10) +
             "</message>",
         "<message from=\"carol@d/raw\" to=\"alice@d\" id=\"deep\" type=\"chat\">" + kUnshown +
             "</message>",
         true, "carol@d", "deep"},
        // However long its opening tag, and wherever in it the id stands.
        {"OpeningTagOfTwoKilobytes",
         "<message from='carol@d/raw'" + padding(2048) + " to='alice@d' type='chat' id='deep'>" +
             bulk(10) + "</message>",
         "<message from=\"carol@d/raw\" to=\"alice@d\" id=\"deep\" type=\"chat\">" + kUnshown +
             "</message>",
         true, "carol@d", "deep"},
        {"OpeningTagOfAHundredKilobytes",
         "<message" + padding(100000) +
             " from='carol@d/raw' to='alice@d' type='chat' id='deep'><body>x</body></message>",
         "<message from=\"carol@d/raw\" to=\"alice@d\" id=\"deep\" type=\"chat\">" + kUnshown +
             "</message>",
         true, "carol@d", "deep"},
        // The origin id it would have been known by, and its stamp, after any content.
        {"OriginIdAndStampAfterTheText",
         "<message from='carol@d/raw' to='alice@d' type='chat' id='stanza-1'>" + bulk(5000) +
             "<delay xmlns='urn:xmpp:delay' stamp='2024-02-02T00:00:00Z'/>"
             "<origin-id xmlns='urn:xmpp:sid:0' id='origin-1'/></message>",
         "<message from=\"carol@d/raw\" to=\"alice@d\" id=\"stanza-1\" type=\"chat\"><delay "
         "xmlns=\"urn:xmpp:delay\" stamp=\"2024-02-02T00:00:00Z\"/><origin-id "
         "xmlns=\"urn:xmpp:sid:0\" id=\"origin-1\"/>" +
             kUnshown + "</message>",
         true, "carol@d", "origin-1"},
        {"GroupMessageWithTheRoomsIdsAfterALongText",
         "<message from='g1@conference.d/Night Owl' to='alice@d/mobile' type='groupchat' "
         "id='deep'>" +
             bulk(3000) + "<origin-id xmlns='urn:xmpp:sid:0' id='deep'/>" + roomKeys + "</message>",
         "<message from=\"g1@conference.d/Night Owl\" to=\"alice@d/mobile\" id=\"deep\" "
         "type=\"groupchat\"><origin-id xmlns=\"urn:xmpp:sid:0\" id=\"deep\"/>" +
             roomKeysOut + kUnshown + "</message>",
         true, "g1@conference.d", "deep"},
        {"ArchiveResult", archived + bulk(10) + archivedEnd,
         "<message to=\"alice@d/mobile\"><result xmlns=\"urn:xmpp:mam:2\" queryid=\"q1\" "
         "id=\"A1\"><forwarded xmlns=\"urn:xmpp:forward:0\"><delay xmlns=\"urn:xmpp:delay\" "
         "stamp=\"2024-01-01T00:00:00Z\"/><message xmlns=\"jabber:client\" from=\"carol@d/r\" "
         "to=\"alice@d\" id=\"deep\" type=\"chat\">" +
             kUnshown + "</message></forwarded></result></message>",
         true, "carol@d", ""},
        {"GroupArchiveResultWithTheOccupantId",
         "<message from='g1@conference.d' to='alice@d/mobile'><result xmlns='urn:xmpp:mam:2' "
         "queryid='q1' id='S9'><forwarded xmlns='urn:xmpp:forward:0'><delay "
         "xmlns='urn:xmpp:delay' stamp='2024-01-01T00:00:00Z'/><message xmlns='jabber:client' "
         "from='g1@conference.d/Night Owl' type='groupchat' id='deep'>" +
             bulk(2000) + "<occupant-id xmlns='urn:xmpp:occupant-id:0' id='occ+1='/>" + archivedEnd,
         "<message from=\"g1@conference.d\" to=\"alice@d/mobile\"><result "
         "xmlns=\"urn:xmpp:mam:2\" queryid=\"q1\" id=\"S9\"><forwarded "
         "xmlns=\"urn:xmpp:forward:0\"><delay xmlns=\"urn:xmpp:delay\" "
         "stamp=\"2024-01-01T00:00:00Z\"/><message xmlns=\"jabber:client\" "
         "from=\"g1@conference.d/Night Owl\" id=\"deep\" type=\"groupchat\"><occupant-id "
         "xmlns=\"urn:xmpp:occupant-id:0\" id=\"occ+1=\"/>" +
             kUnshown + "</message></forwarded></result></message>",
         true, "g1@conference.d", ""},
        {"CarbonCopy",
         "<message from='alice@d' to='alice@d/mobile' type='chat'><sent "
         "xmlns='urn:xmpp:carbons:2'><forwarded xmlns='urn:xmpp:forward:0'><message "
         "xmlns='jabber:client' from='alice@d/laptop' to='bob@d' type='chat' id='m9'>" +
             bulk(10) + "</message></forwarded></sent></message>",
         "<message from=\"alice@d\" to=\"alice@d/mobile\" type=\"chat\"><sent "
         "xmlns=\"urn:xmpp:carbons:2\"><forwarded xmlns=\"urn:xmpp:forward:0\"><message "
         "xmlns=\"jabber:client\" from=\"alice@d/laptop\" to=\"bob@d\" id=\"m9\" type=\"chat\">" +
             kUnshown + "</message></forwarded></sent></message>",
         true, "alice@d", ""},
        // The ids of what a message carries in its text are none of its own.
        {"IdsInsideItsContentAreNotItsOwn",
         "<message from='bob@d/x' to='alice@d' type='chat'><body><origin-id "
         "xmlns='urn:xmpp:sid:0' id='forged'/></body><x><origin-id xmlns='urn:xmpp:sid:0' "
         "id='forged'/></x>" +
             bulk(10) + "</message>",
         "<message from=\"bob@d/x\" to=\"alice@d\" type=\"chat\"/>", false, "bob@d", ""},
        {"Error",
         "<message from='bob@d' to='alice@d/mobile' type='error' id='m1'>" + bulk(10) +
             "</message>",
         "<message from=\"bob@d\" to=\"alice@d/mobile\" id=\"m1\" type=\"error\"/>", false, "bob@d",
         ""},
        {"MessageWithoutId", "<message from='bob@d/x' to='alice@d'>" + bulk(10) + "</message>",
         "<message from=\"bob@d/x\" to=\"alice@d\"/>", false, "bob@d", ""},
        // Longer than the largest stanza taken, the opening tag still tells its id; an id
        // longer than a head holds tells nothing.
        {"OpeningTagOverTheStanzaLimit",
         "<message from='bob@d/x' to='alice@d'" + padding(5000) + " id='m1'><body/></message>",
         "<message from=\"bob@d/x\" to=\"alice@d\" id=\"m1\">" + kUnshown + "</message>", true,
         "bob@d", "m1"},
        {"IdLongerThanAHeadHolds",
         "<message from='bob@d/x' to='alice@d' id='" + QByteArray(5000, 'i') +
             "'><body/></message>",
         "<message/>", false, "", ""},
        {"AnswerBecomesAnError",
         "<iq from='d' to='alice@d/mobile' type='result' id='r1'><query>" + bulk(10) +
             "</query></iq>",
         "<iq from=\"d\" to=\"alice@d/mobile\" id=\"r1\" type=\"error\"><error type=\"wait\">"
         "<resource-constraint xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>",
         false, "d", ""},
        {"AnswerWithAnOpeningTagOfTwoKilobytes",
         "<iq from='d' to='alice@d/mobile'" + padding(2048) + " type='result' id='r1'><query>" +
             bulk(10) + "</query></iq>",
         "<iq from=\"d\" to=\"alice@d/mobile\" id=\"r1\" type=\"error\"><error type=\"wait\">"
         "<resource-constraint xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>",
         false, "d", ""},
        {"Request",
         "<iq from='bob@d/x' to='alice@d/mobile' type='set' id='r2'><query>" + bulk(10) +
             "</query></iq>",
         "<iq from=\"bob@d/x\" to=\"alice@d/mobile\" id=\"r2\" type=\"set\"/>", false, "bob@d", ""},
        {"Presence",
         "<presence from='bob@d/x'" + padding(3000) + " to='alice@d' type='unavailable'>" +
             bulk(10) + "</presence>",
         "<presence from=\"bob@d/x\" to=\"alice@d\" type=\"unavailable\"/>", false, "bob@d", ""},
    };
}

class StandInTest : public ::testing::TestWithParam<StandInCase> {};

// The stanza goes through the scanner, which skips it (for its nesting, or for its size) and
// hands its head to the stand-in, in every split of the reads.
TEST_P(StandInTest, KeepsWhatTheStartTagsTellAndMarksAMessageThatCouldNotBeShown) {
    const StandInCase& c = GetParam();
    StreamLimits limits;
    limits.maxElementBytes = 4096;
    for (const int piece : {1, 7, 1000, int(c.stanza.size())}) {
        SCOPED_TRACE(piece);
        std::vector<StandIn> made;
        StreamScanner scanner(limits, {},
                              [&](const QByteArray& name, const QByteArray& head, const QString&) {
                                  made.push_back(standInFor(name, head, kMarkKey));
                                  return made.back().xml;
                              });
        QByteArray out;
        ASSERT_TRUE(feedInPieces(scanner, kHeader + c.stanza + kAck, piece, &out));
        ASSERT_EQ(made.size(), 1u);
        const StandIn& in = made.front();
        EXPECT_EQ(in.xml, c.xml);
        EXPECT_EQ(in.marked, c.marked);
        EXPECT_EQ(in.sender, c.sender);
        EXPECT_EQ(out, kHeader + in.xml + kAck);
        if (piece != 1) continue;
        // A message read back from a stand-in is one that could not be shown, known by the id
        // the message had (read as QXmpp reads the stream: in it, where the stream declares the
        // client's namespace); without the connection's key it is no such message.
        QDomDocument doc;
        ASSERT_TRUE(doc.setContent(kHeader + in.xml + "</stream:stream>", true));
        if (c.key.isEmpty()) continue;
        QXmppMessage m;
        m.parse(doc.documentElement().firstChildElement());
        QString why;
        const auto read =
            fromStanza(m, QStringLiteral("d"), QStringLiteral("alice"), &why, kMarkKey);
        ASSERT_TRUE(read) << why.toStdString();
        EXPECT_EQ(read->messageId, c.key);
        ASSERT_EQ(read->bodyType(), kx::app::ImMessageBodyType::text);
        EXPECT_EQ(read->firstBody()->text, kx::app::localizedString("message.unshown"));
        EXPECT_FALSE(fromStanza(m, QStringLiteral("d"), QStringLiteral("alice"), &why, "other"))
            << "a mark with another key is no mark: nothing else is there to show";
    }
}

INSTANTIATE_TEST_SUITE_P(Chat, StandInTest, ::testing::ValuesIn(standInCases()),
                         [](const ::testing::TestParamInfo<StandInCase>& info) {
                             return std::string(info.param.name);
                         });

// What the scanner keeps of a stanza however it is skipped is read in time linear in it: a
// start tag of 25,000 attributes (each read again by a parser against those before it) keeps
// only those that tell what the stanza is.
TEST(StreamScanner, TheHeadOfAStanzaKeepsOnlyWhatTellsWhatItIs) {
    QByteArray many;
    for (int i = 0; i < 25000; ++i) many += " id" + QByteArray::number(i) + "='x' id='dup'";
    QByteArray head;
    StreamScanner scanner({}, {}, [&](const QByteArray&, const QByteArray& h, const QString&) {
        head = h;
        return QByteArray();
    });
    ASSERT_TRUE(scanner.feed(kHeader + "<message from='a@b/c'" + many + "><body>hi</body>" +
                             QByteArray(40, 'x').replace("x", "<x>") +
                             QByteArray(40, 'x').replace("x", "</x>") + "</message>"));
    EXPECT_EQ(head, "<message from='a@b/c' id='dup' id='dup'></message>");
    EXPECT_EQ(standInFor("message", head, kMarkKey).xml, "<message/>")
        << "an attribute given twice tells nothing, as the stanza itself would not be read";
}

// What QXmpp's client hands its extensions, as they would see an answer to their request.
class IqSeen : public QXmppClientExtension {
public:
    std::vector<std::pair<QString, QString>> ids;  // id and type of each iq
    bool handleStanza(const QDomElement& stanza) override {
        if (stanza.tagName() != QLatin1String("iq")) return false;
        ids.emplace_back(stanza.attribute(QStringLiteral("id")),
                         stanza.attribute(QStringLiteral("type")));
        return true;
    }
};

// An answer to a request that breaks a limit reaches whoever asked as an error under the
// request's id, however long its opening tag: through the guard on a QXmpp client (no server),
// from another account and from the server itself.
TEST(StreamGuard, AnAnswerOverALimitAnswersItsRequestHoweverLongItsOpeningTag) {
    const QByteArray header =
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
    for (const QByteArray& from : {QByteArray(" from='bob@store.kxinspect/phone'"), QByteArray()})
        for (const int pad : {0, 1100, 100000}) {
            SCOPED_TRACE(from.toStdString() + " " + std::to_string(pad));
            QXmppClient client;
            client.configuration().setJid(QStringLiteral("alice@store.kxinspect/mobile"));
            auto* seen = new IqSeen;
            client.addExtension(seen);
            StreamGuard* guard = StreamGuard::attach(client, {}, kMarkKey);
            ASSERT_TRUE(guard);
            guard->take(header);
            // Over the nesting bound, whoever sent it.
            guard->take("<iq type='result'" + from + padding(pad) +
                        " to='alice@store.kxinspect/mobile' id='r1'><query xmlns='urn:example'>" +
                        QByteArray(40, 'x').replace("x", "<x>") +
                        QByteArray(40, 'x').replace("x", "</x>") + "</query></iq>");
            EXPECT_EQ(guard->skippedStanzas(), 1);
            EXPECT_EQ(seen->ids, (std::vector<std::pair<QString, QString>>{{"r1", "error"}}));
        }
}

// ---- Acknowledgements, fed only what the scanner hands out.

struct AckHarness {
    AckTracker acks{std::chrono::milliseconds(200)};
    QStringList confirmed;
    StreamScanner scanner{StreamLimits{}, [this](const QByteArray& e) { acks.receivedElement(e); }};
    AckHarness() {
        QObject::connect(&acks, &AckTracker::confirmed,
                         [this](const QString& id) { confirmed << id; });
        EXPECT_TRUE(scanner.feed(kHeader + "<enabled xmlns='urn:xmpp:sm:3' resume='true'/>"));
    }
    void sendMessage(const QString& id) {
        acks.sent(QStringLiteral("<message to='b@x'><body>hi</body><origin-id "
                                 "xmlns='urn:xmpp:sid:0' id='%1'/></message>")
                      .arg(id));
    }
};

TEST(AckTracker, OnlyTopLevelAcknowledgementsConfirm) {
    AckHarness h;
    h.sendMessage("m1");
    h.sendMessage("m2");
    // Another account's message carrying the stream's elements changes nothing.
    ASSERT_TRUE(
        h.scanner.feed("<message from='c@x/r'><body>&lt;a xmlns='urn:xmpp:sm:3' "
                       "h='4294967295'/&gt;</body><a xmlns='urn:xmpp:sm:3' "
                       "h='4294967295'/><enabled xmlns='urn:xmpp:sm:3'/></message>"));
    EXPECT_TRUE(h.confirmed.isEmpty());
    EXPECT_EQ(h.acks.outstanding(), 2u);
    // An element of that name in another namespace neither.
    ASSERT_TRUE(h.scanner.feed("<a xmlns='urn:example' h='9'/>"));
    EXPECT_TRUE(h.confirmed.isEmpty());
    ASSERT_TRUE(h.scanner.feed("<a xmlns='urn:xmpp:sm:3' h='1'/>"));
    EXPECT_EQ(h.confirmed, QStringList{"m1"});
    ASSERT_TRUE(h.scanner.feed("<a xmlns='urn:xmpp:sm:3' h='2'/>"));
    EXPECT_EQ(h.confirmed, (QStringList{"m1", "m2"}));
    EXPECT_EQ(h.acks.outstanding(), 0u);
}

// An acknowledgement is read without an XML reader when its tag is plain, with one otherwise:
// each form counts as the reader reads it (how many of nine written messages it confirms).
TEST(AckTracker, EveryFormOfAnAcknowledgementCountsAsAnXmlReaderReadsIt) {
    const struct {
        const char* name;
        QByteArray element;
        int confirms;
    } cases[] = {
        {"plain", "<a xmlns='urn:xmpp:sm:3' h='1'/>", 1},
        {"double quotes, other order", "<a h=\"2\" xmlns=\"urn:xmpp:sm:3\"/>", 2},
        {"spaces around the signs", "<a xmlns = 'urn:xmpp:sm:3'\n\th = '3' />", 3},
        {"another attribute", "<a xmlns='urn:xmpp:sm:3' x-y.z='a' h='4'/>", 4},
        {"a prefix", "<sm:a xmlns:sm='urn:xmpp:sm:3' h='5'/>", 5},
        {"a character reference", "<a xmlns='urn:xmpp:sm:3' h='&#54;'/>", 6},
        {"an end tag", "<a xmlns='urn:xmpp:sm:3' h='7'></a>", 7},
        {"spaces in the count", "<a xmlns='urn:xmpp:sm:3' h=' 8 '/>", 8},
        {"all of them", "<a xmlns='urn:xmpp:sm:3' h='9'/>", 9},
        {"beyond 32 bits", "<a xmlns='urn:xmpp:sm:3' h='4294967296'/>", 0},
        {"not a count", "<a xmlns='urn:xmpp:sm:3' h='one'/>", 0},
        {"no count", "<a xmlns='urn:xmpp:sm:3'/>", 0},
        {"an attribute twice", "<a xmlns='urn:xmpp:sm:3' h='3' h='3'/>", 0},
        {"attributes run together", "<a xmlns='urn:xmpp:sm:3'h='3'/>", 0},
        {"another namespace", "<a xmlns='urn:xmpp:sm:2' h='3'/>", 0},
        {"no namespace", "<a h='3'/>", 0},
        {"no namespace, a reference", "<a h='&#51;'/>", 0},
        {"a prefix of another namespace", "<sm:a xmlns:sm='urn:example' h='3'/>", 0},
        {"another element", "<r xmlns='urn:xmpp:sm:3' h='3'/>", 0},
        {"a longer name", "<ab xmlns='urn:xmpp:sm:3' h='3'/>", 0},
    };
    for (const auto& c : cases) {
        AckHarness h;
        for (int i = 1; i <= 9; ++i) h.sendMessage(QStringLiteral("m%1").arg(i));
        h.acks.receivedElement(c.element);
        EXPECT_EQ(h.confirmed.size(), c.confirms) << c.name;
    }
}

// The id of a written message is its origin id's, found as this pattern finds it.
TEST(AckTracker, AWrittenMessageIsKnownByItsOriginId) {
    const QRegularExpression pattern(
        QStringLiteral("<origin-id\\b[^>]*\\bid=['\"]([^'\"]{1,128})['\"]"));
    const QString longest(128, 'x');
    const struct {
        const char* name;
        QString inside;  // what the message holds after its body
    } cases[] = {
        {"as QXmpp writes it", "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"m-1\"/>"},
        {"single quotes", "<origin-id xmlns='urn:xmpp:sid:0' id='m-2'/>"},
        {"mixed quotes", "<origin-id id='m-3\"/>"},
        {"id first", "<origin-id id='m-4' xmlns='urn:xmpp:sid:0'/>"},
        {"two ids: the last", "<origin-id id='first' id='second'/>"},
        {"a prefixed id", "<origin-id x:id='m-5'/>"},
        {"another name ending in id", "<origin-id sid='no'/>"},
        {"longest", "<origin-id id='" + longest + "'/>"},
        {"too long", "<origin-id id='" + longest + "y'/>"},
        {"empty", "<origin-id id=''/>"},
        {"too long, then a shorter", "<origin-id id='m-6' id='" + longest + "y'/>"},
        {"a longer element name", "<origin-idx id='no'/>"},
        {"none in the first, one in the next", "<origin-id/><origin-id id='m-7'/>"},
        {"one only after the tag", "<origin-id/><other id='no'/>"},
        {"unclosed value", "<origin-id id='m-8"},
        {"no origin id", "<stanza-id id='no'/>"},
    };
    for (const auto& c : cases) {
        AckHarness h;
        const QString text = "<message to='b@x'><body>hi</body>" + c.inside + "</message>";
        h.acks.sent(text);
        h.acks.receivedElement("<a xmlns='urn:xmpp:sm:3' h='1'/>");
        const QRegularExpressionMatch m = pattern.match(text);
        EXPECT_EQ(h.confirmed, m.hasMatch() ? QStringList{m.captured(1)} : QStringList()) << c.name;
    }
}

TEST(AckTracker, AnAcknowledgementOwedTooLongReportsTheConnectionStalled) {
    AckHarness h;
    QSignalSpy stalled(&h.acks, &AckTracker::stalled);
    h.sendMessage("m1");
    ASSERT_TRUE(h.scanner.feed("<a xmlns='urn:xmpp:sm:3' h='1'/>"));
    // Nothing owed: no report however long it waits.
    EXPECT_FALSE(stalled.wait(400));
    h.sendMessage("m2");
    EXPECT_TRUE(QTest::qWaitFor([&] { return stalled.count() == 1; }, 5000));
    EXPECT_EQ(h.confirmed, QStringList{"m1"});
}

// A resumed stream keeps the numbers it had. QXmpp numbers every stanza it writes once the stream
// is enabled (also while the connection is lost: it keeps them), nothing while a new connection is
// being opened, and after a resumption writes again every stanza the server has not counted
// (requests and presences as well as messages), under its old number. Each message is then
// confirmed once, by the acknowledgement of its own number. Steps: "m<n>" a message written,
// "iq" and "presence" one of those, "start" a connection opened again, "resumed <h>" the server's
// answer (followed, as QXmpp does, by everything past h written again), "a <h>" an
// acknowledgement.
TEST(AckTracker, AResumedStreamKeepsTheNumbersItHad) {
    const struct {
        const char* name;
        QStringList steps;
        QStringList confirmed;
    } cases[] = {
        {"only messages owed", {"m1", "m2", "start", "resumed 0", "m3", "a 3"}, {"m1", "m2", "m3"}},
        {"a request and a presence among them",
         {"iq", "m1", "presence", "m2", "start", "resumed 1", "m3", "a 5"},
         {"m1", "m2", "m3"}},
        {"everything counted", {"m1", "iq", "start", "resumed 2", "m3", "a 3"}, {"m1", "m3"}},
        {"written while the link was down",
         {"m1", "a 1", "presence", "m2", "start", "resumed 1", "m3", "a 4"},
         {"m1", "m2", "m3"}},
        {"written while the next connection opens",
         {"m1", "start", "presence", "resumed 0", "m2", "a 2"},
         {"m1", "m2"}},
        {"resumed twice",
         {"m1", "start", "resumed 0", "iq", "start", "resumed 1", "m2", "a 3"},
         {"m1", "m2"}},
        {"a new stream instead", {"m1", "iq", "start", "enabled", "m2", "a 1"}, {"m2"}},
    };
    for (const auto& c : cases) {
        AckHarness h;
        std::vector<QString> written;  // by number, from 1
        const auto write = [&](const QString& text, bool counted) {
            h.acks.sent(text);
            if (counted) written.push_back(text);
        };
        bool open = true;  // the stream numbers what is written
        for (const QString& step : c.steps) {
            const QStringList words = step.split(QLatin1Char(' '));
            if (step.startsWith(QLatin1Char('m'))) {
                write(QStringLiteral("<message to='b@x'><body>hi</body><origin-id "
                                     "xmlns='urn:xmpp:sid:0' id='%1'/></message>")
                          .arg(step),
                      open);
            } else if (step == QLatin1String("iq")) {
                write(QStringLiteral("<iq type='get' id='q%1'><ping xmlns='urn:xmpp:ping'/></iq>")
                          .arg(written.size()),
                      open);
            } else if (step == QLatin1String("presence")) {
                write(QStringLiteral("<presence/>"), open);
            } else if (step == QLatin1String("start")) {
                h.acks.streamStarting();
                open = false;
            } else if (step == QLatin1String("enabled")) {
                h.acks.receivedElement("<enabled xmlns='urn:xmpp:sm:3' resume='true' id='s'/>");
                written.clear();
                open = true;
            } else if (words.front() == QLatin1String("resumed")) {
                h.acks.receivedElement("<resumed xmlns='urn:xmpp:sm:3' previd='s' h='" +
                                       words.back().toLatin1() + "'/>");
                open = true;
                for (std::size_t n = words.back().toUInt(); n < written.size(); ++n)
                    h.acks.sent(written[n]);
            } else if (words.front() == QLatin1String("a")) {
                h.acks.receivedElement("<a xmlns='urn:xmpp:sm:3' h='" + words.back().toLatin1() +
                                       "'/>");
            }
        }
        EXPECT_EQ(h.confirmed.join(QLatin1Char(' ')).toStdString(),
                  c.confirmed.join(QLatin1Char(' ')).toStdString())
            << c.name;
        EXPECT_EQ(h.acks.outstanding(), 0u) << c.name;
    }
}

// ---- Archive answers.

QDomElement parse(const QString& xml) {
    static QDomDocument doc;  // owns the elements for the test's length
    doc = QDomDocument();
    EXPECT_TRUE(doc.setContent(xml, true)) << xml.toStdString();
    return doc.documentElement();
}

struct ArchiveCase {
    const char* name;
    QString from;     // empty: no sender
    QString queryId;  // of the result
    bool taken;
};

class ArchiveGuardTest : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(ArchiveGuardTest, ResultsCountOnlyFromTheOwnArchiveForTheQueryAsked) {
    const ArchiveCase& c = GetParam();
    ArchiveGuard guard;
    guard.expect(QStringLiteral("alice@store.kxinspect"), QStringLiteral("q-secret"));
    const QString from = c.from.isEmpty() ? QString() : QStringLiteral(" from='%1'").arg(c.from);
    const QString result =
        QStringLiteral(
            "<message xmlns='jabber:client'%1 to='alice@store.kxinspect/mobile'>"
            "<result xmlns='urn:xmpp:mam:2' queryid='%2' id='s1'>"
            "<forwarded xmlns='urn:xmpp:forward:0'><message "
            "from='dave@store.kxinspect/x' type='chat' id='f1'><body>forged</body>"
            "</message></forwarded></result></message>")
            .arg(from, c.queryId);
    EXPECT_EQ(!guard.handleStanza(parse(result)), c.taken) << "result";
    const QString fin = QStringLiteral(
                            "<iq xmlns='jabber:client'%1 type='result' id='q-secret'>"
                            "<fin xmlns='urn:xmpp:mam:2' complete='true'/></iq>")
                            .arg(from);
    const bool finFromOwn = c.from.isEmpty() || c.from == "ALICE@store.kxinspect";
    EXPECT_EQ(!guard.handleStanza(parse(fin)), finFromOwn) << "end of the query";
}

INSTANTIATE_TEST_SUITE_P(
    Chat, ArchiveGuardTest,
    ::testing::Values(
        ArchiveCase{"NoSender", {}, "q-secret", true},
        ArchiveCase{"OwnBareAddress", "ALICE@store.kxinspect", "q-secret", true},
        ArchiveCase{"OwnOtherResource", "alice@store.kxinspect/laptop", "q-secret", false},
        ArchiveCase{"AnotherAccount", "carol@store.kxinspect/phone", "q-secret", false},
        ArchiveCase{"TheServer", "store.kxinspect", "q-secret", false},
        ArchiveCase{"OtherQuery", {}, "q-guess", false}, ArchiveCase{"NoQueryId", {}, "", false}),
    [](const ::testing::TestParamInfo<ArchiveCase>& info) { return std::string(info.param.name); });

TEST(ArchiveGuard, TheIdOfAResultIsReadFromTheStartOfItsMessageOnly) {
    const QString own = QStringLiteral("alice@store.kxinspect");
    const QByteArray result =
        "<message to='alice@store.kxinspect/mobile'><result "
        "xmlns='urn:xmpp:mam:2' queryid='q1' id='arch-7'><forwarded";
    EXPECT_EQ(ArchiveGuard::resultIdIn(result, own, "q1"), "arch-7");
    EXPECT_EQ(ArchiveGuard::resultIdIn(result, own, "q2"), "");
    EXPECT_EQ(ArchiveGuard::resultIdIn(result, own, ""), "");
    EXPECT_EQ(ArchiveGuard::resultIdIn(result.left(60), own, "q1"), "") << "cut before the id";
    EXPECT_EQ(ArchiveGuard::resultIdIn("<message from='carol@store.kxinspect/p'><result "
                                       "xmlns='urn:xmpp:mam:2' queryid='q1' id='arch-7'>",
                                       own, "q1"),
              "");
    EXPECT_EQ(ArchiveGuard::resultIdIn("<message><body><result xmlns='urn:xmpp:mam:2' "
                                       "queryid='q1' id='arch-7'>",
                                       own, "q1"),
              "")
        << "not a child of the message";
}

TEST(ArchiveGuard, NothingIsTakenWhenNoQueryIsOpenAndOtherStanzasPass) {
    ArchiveGuard guard;
    guard.expect(QStringLiteral("alice@store.kxinspect"), QString());
    EXPECT_TRUE(guard.handleStanza(
        parse("<message xmlns='jabber:client'><result xmlns='urn:xmpp:mam:2' queryid=''/>"
              "</message>")));
    EXPECT_FALSE(guard.handleStanza(
        parse("<message xmlns='jabber:client' from='carol@store.kxinspect/p'><body>hi</body>"
              "</message>")));
    const QString ids[] = {ArchiveGuard::newQueryId(), ArchiveGuard::newQueryId()};
    EXPECT_EQ(ids[0].size(), 32);
    EXPECT_NE(ids[0], ids[1]);
}

}  // namespace
