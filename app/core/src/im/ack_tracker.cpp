#include "im/ack_tracker.h"

#include <QXmppLogger.h>

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <optional>

namespace kx::app::im {
namespace {

const QString kSm = QStringLiteral("urn:xmpp:sm:3");

// The element's `h` (a 32-bit count), or nothing.
std::optional<quint32> handledOf(const QXmlStreamAttributes& attributes) {
    bool ok = false;
    const qulonglong h = attributes.value(QLatin1String("h")).toULongLong(&ok);
    if (!ok || h > 0xffffffffULL) return std::nullopt;
    return quint32(h);
}

}  // namespace

AckTracker::AckTracker(std::chrono::milliseconds ackTimeout, QObject* parent) : QObject(parent) {
    ackTimer_.setSingleShot(true);
    ackTimer_.setInterval(int(ackTimeout.count()));
    connect(&ackTimer_, &QTimer::timeout, this, [this] {
        if (!waiting_.empty()) emit stalled();
    });
}

void AckTracker::attach(QXmppLogger& logger) {
    logger.setLoggingType(QXmppLogger::SignalLogging);
    logger.setMessageTypes(QXmppLogger::SentMessage);
    connect(&logger, &QXmppLogger::message, this,
            [this](QXmppLogger::MessageType type, const QString& text) {
                if (type == QXmppLogger::SentMessage) sent(text);
            });
}

void AckTracker::receivedElement(const QByteArray& xml) {
    // One reader for every element: an acknowledgement comes for every message written.
    QXmlStreamReader& reader = reader_;
    reader.clear();
    reader.addData(xml);
    if (!reader.readNextStartElement() || reader.namespaceUri() != kSm) return;
    const QStringRef name = reader.name();
    const QXmlStreamAttributes attributes = reader.attributes();
    if (name == QLatin1String("enabled")) {
        // A fresh stream: nothing of an earlier one can be acknowledged any more.
        enabled_ = true;
        sent_ = 0;
        replaying_ = 0;
        waiting_.clear();
        ackTimer_.stop();
    } else if (name == QLatin1String("resumed")) {
        const auto h = handledOf(attributes);
        if (!h) return;
        enabled_ = true;
        acknowledge(*h);
        // The client sends what is left again under the numbers it had.
        replaying_ = quint32(waiting_.size());
    } else if (name == QLatin1String("a")) {
        if (const auto h = handledOf(attributes)) acknowledge(*h);
    }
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
    if (!m.hasMatch()) return;
    waiting_[sent_] = m.captured(1);
    if (!ackTimer_.isActive()) ackTimer_.start();
}

QStringList AckTracker::outstandingIds() const {
    QStringList ids;
    for (const auto& [number, id] : waiting_) ids << id;
    return ids;
}

void AckTracker::acknowledge(quint32 handled) {
    while (!waiting_.empty() && waiting_.begin()->first <= handled) {
        const QString id = waiting_.begin()->second;
        waiting_.erase(waiting_.begin());
        emit confirmed(id);
    }
    // An answer came: the connection lives; what is still owed gets a full time limit again.
    if (waiting_.empty())
        ackTimer_.stop();
    else
        ackTimer_.start();
}

}  // namespace kx::app::im
