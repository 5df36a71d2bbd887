// What the chat connection reads before QXmpp does, without a server: the scanner's limits, the
// stanzas it skips and their stand-ins, and its top-level boundaries (fed whole and in every
// split), the acknowledgement counter fed only with top-level elements, and the guard of archive
// answers.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "core/localized_strings.h"
#include "im/ack_tracker.h"
#include "im/archive_guard.h"
#include "im/stanza_codec.h"
#include "im/stanza_stand_in.h"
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
        EXPECT_EQ(heads, hostile) << "its first bytes";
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

// ---- Stand-ins of skipped stanzas.

struct StandInCase {
    const char* name;
    const char* stanza;
    QByteArray head;
    QByteArray xml;
    bool marked;
    QString sender;
};

const QByteArray kUnshown = "<unshown xmlns=\"urn:kx:im:0\"/>";

std::vector<StandInCase> standInCases() {
    const QByteArray archived =
        "<message to='alice@d/mobile'><result xmlns='urn:xmpp:mam:2' queryid='q1' id='A1'>"
        "<forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' "
        "stamp='2024-01-01T00:00:00Z'/><message xmlns='jabber:client' from='carol@d/r' "
        "to='alice@d' type='chat' id='deep'>";
    return {
        {"LiveMessage", "message",
         "<message from='carol@d/raw' to='alice@d' type='chat' id='deep'><body>deep</body><x><x>",
         "<message from=\"carol@d/raw\" to=\"alice@d\" id=\"deep\" type=\"chat\">" + kUnshown +
             "</message>",
         true, "carol@d"},
        {"GroupMessage", "message",
         "<message from='g1@conference.d/carol' to='alice@d/mobile' type='groupchat' "
         "id='deep'><body>",
         "<message from=\"g1@conference.d/carol\" to=\"alice@d/mobile\" id=\"deep\" "
         "type=\"groupchat\">" +
             kUnshown + "</message>",
         true, "g1@conference.d"},
        {"ArchiveResult", "message", archived + "<body>",
         "<message to=\"alice@d/mobile\"><result xmlns=\"urn:xmpp:mam:2\" queryid=\"q1\" "
         "id=\"A1\"><forwarded xmlns=\"urn:xmpp:forward:0\"><delay xmlns=\"urn:xmpp:delay\" "
         "stamp=\"2024-01-01T00:00:00Z\"/><message xmlns=\"jabber:client\" from=\"carol@d/r\" "
         "to=\"alice@d\" id=\"deep\" type=\"chat\">" +
             kUnshown + "</message></forwarded></result></message>",
         true, "carol@d"},
        {"ArchiveResultCutInTheMessageItCarries", "message", archived.left(archived.size() - 20),
         "<message to=\"alice@d/mobile\"/>", false, ""},
        {"CarbonCopy", "message",
         "<message from='alice@d' to='alice@d/mobile' type='chat'><sent "
         "xmlns='urn:xmpp:carbons:2'><forwarded xmlns='urn:xmpp:forward:0'><message "
         "xmlns='jabber:client' from='alice@d/laptop' to='bob@d' type='chat' id='m9'><body>",
         "<message from=\"alice@d\" to=\"alice@d/mobile\" type=\"chat\"><sent "
         "xmlns=\"urn:xmpp:carbons:2\"><forwarded xmlns=\"urn:xmpp:forward:0\"><message "
         "xmlns=\"jabber:client\" from=\"alice@d/laptop\" to=\"bob@d\" id=\"m9\" type=\"chat\">" +
             kUnshown + "</message></forwarded></sent></message>",
         true, "alice@d"},
        {"Error", "message",
         "<message from='bob@d' to='alice@d/mobile' type='error' id='m1'><body>",
         "<message from=\"bob@d\" to=\"alice@d/mobile\" id=\"m1\" type=\"error\"/>", false,
         "bob@d"},
        {"MessageWithoutId", "message", "<message from='bob@d/x' to='alice@d'><body>",
         "<message from=\"bob@d/x\" to=\"alice@d\"/>", false, "bob@d"},
        {"NothingReadAfterItsStart", "message", "<message from='bob@d/x' to='alice@d' id='m1'>",
         "<message from=\"bob@d/x\" to=\"alice@d\" id=\"m1\"/>", false, "bob@d"},
        {"CutInsideItsStartTag", "message", "<message from='bob@d/x' a0='' a1='' a2", "<message/>",
         false, ""},
        {"AnswerBecomesAnError", "iq",
         "<iq from='d' to='alice@d/mobile' type='result' id='r1'><query",
         "<iq from=\"d\" to=\"alice@d/mobile\" id=\"r1\" type=\"error\"><error type=\"wait\">"
         "<resource-constraint xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>",
         false, "d"},
        {"Request", "iq", "<iq from='bob@d/x' to='alice@d/mobile' type='set' id='r2'><query",
         "<iq from=\"bob@d/x\" to=\"alice@d/mobile\" id=\"r2\" type=\"set\"/>", false, "bob@d"},
        {"Presence", "presence", "<presence from='bob@d/x' to='alice@d' type='unavailable'><x",
         "<presence from=\"bob@d/x\" to=\"alice@d\" type=\"unavailable\"/>", false, "bob@d"},
    };
}

class StandInTest : public ::testing::TestWithParam<StandInCase> {};

TEST_P(StandInTest, KeepsWhatTheStartTellsAndMarksAMessageThatCouldNotBeShown) {
    const StandInCase& c = GetParam();
    const StandIn in = standInFor(c.stanza, c.head);
    EXPECT_EQ(in.xml, c.xml);
    EXPECT_EQ(in.marked, c.marked);
    EXPECT_EQ(in.sender, c.sender);
    // A message read back from a stand-in is one that could not be shown, with its sender and
    // id (read as QXmpp reads the stream: in it, where the stream declares the client's
    // namespace).
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(kHeader + in.xml + "</stream:stream>", true));
    if (QByteArray(c.stanza) != "message" || !c.marked || in.xml.contains("<forwarded")) return;
    QXmppMessage m;
    m.parse(doc.documentElement().firstChildElement());
    QString why;
    const auto read = fromStanza(m, QStringLiteral("d"), QStringLiteral("alice"), &why);
    ASSERT_TRUE(read) << why.toStdString();
    EXPECT_EQ(read->messageId, "deep");
    ASSERT_EQ(read->bodyType(), kx::app::ImMessageBodyType::text);
    EXPECT_EQ(read->firstBody()->text, kx::app::localizedString("message.unshown"));
}

INSTANTIATE_TEST_SUITE_P(Chat, StandInTest, ::testing::ValuesIn(standInCases()),
                         [](const ::testing::TestParamInfo<StandInCase>& info) {
                             return std::string(info.param.name);
                         });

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
