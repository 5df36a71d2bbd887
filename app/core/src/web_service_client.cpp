#include "core/web_service_client.h"

namespace kx::app {

KXWebServiceClient::KXWebServiceClient(KXWebTransport& transport, KXWebServiceSettings settings,
                                       QObject* parent)
    : QObject(parent), transport_(transport), settings_(std::move(settings)) {
    transport_.useServiceAt(QUrl(settings_.baseAddress));
}

void KXWebServiceClient::setSettings(const KXWebServiceSettings& settings) {
    settings_ = settings;
    transport_.useServiceAt(QUrl(settings_.baseAddress));
}

QByteArray KXWebServiceClient::body(const KXWebOperation& operation) const {
    return soapEnvelope(operation.name, operation.parameters, operation.credentials,
                        settings_.serviceNamespace())
        .toUtf8();
}

QNetworkRequest KXWebServiceClient::request(const KXWebOperation& /*operation*/,
                                            const QByteArray& body) const {
    QNetworkRequest request(settings_.endpoint());
    request.setRawHeader("Content-Type", "text/xml; charset=utf-8");
    request.setRawHeader("Content-Length", QByteArray::number(qulonglong(body.size())));
    return request;
}

KXWebCall* KXWebServiceClient::send(const KXWebOperation& operation, QObject* owner,
                                    Success success, Failure failure) {
    return sendForText(
        operation, owner,
        [success = std::move(success)](const QString& text) {
            if (success) success(KXReplyDocument::parse(text));
        },
        std::move(failure));
}

KXWebCall* KXWebServiceClient::sendForText(const KXWebOperation& operation, QObject* owner,
                                           KXWebCall::Replied replied, Failure failure) {
    const QByteArray payload = body(operation);
    auto* call = new KXWebCall(owner, std::move(replied), std::move(failure));
    transport_.post(request(operation, payload), payload, operation.policy, call);
    return call;
}

KXWebCall* KXWebServiceClient::sendForBody(const KXWebOperation& operation, QObject* owner,
                                           KXWebCall::RepliedBody replied, Failure failure) {
    const QByteArray payload = body(operation);
    KXWebCall* call = KXWebCall::forBody(owner, std::move(replied), std::move(failure));
    transport_.post(request(operation, payload), payload, operation.policy, call);
    return call;
}

KXWebCall* KXWebServiceClient::sendForPieces(const KXWebOperation& operation, QObject* owner,
                                             KXWebCall::Piece piece, KXWebCall::RepliedBody replied,
                                             Failure failure) {
    const QByteArray payload = body(operation);
    KXWebCall* call =
        KXWebCall::forPieces(owner, std::move(piece), std::move(replied), std::move(failure));
    transport_.post(request(operation, payload), payload, operation.policy, call);
    return call;
}

}  // namespace kx::app
