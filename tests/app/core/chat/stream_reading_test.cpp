// What the chat connection reads before QXmpp does, without a server: the scanner's nesting and
// size limits and its top-level boundaries (fed whole and in every split), the acknowledgement
// counter fed only with top-level elements, and the guard of archive answers.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "im/ack_tracker.h"
#include "im/archive_guard.h"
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

struct ScanCase {
    const char* name;
    QByteArray bytes;
    bool ok;                  // read without breaking a limit
    bool boundary;            // ends between top-level elements
    QList<QByteArray> small;  // the small top-level elements handed out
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
        {"NestingOverTheLimit", kHeader + nested(32), false, false, {}},
        {"TenThousandLevels", kHeader + nested(10000), false, false, {}},
        {"Comment", kHeader + "<!-- hi -->", false, false, {}},
        {"Cdata", kHeader + "<message><![CDATA[x]]></message>", false, false, {}},
        {"LessThanInAnAttribute", kHeader + "<iq id='<'/>", false, false, {}},
        {"EndTagBeforeTheStream", "</x>", false, false, {}},
        {"ElementOverTheSizeLimit",
         kHeader + "<message><body>" + QByteArray(5000, 'a') + "</body></message>",
         false,
         false,
         {}},
    };
}

// Feeds `bytes` in pieces of `piece` bytes (0: whole).
struct ScanResult {
    bool ok = true;
    bool boundary = false;
    QList<QByteArray> small;
};

ScanResult scan(const QByteArray& bytes, int piece) {
    ScanResult r;
    StreamLimits limits;
    limits.maxElementBytes = 4096;
    limits.smallElementBytes = 1024;
    StreamScanner scanner(limits, [&](const QByteArray& e) { r.small << e; });
    const int step = piece > 0 ? piece : int(bytes.size());
    for (int at = 0; at < bytes.size() && r.ok; at += step)
        r.ok = scanner.feed(bytes.mid(at, step));
    r.boundary = scanner.atBoundary();
    if (!r.ok) EXPECT_FALSE(scanner.error().isEmpty());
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
