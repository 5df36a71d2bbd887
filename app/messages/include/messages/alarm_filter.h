#pragma once
// The filter of the device alarm history: a store (all stores, or the serial numbers of one
// store's cameras) and a range of days. The first request of a visit asks for the exact last six
// days up to now ("yyyy-MM-dd'T'HH:mm:ss"); every later one for whole days, the first day from
// "T00:00:00" to the last day at "T23:59:59". A store without cameras stops the requests until a
// store with cameras is chosen.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "core/group_node.h"

namespace kx::app {

class KXAlarmFilter {
public:
    // The default range: six days of 86400 s back from `now`, to `now`.
    static constexpr qint64 kDefaultRangeSeconds = 518400;

    explicit KXAlarmFilter(const QDateTime& now);

    const QString& storeName() const { return storeName_; }
    const QString& dateString() const { return dateString_; }
    // "<store><range>", the text of the filter bar.
    QString headerText() const { return storeName_ + dateString_; }
    const QStringList& snArray() const { return snArray_; }
    // The "SN" parameter: "" for all stores, else the chosen store's serial numbers joined by ",".
    const QString& snString() const { return snString_; }
    // False while the chosen store has no cameras: nothing is asked then.
    bool flag() const { return flag_; }
    QDateTime startDate() const { return startDate_; }
    QDateTime endDate() const { return endDate_; }

    // The range texts of the next request; the first call gives the exact times, later ones
    // whole days.
    QString startTimeText() const;
    QString endTimeText() const;
    // Marks the first request as sent.
    void firstRequestSent() { exactTimes_ = false; }

    // A range chosen in the date picker; whether a request follows (the flag).
    bool chooseRange(const QDateTime& start, const QDateTime& end);
    // A store chosen in the store list; whether a request follows (it has cameras).
    bool chooseStore(const KXGroupNode& store);

private:
    QString storeName_;
    QString dateString_;
    QStringList snArray_;
    QString snString_;
    bool flag_ = true;
    bool exactTimes_ = true;
    QDateTime startDate_;
    QDateTime endDate_;
};

}  // namespace kx::app
