#pragma once
// What carries a web-service request: an interface, so that the app sends over its HTTP client
// and tests answer from canned replies without a server. A request is a `KXWebCall` that belongs
// to the object that asked (a flow, a screen): destroying the call, or its owner, cancels it, and
// its handler never runs after that.
#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <functional>

#include "platform/trust_policy.h"

namespace platform {
class HttpClient;
}

namespace kx::app {

class KXWebCall : public QObject {
    Q_OBJECT
public:
    using Replied = std::function<void(const QString& text)>;
    using Failed = std::function<void(const QString& description)>;

    // A call that runs one of the two handlers when the transport answers, on the main thread,
    // then deletes itself. `owner` (may be null) owns it.
    KXWebCall(QObject* owner, Replied replied, Failed failed);

    // For transports: the reply text of a request that succeeded, or the failure's description.
    // Only the first answer counts.
    void finish(const QString& text);
    void fail(const QString& description);

    bool isAnswered() const { return answered_; }

private:
    Replied replied_;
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
};

// The transport of the app: the platform's HTTP client (its cookie store, trust and time limit).
class KXHttpWebTransport final : public KXWebTransport {
public:
    explicit KXHttpWebTransport(platform::HttpClient& client) : client_(client) {}
    void post(const QNetworkRequest& request, const QByteArray& body, platform::TrustPolicy policy,
              KXWebCall* call) override;

private:
    platform::HttpClient& client_;
};

}  // namespace kx::app
