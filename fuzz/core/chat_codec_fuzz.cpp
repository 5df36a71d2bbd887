// A chat message stanza from another account (or a copy the server hands out of one), read as
// the chat service reads it: QXmpp's stanza, then the app's message with its id, sender,
// archive id, extension dictionary and body. What is read keeps the bounds the reader promises,
// and the store gives back what it was given: the bodies and the extension dictionary written as
// the local store writes them read back the same. A message the app sends on (forwarded) is
// within the server's limit whenever the quick estimate says so. Also the store's JSON readers
// on any text (the bodies, the extension dictionary).
//   input: what (u8: the stanza, the bodies' JSON, the extension's JSON; the mark key), the bytes
#include <QXmppMessage.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "fuzz_input.h"
#include "im/message_codec.h"
#include "im/stamp_bounds.h"
#include "im/stanza_codec.h"
#include "record_print.h"

namespace {

using kx::app::ImMessage;
using kx::app::ImMessageBody;
using kx::fuzz::record_print_t;

const QString kDomain = QStringLiteral("store.kxinspect");
const QString kMe = QStringLiteral("alice");

[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "message reading broke its promise: %s\n", what);
    std::abort();
}

// The store writes no empty text, so one read back is unset: the same to every reader of it.
QString kept(const QString& text) {
    return text.isEmpty() ? QString() : text;
}

// The fields the store keeps of a body (bodiesToJson writes them).
QByteArray printOf(const std::vector<ImMessageBody>& bodies) {
    record_print_t p;
    for (const ImMessageBody& b : bodies) {
        p << int(b.type) << kept(b.text) << kept(b.displayName) << kept(b.localPath)
          << kept(b.remotePath) << kept(b.thumbnailLocalPath) << kept(b.thumbnailRemotePath)
          << b.size.width() << b.size.height() << b.thumbnailSize.width()
          << b.thumbnailSize.height() << b.fileLength << b.duration
          << QString::number(b.latitude, 'g', 17) << QString::number(b.longitude, 'g', 17)
          << kept(b.address) << int(b.downloadStatus) << int(b.thumbnailDownloadStatus) << "|";
    }
    return p.bytes();
}

// Bodies written as the store writes them read back as they were.
void checkBodiesKept(const std::vector<ImMessageBody>& bodies) {
    const auto again = kx::app::im::bodiesFromJson(kx::app::im::bodiesToJson(bodies));
    if (!again) broken("the store cannot read the bodies it wrote");
    if (printOf(*again) != printOf(bodies)) broken("the store changed the bodies it wrote");
}

void checkExtKept(const QVariantMap& ext) {
    const auto again = kx::app::im::extFromJson(kx::app::im::extToJson(ext));
    if (!again) broken("the store cannot read the extension it wrote");
    if (kx::app::im::extToJson(*again) != kx::app::im::extToJson(ext))
        broken("the store changed the extension it wrote");
}

// The stanza as QXmpp reads it from the stream: an element of the stream's document.
bool stanzaOf(const QByteArray& bytes, QXmppMessage& stanza) {
    QDomDocument document;
    if (!document.setContent("<stream:stream xmlns='jabber:client' "
                             "xmlns:stream='http://etherx.jabber.org/streams'>" +
                                 bytes + "</stream:stream>",
                             true))
        return false;
    const QDomElement element = document.documentElement().firstChildElement();
    if (element.tagName() != QLatin1String("message")) return false;
    stanza.parse(element);
    return true;
}

void readStanza(const QByteArray& bytes, const QString& markKey) {
    QXmppMessage stanza;
    if (!stanzaOf(bytes, stanza)) return;
    const QString archiveId = kx::app::im::archiveIdOf(stanza, kMe + QLatin1Char('@') + kDomain);
    if (archiveId.size() > kx::app::im::kMaxArchiveIdLength) broken("an archive id too long");
    const QString key = kx::app::im::messageKeyOf(stanza, archiveId);
    // A longer id is kept as its digest ("sha256:" and 64 digits).
    if (key.isEmpty() || key.size() > kx::app::im::kMaxMessageIdLength)
        broken("a message key empty or too long");
    QString why;
    const auto message = kx::app::im::fromStanza(stanza, kDomain, kMe, &why, markKey);
    if (!message) return;
    const ImMessage& m = *message;
    if (m.from.isEmpty() || m.to.isEmpty() || m.conversationChatter.isEmpty())
        broken("a message without its parties");
    if (m.messageId.isEmpty() || m.messageId.size() > kx::app::im::kMaxMessageIdLength)
        broken("a message id empty or too long");
    if (m.bodies.size() != 1) broken("a message of other than one body");
    const ImMessageBody& b = m.bodies.front();
    if (b.text.size() > kx::app::im::kMaxTextBytes) broken("a text past its bound");
    if (b.type == kx::app::ImMessageBodyType::command && b.text.size() > 4096)
        broken("a command past its bound");
    if (b.displayName.size() > 255) broken("a file name past its bound");
    if (b.fileLength < 0 || b.fileLength > kx::app::im::kMaxAttachmentBytes)
        broken("an attachment size past its bound");
    if (!std::isfinite(b.latitude) || !std::isfinite(b.longitude)) broken("a place off the map");
    checkBodiesKept(m.bodies);
    checkExtKept(m.ext);
    // A stamp the sender wrote is believed within bounds.
    const qint64 arrival = 1767225600000;  // 2026-01-01
    const qint64 bounded = kx::app::im::boundedStamp(m.timestamp, arrival, std::chrono::hours(24),
                                                     std::chrono::hours(24 * 365));
    if (bounded != m.timestamp && bounded != arrival) broken("a stamp bounded elsewhere");
    // Sent on as the app sends it: the estimate never lets a stanza past the server's limit.
    ImMessage forward = m;
    forward.messageId = QStringLiteral("f1");
    forward.to = QStringLiteral("bob");
    if (kx::app::im::fitsOnTheWire(forward, kDomain) &&
        kx::app::im::wireSize(kx::app::im::toStanza(forward, kDomain)) >
            kx::app::im::kMaxStanzaBytes)
        broken("a message the estimate lets past the server's limit");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const uint8_t what = in.u8();
    const std::string_view rest = in.rest();
    const QByteArray bytes(rest.data(), int(rest.size()));
    switch (what % 3) {
        case 0:
            readStanza(bytes, what & 0x80 ? QStringLiteral("k3y") : QString());
            break;
        case 1:
            if (const auto bodies = kx::app::im::bodiesFromJson(bytes)) {
                if (bodies->size() > std::size_t(kx::app::im::kMaxBodies))
                    broken("more bodies than a message holds");
                checkBodiesKept(*bodies);
            }
            break;
        default:
            if (const auto ext = kx::app::im::extFromJson(bytes)) checkExtKept(*ext);
            break;
    }
    return 0;
}
