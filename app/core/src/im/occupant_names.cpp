/*
 * Maps a room's occupants to accounts through two tables, one by nickname and one by occupant id.
 * Presences fill both through arrived, ids kept from before come in through learn, and accountOf
 * reads one table or the other. The first usable id sets stampsIds_, which nothing here clears,
 * and from then on a message with an id is looked up by that id alone.
 */
#include "im/occupant_names.h"

namespace kx::app::im {

bool OccupantNames::arrived(const QString& nick, const QString& account,
                            const QString& occupantId) {
    if (nick.isEmpty()) return false;
    // A hidden account must drop the entry, or the nickname would still name its former holder.
    if (account.isEmpty()) {
        byNick_.remove(nick);
    } else if (byNick_.size() < kMaxOccupants || byNick_.contains(nick)) {
        byNick_.insert(nick, account);
    }
    if (occupantId.isEmpty() || occupantId.size() > kMaxOccupantIdLength) return false;
    stampsIds_ = true;
    if (account.isEmpty() || byOccupantId_.value(occupantId) == account ||
        (byOccupantId_.size() >= kMaxOccupants && !byOccupantId_.contains(occupantId)))
        return false;
    byOccupantId_.insert(occupantId, account);
    return true;
}

void OccupantNames::learn(const QHash<QString, QString>& accountsByOccupantId) {
    for (auto it = accountsByOccupantId.cbegin(); it != accountsByOccupantId.cend(); ++it) {
        if (byOccupantId_.size() >= kMaxOccupants) break;
        if (it.key().isEmpty() || it.key().size() > kMaxOccupantIdLength || it.value().isEmpty())
            continue;
        byOccupantId_.insert(it.key(), it.value());
        stampsIds_ = true;
    }
}

void OccupantNames::left(const QString& nick) {
    byNick_.remove(nick);
}

QStringList OccupantNames::occupantIdsOf(const QString& account) const {
    QStringList ids;
    for (auto it = byOccupantId_.cbegin(); it != byOccupantId_.cend(); ++it)
        if (it.value().compare(account, Qt::CaseInsensitive) == 0) ids << it.key();
    return ids;
}

void OccupantNames::clearPresent() {
    byNick_.clear();
}

QString OccupantNames::accountOf(const QString& nick, const QString& occupantId, bool live) const {
    // An unknown id gives an empty answer even for a live message; the nickname is not tried
    // instead.
    if (stampsIds_ && !occupantId.isEmpty()) return byOccupantId_.value(occupantId);
    return live ? byNick_.value(nick) : QString();
}

}  // namespace kx::app::im
