#pragma once
// A web transport that answers from canned replies, on the next turn of the event loop, as the
// HTTP client answers. Each operation has a standing answer: a reply with its result element
// (the text inside it given), a reply without one, or a failure; an operation without an answer
// fails as a 404 would. An operation can be held: its requests wait until it is released.
// Every request is recorded (operation, credentials header, body).
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include "core/web_transport.h"

namespace kx::test {

// The envelope of a reply of `operation` whose result element holds `result`.
QString soapReply(const QString& operation, const QString& result);
// The envelope of a reply of `operation` without a result element.
QString soapReplyWithoutResult(const QString& operation);

class FakeWebTransport final : public kx::app::KXWebTransport {
public:
    struct Request {
        QString operation;
        QString userName;  // of the credentials header; null without one
        QString key;
        QByteArray body;
        QUrl url;
        platform::TrustPolicy policy = platform::TrustPolicy::pinned;
    };

    void reply(const QString& operation, const QString& result);
    void replyWithoutResult(const QString& operation);
    void replyText(const QString& operation, const QString& text);
    void fail(const QString& operation, const QString& description);
    // Requests of `operation` wait from now on; release() answers them with the standing answer
    // of that time and lets later ones through.
    void hold(const QString& operation);
    void release(const QString& operation);
    int held(const QString& operation) const;

    QList<Request> requests() const { return requests_; }
    int count(const QString& operation) const;
    QStringList operations() const;

    void post(const QNetworkRequest& request, const QByteArray& body, platform::TrustPolicy policy,
              kx::app::KXWebCall* call) override;

private:
    struct Answer {
        bool ok = false;
        QString text;
    };
    Answer answerFor(const QString& operation) const;
    static void answerLater(QPointer<kx::app::KXWebCall> call, const Answer& answer);

    QHash<QString, Answer> answers_;
    QSet<QString> holding_;
    QList<QPair<QString, QPointer<kx::app::KXWebCall>>> waiting_;
    QList<Request> requests_;
};

}  // namespace kx::test
