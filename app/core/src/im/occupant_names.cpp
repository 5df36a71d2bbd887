#include "im/occupant_names.h"

namespace kx::app::im {
namespace {
// More occupants than this are not remembered: the tables stay bounded whatever a room sends.
constexpr int kMaxOccupants = 10000;
constexpr int kMaxOccupantIdLength = 256;
}  // namespace

bool OccupantNames::arrived(const QString& nick, const QString& account,
                            const QString& occupantId) {
    if (nick.isEmpty()) return false;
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

void OccupantNames::clearPresent() {
    byNick_.clear();
}

QString OccupantNames::accountOf(const QString& nick, const QString& occupantId, bool live) const {
    if (stampsIds_ && !occupantId.isEmpty()) return byOccupantId_.value(occupantId);
    return live ? byNick_.value(nick) : QString();
}

}  // namespace kx::app::im
