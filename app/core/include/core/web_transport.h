#pragma once
// What carries a web-service request: an interface, so that the app sends over its HTTP client
// and tests answer from canned replies without a server. A request is a `KXWebCall` that belongs
// to the object that asked (a flow, a screen): destroying the call, or its owner, cancels it, and
// its handler never runs after that.
#include <QByteArray>
#include <QByteArrayList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "platform/trust_policy.h"

namespace platform {
class HttpClient;
class PieceFlow;
}  // namespace platform

namespace kx::app {

// A reply as the transport hands it over: the bytes as they came, in the pieces they came in,
// with their Content-Type (the joined pieces read as text with platform::decodeReplyText), or,
// from a transport that has the text only (the canned replies of tests), that text.
struct KXReplyBody {
    QByteArrayList pieces;
    QByteArray contentType;
    QString text;
    bool isText = false;
};

class KXWebCall : public QObject {
    Q_OBJECT
public:
    using Replied = std::function<void(const QString& text)>;
    using RepliedBody = std::function<void(const KXReplyBody& body)>;
    using Failed = std::function<void(const QString& description)>;
    // A piece of the body, with the reply's Content-Type; when `flow` is set, the reader tells it
    // once the piece was read (the transport then takes more).
    using Piece = std::function<void(const QByteArray& piece, const QByteArray& contentType,
                                     const std::shared_ptr<platform::PieceFlow>& flow)>;

    // A call that runs one of the two handlers when the transport answers, on the main thread,
    // then deletes itself. `owner` (may be null) owns it.
    KXWebCall(QObject* owner, Replied replied, Failed failed);
    // The same for a reader that takes the reply's body undecoded (a large reply is then
    // decoded where it is read, off the main thread).
    static KXWebCall* forBody(QObject* owner, RepliedBody replied, Failed failed);
    // The same for a reader that takes the body as it arrives: `piece` gets each piece that a
    // transport hands on before the answer (on the main thread, in order); `replied` then gets
    // the rest of the body (what was not handed on that way, or the text of a transport that has
    // text only). A failure after pieces came means they are to be dropped.
    static KXWebCall* forPieces(QObject* owner, Piece piece, RepliedBody replied, Failed failed);

    // For transports: the reply text of a request that succeeded, or the failure's description.
    // Only the first answer counts.
    void finish(const QString& text);
    // The reply's bytes (in pieces) and Content-Type: a call that wants text gets them joined
    // and decoded.
    void finishBytes(const QByteArrayList& pieces, const QByteArray& contentType);
    void fail(const QString& description);
    // For transports: a piece of the body of a reply accepted so far, before the answer.
    void takePiece(const QByteArray& piece, const QByteArray& contentType,
                   const std::shared_ptr<platform::PieceFlow>& flow);

    bool isAnswered() const { return answered_; }
    // True when the call takes the body undecoded (finishBytes saves the decoding here).
    bool wantsBody() const { return bool(repliedBody_); }
    // True when the call takes the body's pieces as they arrive.
    bool wantsPieces() const { return bool(piece_); }

private:
    void answer(const KXReplyBody& body);

    Replied replied_;
    RepliedBody repliedBody_;
    Piece piece_;
    Failed failed_;
    bool answered_ = false;
};

class KXWebTransport {
public:
    virtual ~KXWebTransport() = default;
    // Sends `body` as a POST of `request` under `policy`, and answers `call` later, on the main
    // thread, unless the call is gone by then.
    virtual void post(const QNetworkRequest& request, const QByteArray& body,
                      platform::TrustPolicy policy, KXWebCall* call) = 0;
    // Where the service is (its base address): a transport that also carries the app's other
    // requests to it (uploads, pictures, pages) takes its host for one of the service's own.
    virtual void useServiceAt(const QUrl& baseAddress) { (void)baseAddress; }
};

// The transport of the app: the platform's HTTP client (its cookie store, trust and time limit).
// The service's host becomes the client's service host: every request the client makes to it
// (these posts, the uploads, the image loader's pictures, the web views' pages) is checked
// against the pinned certificates, and only those carry the session's cookie.
class KXHttpWebTransport final : public KXWebTransport {
public:
    explicit KXHttpWebTransport(platform::HttpClient& client) : client_(client) {}
    void post(const QNetworkRequest& request, const QByteArray& body, platform::TrustPolicy policy,
              KXWebCall* call) override;
    void useServiceAt(const QUrl& baseAddress) override;

private:
    platform::HttpClient& client_;
};

}  // namespace kx::app
