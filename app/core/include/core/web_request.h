#pragma once
// Sending one operation of the app's web service: the endpoint and the namespace from
// webServiceSettings(), the envelope from soapEnvelope(), a POST with exactly "Content-Type"
// and "Content-Length" added, the operation's certificate policy on the app's HTTP client (its
// cookie store and time limit). Returns at once; one of the two handlers runs later on the main
// thread. Nothing is retried.
#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <functional>
#include <optional>

#include "core/reply_document.h"
#include "core/soap_envelope.h"
#include "platform/trust_policy.h"

struct KXWebOperation {
    QString name;                                  // "GetGroupList"
    KXSoapParameters parameters;                   // in the operation's fixed order
    std::optional<KXSoapCredentials> credentials;  // set: the AuthUser header is sent
    platform::TrustPolicy policy = platform::TrustPolicy::pinned;
};

class KXWebRequest {
public:
    using Success = std::function<void(const KXReplyDocument& reply)>;
    using Failure = std::function<void(const QString& description)>;

    KXWebRequest() = delete;

    // The envelope body (UTF-8) of `operation` with the current settings.
    static QByteArray body(const KXWebOperation& operation);
    // The POST of `body` to the operation's endpoint with the two header fields.
    static QNetworkRequest request(const KXWebOperation& operation, const QByteArray& body);

    // Sends the operation. `success` gets the reply read as a document (a null document when
    // the reply is not XML: its reader then finds nothing); `failure` gets the transport
    // failure's description ("Request failed: <status text> (<code>)", ...).
    static void send(const KXWebOperation& operation, Success success, Failure failure);
};
