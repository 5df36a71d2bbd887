/*
 * Turns what was last heard from a room into the history request of its join, and writes and reads
 * the two stored values behind it: a time with an archive id, and a JSON object of occupant ids
 * and their accounts. The functions share no state. A stored time that cannot be read counts as
 * never heard from, so the join then asks for nothing and the room sends its default history.
 */
#include "im/room_history.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "im/stanza_codec.h"
#include "platform/json_text.h"

namespace kx::app::im {
namespace {
// The server counts history in whole seconds, and a message heard here left it a little earlier.
constexpr qint64 kMarginSeconds = 2;
// The occupants kept per room, and the longest text of them read back.
constexpr int kMaxKeptOccupants = 2000;
constexpr int kMaxOccupantsText = 2 * 1024 * 1024;
constexpr int kMaxOccupantText = 1024;
}  // namespace

QXmppElement mucJoinElement(const RoomHeard& heard, qint64 nowMs) {
    QXmppElement x = element(QStringLiteral("x"), QStringLiteral("http://jabber.org/protocol/muc"));
    QXmppElement history = element(QStringLiteral("history"));
    // An archive id wins over the time, even where both are known. With neither, `history` is not
    // appended at all, since the element itself would already be a request.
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
    // Rounds up before adding the margin: 1500 ms away gives (1500 + 999) / 1000 = 2, and 2 more
    // make 4 seconds.
    return (away + 999) / 1000 + kMarginSeconds;
}

QString heardKey(const QString& roomJid) {
    return QStringLiteral("room.heard.") + roomJid;
}

QString heardValue(qint64 timeMs, const QString& archiveId) {
    return QString::number(timeMs) + QLatin1Char(' ') + archiveId;
}

RoomHeard heardFrom(const QString& value) {
    RoomHeard heard;
    // Splits at the first space: "1700 abc" gives the time 1700 and the id "abc"; without a space
    // the whole value is the time.
    const int space = value.indexOf(QLatin1Char(' '));
    bool ok = false;
    const qint64 ms = value.left(space < 0 ? value.size() : space).toLongLong(&ok);
    if (!ok || ms <= 0) return {};
    heard.timeMs = ms;
    const QString id = space < 0 ? QString() : value.mid(space + 1);
    // An id that is too long or holds a further space is dropped alone: the time stays, and the
    // join falls back to asking by seconds.
    if (id.size() <= kMaxArchiveIdLength && !id.contains(QLatin1Char(' '))) heard.archiveId = id;
    return heard;
}

QString occupantsKey(const QString& roomJid) {
    return QStringLiteral("room.occupants.") + roomJid;
}

QString occupantsValue(const QHash<QString, QString>& accountsByOccupantId) {
    QJsonObject o;
    // A QHash has no order, so which entries are left out past the bound is arbitrary.
    for (auto it = accountsByOccupantId.cbegin();
         it != accountsByOccupantId.cend() && o.size() < kMaxKeptOccupants; ++it)
        o.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QHash<QString, QString> occupantsFrom(const QString& value) {
    QHash<QString, QString> out;
    // The length is checked before the text is converted and parsed, so an oversized value costs
    // nothing and reads as no occupants.
    if (value.isEmpty() || value.size() > kMaxOccupantsText) return out;
    const QJsonObject o = platform::readJson(value.toUtf8()).object();
    for (auto it = o.constBegin(); it != o.constEnd() && out.size() < kMaxKeptOccupants; ++it) {
        const QString account = it.value().toString();
        // A value that is not a JSON string reads as an empty account and is skipped here; the
        // other entries are still taken.
        if (it.key().size() <= kMaxOccupantText && !account.isEmpty() &&
            account.size() <= kMaxOccupantText)
            out.insert(it.key(), account);
    }
    return out;
}

}  // namespace kx::app::im
