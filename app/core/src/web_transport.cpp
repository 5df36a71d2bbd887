/*
 * Connects a web service call to its HTTP transfer. A call holds its caller's handlers and ends at
 * most once: the first reply or failure takes the matching handler, drops the others and schedules
 * the call's deletion. The transport picks a text or a byte transfer by what the call wants and
 * forwards the client's callbacks to it. Text and byte replies meet in one answering step, which
 * decodes bytes only for a text handler.
 */
#include "core/web_transport.h"

#include <QPointer>

#include "platform/http_client.h"

namespace kx::app {

KXWebCall::KXWebCall(QObject* owner, Replied replied, Failed failed)
    : QObject(owner), replied_(std::move(replied)), failed_(std::move(failed)) {}

KXWebCall* KXWebCall::forBody(QObject* owner, RepliedBody replied, Failed failed) {
    auto* call = new KXWebCall(owner, nullptr, std::move(failed));
    call->repliedBody_ = std::move(replied);
    return call;
}

KXWebCall* KXWebCall::forPieces(QObject* owner, Piece piece, RepliedBody replied, Failed failed) {
    KXWebCall* call = forBody(owner, std::move(replied), std::move(failed));
    call->piece_ = std::move(piece);
    return call;
}

void KXWebCall::takePiece(const QByteArray& piece, const QByteArray& contentType,
                          const std::shared_ptr<platform::PieceFlow>& flow) {
    // A piece that comes after the call has ended is dropped, as its handler is already cleared.
    if (answered_ || !piece_) return;
    piece_(piece, contentType, flow);
}

void KXWebCall::finish(const QString& text) {
    KXReplyBody body;
    body.text = text;
    body.isText = true;
    answer(body);
}

void KXWebCall::finishBytes(const QByteArrayList& pieces, const QByteArray& contentType) {
    KXReplyBody body;
    body.pieces = pieces;
    body.contentType = contentType;
    answer(body);
}

void KXWebCall::answer(const KXReplyBody& body) {
    // A second reply, or a reply after a failure, finds the call answered and stops here.
    if (answered_) return;
    answered_ = true;
    // Deletion waits for the event loop, so the call outlives this function unless the handler
    // deletes the owner.
    deleteLater();
    // The handler may end the owner and so this call: it runs from a local.
    const Replied handler = std::move(replied_);
    const RepliedBody bodyHandler = std::move(repliedBody_);
    // Clearing the handlers that will not run releases what they captured now, not when the call
    // is deleted.
    failed_ = nullptr;
    piece_ = nullptr;
    if (bodyHandler) {
        bodyHandler(body);
    } else if (handler) {
        handler(body.isText ? body.text : platform::decodeReplyText(body.pieces, body.contentType));
    }
}

void KXWebCall::fail(const QString& description) {
    if (answered_) return;
    answered_ = true;
    deleteLater();
    const Failed handler = std::move(failed_);
    replied_ = nullptr;
    repliedBody_ = nullptr;
    piece_ = nullptr;
    if (handler) handler(description);
}

void KXHttpWebTransport::useServiceAt(const QUrl& baseAddress) {
    // Only the host name is passed on; scheme, port and path are not.
    client_.setServiceHosts({baseAddress.host()});
}

void KXHttpWebTransport::post(const QNetworkRequest& request, const QByteArray& body,
                              platform::TrustPolicy policy, KXWebCall* call) {
    // The request belongs to the call: a call cancelled (or gone with its owner) aborts the
    // transfer, and no handler runs for it.
    QPointer<KXWebCall> target(call);
    const platform::HttpClient::Failure failed = [target](const QString& description) {
        if (target) target->fail(description);
    };
    // A null call falls through to the text transfer, and its callbacks then do nothing.
    if (call && (call->wantsPieces() || call->wantsBody())) {
        // A reader of pieces takes the body as it arrives; one of bytes gets it whole at the end.
        platform::HttpClient::BodyPiece piece;
        // The piece callback stays empty for a call that wants only the whole body.
        if (call->wantsPieces())
            piece = [target](const QByteArray& bytes, const QByteArray& contentType,
                             const std::shared_ptr<platform::PieceFlow>& flow) {
                if (target) target->takePiece(bytes, contentType, flow);
            };
        client_.sendForPieces(
            request, body, policy, std::move(piece),
            [target](const QByteArrayList& pieces, const QByteArray& contentType) {
                if (target) target->finishBytes(pieces, contentType);
            },
            failed, call);
        return;
    }
    client_.send(
        request, body, policy,
        [target](const QString& text) {
            if (target) target->finish(text);
        },
        failed, call);
}

}  // namespace kx::app
