/*
 * Keeps a byte allowance per sender: take reserves an upper bound or refuses it, and settle later
 * gives back what was not used.
 */
#include "chatkit/vesk_shown_fetch_budget.h"

#include <algorithm>

namespace kx::app {

bool VeskShownFetchBudget::take(const QString& sender, qint64 bound) {
    if (bound < 0) return false;
    qint64& taken = taken_[sender];
    // Comparing with the remainder avoids the overflow that taken + bound could reach.
    if (bound > bytesPerSender_ - taken) return false;
    taken += bound;
    return true;
}

void VeskShownFetchBudget::settle(const QString& sender, qint64 bound, qint64 bytes) {
    const auto it = taken_.find(sender);
    if (it == taken_.end()) return;
    // After take with 100, settling with 30 bytes gives back 70 and leaves 30 counted.
    it->second -= bound - std::clamp<qint64>(bytes, 0, bound);
}

qint64 VeskShownFetchBudget::taken(const QString& sender) const {
    const auto it = taken_.find(sender);
    return it == taken_.end() ? 0 : it->second;
}

}  // namespace kx::app
