#include "core/web_service_client.h"

#include <QHash>

#include "platform/http_client.h"

namespace kx::app {

namespace {

constexpr qint64 kMiB = 1 << 20;

}  // namespace

platform::ReplyBounds kxReplyBoundsOf(const QString& name) {
    // Measured against the web service simulator with a generated company of 100,000 devices
    // (kx_web_sim --company 100000, 50,000 stores; and --stores 100000): the body of each reply
    // as sent uncompressed, and the bound, about two and a half times the largest.
    static const QHash<QString, qint64> bodies{
        // 50,802,740 bytes for 100,000 devices (about 508 a device).
        {QStringLiteral("GetDeviceList"), 128 * kMiB},
        // 9,961,825 bytes for 50,000 stores and their areas; 18,227,940 for 100,000 stores.
        {QStringLiteral("GetGroupList"), 64 * kMiB},
        // 17,459,174 bytes for 100,000 devices.
        {QStringLiteral("GetDeviceTransferConfig"), 64 * kMiB},
        // The simulator's company has no people of its own: a person's record as it writes one,
        // with an avatar address and a department, is 350 bytes: 35 MB for 100,000 people.
        {QStringLiteral("GetUserList"), 96 * kMiB},
        // 47,895 bytes for the 100 relay services of 100,000 devices.
        {QStringLiteral("GetTransferServiceInfoEx"), 8 * kMiB},
        // The company's handlers of a store and its patrol templates: a few kilobytes.
        {QStringLiteral("GetHandlers"), 8 * kMiB},
        {QStringLiteral("GetPatrolTemplates"), 8 * kMiB},
        // A page of ten items: 6,132 bytes for ten patrol reports, under 1 KB of messages.
        {QStringLiteral("GetPatrolReports"), 4 * kMiB},
        {QStringLiteral("GetNotices"), 4 * kMiB},
        {QStringLiteral("GetSystemMsg"), 4 * kMiB},
        {QStringLiteral("GetAlarmHistory"), 4 * kMiB},
    };
    platform::ReplyBounds bounds;
    // Every other operation answers one record or a result code: under 1 KB each (the sign-in,
    // the profile, the unread counts, the settings, a store's details, what a change did).
    bounds.bodyBytes = bodies.value(name, 1 * kMiB);
    // A head: about 100 bytes from the simulator, a few hundred from a real server.
    bounds.headBytes = 64 << 10;
    return bounds;
}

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

QNetworkRequest KXWebServiceClient::request(const KXWebOperation& operation,
                                            const QByteArray& body) const {
    QNetworkRequest request(settings_.endpoint());
    request.setRawHeader("Content-Type", "text/xml; charset=utf-8");
    request.setRawHeader("Content-Length", QByteArray::number(qulonglong(body.size())));
    platform::setReplyBounds(request, kxReplyBoundsOf(operation.name));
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
