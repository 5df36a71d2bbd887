#include "im/ack_tracker.h"

#include <QXmppLogger.h>

#include <QRegularExpression>
#include <optional>

namespace kx::app::im {
namespace {

const QString kSm = QStringLiteral("urn:xmpp:sm:3");

// The largest value of `h` in the elements named `tag` (several may come in one read).
std::optional<quint32> handledIn(const QString& text, const QString& tag) {
    std::optional<quint32> largest;
    static const QRegularExpression ack(
        QStringLiteral("<(a|resumed)\\b[^>]*\\bh=['\"]([0-9]{1,10})['\"]"));
    for (auto it = ack.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1) != tag) continue;
        bool ok = false;
        const qulonglong h = m.captured(2).toULongLong(&ok);
        if (ok && h <= 0xffffffffULL && (!largest || quint32(h) > *largest)) largest = quint32(h);
    }
    return largest;
}

}  // namespace

void AckTracker::attach(QXmppLogger& logger) {
    logger.setLoggingType(QXmppLogger::SignalLogging);
    logger.setMessageTypes(
        QXmppLogger::MessageTypes(QXmppLogger::SentMessage | QXmppLogger::ReceivedMessage));
    connect(&logger, &QXmppLogger::message, this,
            [this](QXmppLogger::MessageType type, const QString& text) {
                if (type == QXmppLogger::ReceivedMessage)
                    received(text);
                else if (type == QXmppLogger::SentMessage)
                    sent(text);
            });
}

void AckTracker::received(const QString& text) {
    if (!text.contains(kSm)) return;
    if (text.contains(QLatin1String("<enabled"))) {
        // A fresh stream: nothing of an earlier one can be acknowledged any more.
        enabled_ = true;
        sent_ = 0;
        replaying_ = 0;
        waiting_.clear();
    }
    if (auto h = handledIn(text, QStringLiteral("resumed"))) {
        enabled_ = true;
        acknowledge(*h);
        // The client sends what is left again under the numbers it had.
        replaying_ = quint32(waiting_.size());
    }
    if (auto h = handledIn(text, QStringLiteral("a"))) acknowledge(*h);
}

void AckTracker::sent(const QString& text) {
    if (!enabled_) return;
    const QString head = text.left(12).trimmed();
    const bool message = head.startsWith(QLatin1String("<message"));
    if (!message && !head.startsWith(QLatin1String("<iq")) &&
        !head.startsWith(QLatin1String("<presence")))
        return;
    if (replaying_ > 0) {
        --replaying_;
        return;
    }
    ++sent_;
    if (!message) return;
    static const QRegularExpression origin(
        QStringLiteral("<origin-id\\b[^>]*\\bid=['\"]([^'\"]{1,128})['\"]"));
    const QRegularExpressionMatch m = origin.match(text);
    if (m.hasMatch()) waiting_[sent_] = m.captured(1);
}

void AckTracker::acknowledge(quint32 handled) {
    while (!waiting_.empty() && waiting_.begin()->first <= handled) {
        const QString id = waiting_.begin()->second;
        waiting_.erase(waiting_.begin());
        emit confirmed(id);
    }
}

}  // namespace kx::app::im
