#pragma once
// The id of the call request QXmpp writes: QXmpp 1.4's call manager sends a call's
// session-initiate as it makes the call and keeps the request to itself, so that an answer to it
// cannot be told from any other answer of the same device (one to an earlier call's end, still
// on its way). While a `SentCallRequest` lives, the first session-initiate the client's stream
// writes is noted (QXmpp tells what it writes only in its log).
#include <QMetaObject>
#include <QString>

class QXmppClient;

namespace kx::app::im {

class SentCallRequest {
public:
    explicit SentCallRequest(QXmppClient& client);
    ~SentCallRequest();
    SentCallRequest(const SentCallRequest&) = delete;
    SentCallRequest& operator=(const SentCallRequest&) = delete;

    // The request's id and its session's; empty until one was written.
    const QString& id() const { return id_; }
    const QString& sid() const { return sid_; }

private:
    void written(const QString& text);

    QMetaObject::Connection connection_;
    QString id_;
    QString sid_;
};

}  // namespace kx::app::im
