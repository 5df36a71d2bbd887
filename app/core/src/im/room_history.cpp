#include "im/room_history.h"

#include <algorithm>

#include "im/stanza_codec.h"

namespace kx::app::im {
namespace {
// The server counts history in whole seconds, and a message heard here left it a little earlier.
constexpr qint64 kMarginSeconds = 2;
constexpr int kMaxHeardIdLength = 256;
}  // namespace

QXmppElement mucJoinElement(const RoomHeard& heard, qint64 nowMs) {
    QXmppElement x = element(QStringLiteral("x"), QStringLiteral("http://jabber.org/protocol/muc"));
    QXmppElement history = element(QStringLiteral("history"));
    if (!heard.archiveId.isEmpty()) {
        history.setAttribute(QStringLiteral("maxstanzas"), QStringLiteral("0"));
        x.appendChild(history);
    } else if (const auto seconds = historySecondsSince(heard.timeMs, nowMs)) {
        history.setAttribute(QStringLiteral("seconds"), QString::number(*seconds));
        x.appendChild(history);
    }
    return x;
}

std::optional<qint64> historySecondsSince(qint64 heardMs, qint64 nowMs) {
    if (heardMs <= 0 || nowMs <= 0) return std::nullopt;
    // A clock set back since: only the margin.
    const qint64 away = std::max<qint64>(0, nowMs - heardMs);
    return (away + 999) / 1000 + kMarginSeconds;
}

QString heardKey(const QString& roomJid) {
    return QStringLiteral("room.heard.") + roomJid;
}

QString heardValue(const RoomHeard& heard) {
    return QString::number(heard.timeMs) + QLatin1Char(' ') + heard.archiveId;
}

RoomHeard heardFrom(const QString& value) {
    RoomHeard heard;
    const int space = value.indexOf(QLatin1Char(' '));
    bool ok = false;
    const qint64 ms = value.left(space < 0 ? value.size() : space).toLongLong(&ok);
    if (!ok || ms <= 0) return {};
    heard.timeMs = ms;
    const QString id = space < 0 ? QString() : value.mid(space + 1);
    if (id.size() <= kMaxHeardIdLength && !id.contains(QLatin1Char(' '))) heard.archiveId = id;
    return heard;
}

}  // namespace kx::app::im
