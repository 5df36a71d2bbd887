#pragma once
// The range of days the date-range picker offers and accepts: it opens on the seven calendar
// days up to now, and refuses an end before the start.
#include <QDateTime>
#include <QString>
#include <optional>

namespace kx::app {

struct KXDateRange {
    QDateTime start;
    QDateTime end;
};

// Start six days (518400 s) before `now`, end `now`.
KXDateRange initialDateRange(const QDateTime& now);
// The text a refused range shows, or nothing when the range is accepted (end not before start).
std::optional<QString> dateRangeError(const KXDateRange& range);
// A day as the picker's labels show it ("yyyy-MM-dd").
QString dayText(const QDateTime& date);

}  // namespace kx::app
