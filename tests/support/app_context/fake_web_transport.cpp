/*
 * Plays the server for the app's web calls. post() reads the operation from the first element of
 * the SOAP body and records the request, then either parks the call in waiting_ or looks up the
 * standing answer and schedules it. release() sends parked calls through the same answerLater()
 * step, so held and unheld calls end alike. An answer is looked up when the call is posted or
 * released, so it has to be set before that.
 */
#include "fake_web_transport.h"

#include <QRegularExpression>
#include <QTimer>

namespace kx::test {

namespace {

// The two-argument arg() fills both places in one pass, so a "%1" inside the inserted text is left
// alone. Chained arg() calls would replace it.
QString envelope(const QString& operation, const QString& inside) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
               "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
               "<soap:Body><%1Response xmlns=\"http://kx-inspect.test/service\">%2</%1Response>"
               "</soap:Body></soap:Envelope>")
        .arg(operation, inside);
}

// Returns the raw text between the first `open` and the next `close`, with XML escapes left in, or
// a null string if either is missing.
QString between(const QByteArray& body, const char* open, const char* close) {
    const int begin = body.indexOf(open);
    if (begin < 0) return QString();
    const int from = begin + int(qstrlen(open));
    const int end = body.indexOf(close, from);
    return end < 0 ? QString() : QString::fromUtf8(body.mid(from, end - from));
}

}  // namespace

QString soapReply(const QString& operation, const QString& result) {
    return envelope(operation, QStringLiteral("<%1Result>%2</%1Result>").arg(operation, result));
}

QString soapReplyWithoutResult(const QString& operation) {
    return envelope(operation, QString());
}

void FakeWebTransport::reply(const QString& operation, const QString& result) {
    answers_[operation] = {true, soapReply(operation, result)};
}

void FakeWebTransport::replyWithoutResult(const QString& operation) {
    answers_[operation] = {true, soapReplyWithoutResult(operation)};
}

void FakeWebTransport::replyText(const QString& operation, const QString& text) {
    answers_[operation] = {true, text};
}

void FakeWebTransport::fail(const QString& operation, const QString& description) {
    answers_[operation] = {false, description};
}

void FakeWebTransport::hold(const QString& operation) {
    holding_.insert(operation);
}

void FakeWebTransport::release(const QString& operation) {
    // Lifted before the waiting calls are answered, so a request posted from then on is no longer
    // parked.
    holding_.remove(operation);
    const Answer answer = answerFor(operation);
    for (int i = 0; i < waiting_.size();) {
        if (waiting_[i].first == operation) {
            answerLater(waiting_[i].second, answer);
            // Removal moves the next entry into place i, so the index advances only when nothing
            // was removed; otherwise the second of two neighbouring matches would be skipped.
            waiting_.removeAt(i);
        } else {
            ++i;
        }
    }
}

int FakeWebTransport::held(const QString& operation) const {
    int n = 0;
    // A call destroyed while waiting has turned its QPointer null and is not counted.
    for (const auto& [name, call] : waiting_) n += name == operation && call;
    return n;
}

int FakeWebTransport::count(const QString& operation) const {
    int n = 0;
    for (const Request& r : requests_) n += r.operation == operation;
    return n;
}

QStringList FakeWebTransport::operations() const {
    QStringList names;
    for (const Request& r : requests_) names << r.operation;
    return names;
}

FakeWebTransport::Answer FakeWebTransport::answerFor(const QString& operation) const {
    return answers_.value(operation, {false, QStringLiteral("请求失败：服务器拒绝了请求（404）")});
}

void FakeWebTransport::answerLater(QPointer<kx::app::KXWebCall> call, const Answer& answer) {
    // The answer is copied into the timer, so changing the standing answer afterwards does not
    // affect this call. The call may be deleted before the timer fires, which the null check
    // covers.
    QTimer::singleShot(0, [call, answer] {
        if (!call) return;
        if (answer.ok)
            call->finish(answer.text);
        else
            call->fail(answer.text);
    });
}

void FakeWebTransport::post(const QNetworkRequest& request, const QByteArray& body,
                            platform::TrustPolicy policy, kx::app::KXWebCall* call) {
    static const QRegularExpression operationElement(QStringLiteral("<soap:Body>\\s*<(\\w+)"));
    Request r;
    // A body that doesn't match gives an empty name, which is recorded like any other and normally
    // gets the 404 failure.
    r.operation = operationElement.match(QString::fromUtf8(body)).captured(1);
    if (body.contains("<AuthUser")) {
        r.userName = between(body, "<UserName>", "</UserName>");
        r.key = between(body, "<Key>", "</Key>");
    }
    r.body = body;
    r.url = request.url();
    r.policy = policy;
    requests_.append(r);
    if (holding_.contains(r.operation)) {
        waiting_.append({r.operation, QPointer<kx::app::KXWebCall>(call)});
        return;
    }
    answerLater(call, answerFor(r.operation));
}

}  // namespace kx::test
