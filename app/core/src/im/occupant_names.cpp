#include "im/occupant_names.h"

namespace kx::app::im {
namespace {
// More occupants than this are not remembered: the tables stay bounded whatever a room sends.
constexpr int kMaxOccupants = 10000;
constexpr int kMaxOccupantIdLength = 256;
}  // namespace

void OccupantNames::arrived(const QString& nick, const QString& account,
                            const QString& occupantId) {
    if (nick.isEmpty()) return;
    if (account.isEmpty()) {
        byNick_.remove(nick);
    } else if (byNick_.size() < kMaxOccupants || byNick_.contains(nick)) {
        byNick_.insert(nick, account);
    }
    if (occupantId.isEmpty() || occupantId.size() > kMaxOccupantIdLength) return;
    stampsIds_ = true;
    if (!account.isEmpty() &&
        (byOccupantId_.size() < kMaxOccupants || byOccupantId_.contains(occupantId)))
        byOccupantId_.insert(occupantId, account);
}

void OccupantNames::left(const QString& nick) {
    byNick_.remove(nick);
}

void OccupantNames::clearPresent() {
    byNick_.clear();
}

QString OccupantNames::accountOf(const QString& nick, const QString& occupantId,
                                 bool live) const {
    if (stampsIds_ && !occupantId.isEmpty()) return byOccupantId_.value(occupantId);
    return live ? byNick_.value(nick) : QString();
}

}  // namespace kx::app::im
