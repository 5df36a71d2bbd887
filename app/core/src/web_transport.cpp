#include "core/web_transport.h"

#include <QPointer>

#include "platform/http_client.h"

namespace kx::app {

KXWebCall::KXWebCall(QObject* owner, Replied replied, Failed failed)
    : QObject(owner), replied_(std::move(replied)), failed_(std::move(failed)) {}

void KXWebCall::finish(const QString& text) {
    if (answered_) return;
    answered_ = true;
    deleteLater();
    // The handler may end the owner and so this call: it runs from a local.
    const Replied handler = std::move(replied_);
    failed_ = nullptr;
    if (handler) handler(text);
}

void KXWebCall::fail(const QString& description) {
    if (answered_) return;
    answered_ = true;
    deleteLater();
    const Failed handler = std::move(failed_);
    replied_ = nullptr;
    if (handler) handler(description);
}

void KXHttpWebTransport::post(const QNetworkRequest& request, const QByteArray& body,
                              platform::TrustPolicy policy, KXWebCall* call) {
    // The request belongs to the call: a call cancelled (or gone with its owner) aborts the
    // transfer, and no handler runs for it.
    QPointer<KXWebCall> target(call);
    client_.send(
        request, body, policy,
        [target](const QString& text) {
            if (target) target->finish(text);
        },
        [target](const QString& description) {
            if (target) target->fail(description);
        },
        call);
}

}  // namespace kx::app
