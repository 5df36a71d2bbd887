#pragma once
// A web transport that passes every request on to another one and counts the operations as the
// app sends them, before anything reaches the server: a test that asks whether a press sent a
// request reads the count at once, without waiting for a server to record it.
#include <QRegularExpression>
#include <QStringList>

#include "core/web_transport.h"

namespace kx::test {

class CountingWebTransport final : public kx::app::KXWebTransport {
public:
    explicit CountingWebTransport(kx::app::KXWebTransport& inner) : inner_(inner) {}

    void post(const QNetworkRequest& request, const QByteArray& body, platform::TrustPolicy policy,
              kx::app::KXWebCall* call) override {
        static const QRegularExpression operation(QStringLiteral("<soap:Body>\\s*<(\\w+)"));
        operations_ << operation.match(QString::fromUtf8(body)).captured(1);
        inner_.post(request, body, policy, call);
    }
    void useServiceAt(const QUrl& baseAddress) override { inner_.useServiceAt(baseAddress); }

    // How many requests of `name` were sent.
    int count(const QString& name) const { return int(operations_.count(name)); }

private:
    kx::app::KXWebTransport& inner_;
    QStringList operations_;
};

}  // namespace kx::test
