/*
 * Gives a date range's default, its check and its day text.
 */
#include "core/date_range.h"

#include "core/date_formatter_manager.h"

namespace kx::app {

KXDateRange initialDateRange(const QDateTime& now) {
    // Six days of 86400 seconds back, at the same time of day.
    return {now.addSecs(-518400), now};
}

std::optional<QString> dateRangeError(const KXDateRange& range) {
    // Equal times pass.
    if (range.start.msecsTo(range.end) < 0) return QStringLiteral("结束时间必须不小于开始时间");
    return std::nullopt;
}

QString dayText(const QDateTime& date) {
    return KXDateFormatterManager::ymdFormatter().string(date);
}

}  // namespace kx::app
