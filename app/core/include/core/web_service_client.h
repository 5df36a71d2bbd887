#pragma once
// The app's web-service client: one per app (the shell makes it), handed to screens and flows
// through the app context. Sending one operation: the endpoint and the namespace from the
// client's settings, the envelope from soapEnvelope(), a POST with exactly "Content-Type" and
// "Content-Length" added, the operation's certificate policy, over the client's transport.
// Returns at once; one of the two handlers runs later on the main thread, unless the owner of
// the request is gone by then. Nothing is retried.
#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "core/reply_document.h"
#include "core/soap_envelope.h"
#include "core/web_service_settings.h"
#include "core/web_transport.h"
#include "platform/http_reply_head.h"
#include "platform/trust_policy.h"

namespace kx::app {

// The most a reply to the operation `name` may bring, after its compression is undone: the
// largest genuine reply of that operation with a margin (the figures beside each bound in
// web_service_client.cpp), so that a reply past it (a broken or hostile server's) ends as too
// large, kept nowhere, instead of taking the phone's memory.
platform::ReplyBounds kxReplyBoundsOf(const QString& name);

struct KXWebOperation {
    QString name;                                  // "GetGroupList"
    KXSoapParameters parameters;                   // in the operation's fixed order
    std::optional<KXSoapCredentials> credentials;  // set: the AuthUser header is sent
    platform::TrustPolicy policy = platform::TrustPolicy::pinned;
};

class KXWebServiceClient : public QObject {
    Q_OBJECT
public:
    using Success = std::function<void(const KXReplyDocument& reply)>;
    using Failure = std::function<void(const QString& description)>;

    // `transport` must outlive the client.
    explicit KXWebServiceClient(KXWebTransport& transport, KXWebServiceSettings settings = {},
                                QObject* parent = nullptr);

    const KXWebServiceSettings& settings() const { return settings_; }
    // Also tells the transport where the service is (see KXWebTransport::useServiceAt).
    void setSettings(const KXWebServiceSettings& settings);

    // The envelope body (UTF-8) of `operation` with the current settings.
    QByteArray body(const KXWebOperation& operation) const;
    // The POST of `body` to the operation's endpoint with the two header fields, its reply
    // bounded by kxReplyBoundsOf(operation).
    QNetworkRequest request(const KXWebOperation& operation, const QByteArray& body) const;

    // Sends the operation as a request that `owner` owns (it ends with the owner, or when the
    // returned call is deleted). `success` gets the reply read as a document (a null document
    // when the reply is not XML: its reader then finds nothing); `failure` gets the transport
    // failure's description ("请求失败：服务器出错（<code>）", ...).
    KXWebCall* send(const KXWebOperation& operation, QObject* owner, Success success,
                    Failure failure);
    // The same, handing the reply's text over unread (for replies read elsewhere than on the
    // main thread).
    KXWebCall* sendForText(const KXWebOperation& operation, QObject* owner,
                           KXWebCall::Replied replied, Failure failure);
    // The same, handing the reply's body over undecoded (KXReplyDocument::parse reads it as
    // send() would).
    KXWebCall* sendForBody(const KXWebOperation& operation, QObject* owner,
                           KXWebCall::RepliedBody replied, Failure failure);
    // The same, handing the reply's body over as it arrives (KXWebCall::forPieces).
    KXWebCall* sendForPieces(const KXWebOperation& operation, QObject* owner,
                             KXWebCall::Piece piece, KXWebCall::RepliedBody replied,
                             Failure failure);

private:
    KXWebTransport& transport_;
    KXWebServiceSettings settings_;
};

}  // namespace kx::app
