/*
 * Builds a window around the arrival time and returns the stamp if it lies inside or on an edge,
 * otherwise the arrival.
 */
#include "im/stamp_bounds.h"

#include <limits>

namespace kx::app::im {

qint64 boundedStamp(qint64 stamp, qint64 arrival, std::chrono::milliseconds future,
                    std::chrono::milliseconds past) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    // A negative allowance counts as zero, so the arrival itself lies within the window.
    const qint64 ahead = future.count() < 0 ? 0 : future.count();
    const qint64 behind = past.count() < 0 ? 0 : past.count();
    // Saturated sums: bounds near the ends of the range never wrap.
    const qint64 latest = arrival > 0 && ahead > kMax - arrival ? kMax : arrival + ahead;
    const qint64 earliest = arrival < 0 && behind > arrival - kMin ? kMin : arrival - behind;
    return stamp > latest || stamp < earliest ? arrival : stamp;
}

}  // namespace kx::app::im
