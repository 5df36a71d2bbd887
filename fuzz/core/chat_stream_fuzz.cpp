// What the chat server sends, as the connection reads it before QXmpp does: the stream scanner
// with the stand-ins of the stanzas it skips (made as the stream guard makes them), the server's
// answers told from what others send, and the stream's small top-level elements handed to the
// acknowledgement counter. Fed whole and fed in reads of any size, the scanner comes to the same
// verdict, passes on the same bytes up to the same boundary, skips the same stanzas with the
// same heads and hands out the same elements; a head stays within its bound; and every stand-in
// is one stanza that the scanner itself passes on whole, without a fault or a skip.
//   input: flags (u8: small limits, the stream header first, an account, the mark key), the
//   limits (u8 each, when small), cut sizes (count u8, then u8 each), the bytes
#include <QCoreApplication>
#include <QXmlStreamReader>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "im/ack_tracker.h"
#include "im/archive_guard.h"
#include "im/stanza_origin.h"
#include "im/stanza_stand_in.h"
#include "im/stream_scanner.h"

namespace {

using kx::app::im::StreamLimits;
using kx::app::im::StreamScanner;

const QByteArray kHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='store.kxinspect' "
    "version='1.0'>";
const QString kAccount = QStringLiteral("alice@store.kxinspect");

[[noreturn]] void differ(const char* what) {
    fprintf(stderr, "stream reading broke its promise: %s\n", what);
    std::abort();
}

struct read_t {
    bool ok = true;
    QString error;
    QByteArray passed;  // up to the boundary
    qint64 boundary = 0;
    bool atBoundary = false;
    qint64 stanzas = 0, skipped = 0;
    QList<QByteArray> small;
    QByteArrayList skips;  // name, head and reason of each
    QByteArray head;
};

// Checks that a stand-in is one stanza of its kind that the scanner passes on whole.
void checkStandIn(const QByteArray& name, const kx::app::im::StandIn& in) {
    if (in.xml.isEmpty()) return;
    StreamScanner again;
    QByteArray out;
    if (!again.feed(kHeader + in.xml, &out)) differ("a stand-in the scanner cannot follow");
    if (!again.atBoundary() || again.skipped() != 0 || again.stanzas() != 1)
        differ("a stand-in that is not one whole stanza within the limits");
    if (kx::app::im::stanzaNameIn(in.xml) != name) differ("a stand-in of another kind");
    QXmlStreamReader reader(in.xml);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) reader.readNext();
    if (reader.hasError()) differ("a stand-in that is not well-formed");
    if (in.sender.size() > 256) differ("a stand-in's sender past its length");
}

read_t read(const QByteArray& bytes, const std::vector<int>& cuts, const StreamLimits& limits,
            bool account, const QString& markKey, kx::app::im::AckTracker& acks) {
    read_t r;
    StreamScanner scanner(
        limits,
        [&](const QByteArray& element) {
            if (element.size() > limits.smallElementBytes) differ("a small element too large");
            r.small << element;
            acks.receivedElement(element);
        },
        [&](const QByteArray& name, const QByteArray& head, const QString& reason) {
            if (head.size() > limits.maxElementBytes) differ("a head past its bound");
            r.skips << name << head << reason.toUtf8();
            const kx::app::im::StandIn in = kx::app::im::standInFor(name, head, markKey);
            checkStandIn(name, in);
            (void)kx::app::im::ArchiveGuard::resultIdIn(head, kAccount, QStringLiteral("q1"));
            return in.xml;
        });
    if (account) scanner.setAccount(kAccount);
    QByteArray out;
    qint64 handed = 0;
    int at = 0;
    for (std::size_t i = 0; at < bytes.size() && r.ok; ++i) {
        const int n =
            i < cuts.size() ? std::min(cuts[i], int(bytes.size()) - at) : int(bytes.size()) - at;
        r.ok = scanner.feed(bytes.constData() + at, n, &out);
        at += n;
        if (scanner.head().size() > limits.maxElementBytes) differ("a head past its bound");
        // After a fault the connection ends: nothing of what was read is handed on.
        if (!r.ok) break;
        // As the guard does: what is complete is handed on, the rest kept.
        const qint64 boundary = scanner.boundary();
        if (boundary < handed || boundary - handed > out.size())
            differ("a boundary outside what was passed on");
        r.passed += out.left(int(boundary - handed));
        out.remove(0, int(boundary - handed));
        handed = boundary;
    }
    r.error = scanner.error();
    if (r.ok != r.error.isEmpty()) differ("a verdict without its reason");
    r.boundary = scanner.boundary();
    r.atBoundary = scanner.atBoundary();
    r.stanzas = scanner.stanzas();
    r.skipped = scanner.skipped();
    r.head = scanner.head();
    if (r.skipped > r.stanzas) differ("more stanzas skipped than read");
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The acknowledgement counter keeps a timer: it needs the main thread's event dispatcher.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const uint8_t flags = in.u8();
    StreamLimits limits;
    if (flags & 1) {
        // Small limits, so that each is reached with small inputs.
        limits.maxDepth = 1 + in.u8() % 40;
        limits.maxAttributes = 1 + in.u8() % 40;
        limits.maxNamespaces = 1 + in.u8() % 20;
        limits.maxWeight = 1 + in.u16();
        limits.maxElementBytes = 16 + in.u16();
        limits.maxAnswerBytes = 16 + in.u16();
        limits.maxSkippedBytes = 16 + in.u16();
        limits.smallElementBytes = in.u8() * 8;
    }
    const bool header = flags & 2;
    const bool account = flags & 4;
    const QString markKey = flags & 8 ? QStringLiteral("k3y") : QString();
    std::vector<int> cuts;
    for (int n = in.u8() % 16; n > 0; --n) cuts.push_back(in.u8() + 1);
    const std::string_view rest = in.rest();
    QByteArray bytes(rest.data(), int(rest.size()));
    if (header) bytes.prepend(kHeader);

    kx::app::im::AckTracker acks(std::chrono::hours(1));
    const read_t whole = read(bytes, {}, limits, account, markKey, acks);
    const read_t cut = read(bytes, cuts, limits, account, markKey, acks);
    if (whole.ok != cut.ok || whole.error != cut.error) differ("the verdict");
    if (whole.ok && (whole.passed != cut.passed || whole.boundary != cut.boundary))
        differ("what was passed on");
    if (whole.ok && whole.atBoundary != cut.atBoundary) differ("the end between elements");
    // Nothing skipped: up to its end between elements, the stream is passed on as it came.
    if (whole.ok && whole.skipped == 0 && whole.atBoundary && whole.passed != bytes)
        differ("a stream passed on otherwise than it came");
    if (whole.stanzas != cut.stanzas || whole.skipped != cut.skipped) differ("the stanzas");
    if (whole.small != cut.small) differ("the small elements");
    if (whole.skips != cut.skips) differ("the skipped stanzas and their heads");
    if (whole.head != cut.head) differ("the head");

    // The start of the stanza last read, as the scanner tells it, is an answer or not whatever
    // account asks (a stanza that is one for no account is one for none).
    const kx::app::im::StanzaOrigin none, own(kAccount);
    if (none.isServerAnswer(whole.head) && !own.isServerAnswer(whole.head))
        differ("an answer without a sender that the account's origin refuses");
    return 0;
}
