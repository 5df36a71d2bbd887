/*
 * Turns an operation into a SOAP envelope, sends it through the shared HTTP client under the
 * operation's own policy, and hands the parsed reply or an error description to the caller's
 * handlers. Envelope and address both come from the shared settings.
 */
#include "core/web_request.h"

#include "core/web_service_settings.h"
#include "platform/http_client.h"

QByteArray KXWebRequest::body(const KXWebOperation& operation) {
    return soapEnvelope(operation.name, operation.parameters, operation.credentials,
                        webServiceSettings().serviceNamespace())
        .toUtf8();
}

QNetworkRequest KXWebRequest::request(const KXWebOperation& /*operation*/, const QByteArray& body) {
    const KXWebServiceSettings& settings = webServiceSettings();
    QNetworkRequest request(settings.endpoint());
    request.setRawHeader("Content-Type", "text/xml; charset=utf-8");
    // Counts encoded UTF-8 bytes, not characters, so the header holds only for the very payload
    // sent with it.
    request.setRawHeader("Content-Length", QByteArray::number(qulonglong(body.size())));
    return request;
}

void KXWebRequest::send(const KXWebOperation& operation, Success success, Failure failure) {
    const QByteArray payload = body(operation);
    platform::HttpClient::shared().send(
        request(operation, payload), payload, operation.policy,
        [success = std::move(success)](const QString& text) {
            if (success) success(KXReplyDocument::parse(text));
        },
        [failure = std::move(failure)](const QString& description) {
            if (failure) failure(description);
        });
}
