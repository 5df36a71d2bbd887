/*
 * Holds the store and time range by which alarms are queried, and gives the range both as request
 * texts and as a label. The constructor sets a range ending at the given time, and the choose
 * methods replace one part each, leaving the other as it was.
 */
#include "messages/alarm_filter.h"

#include "core/date_formatter_manager.h"

namespace kx::app {

KXAlarmFilter::KXAlarmFilter(const QDateTime& now)
    : storeName_(QStringLiteral("所有门店")),
      dateString_(QStringLiteral("(默认为最近一周)")),
      snString_(QLatin1String("")),
      startDate_(now.addSecs(-kDefaultRangeSeconds)),
      endDate_(now) {}

QString KXAlarmFilter::startTimeText() const {
    if (exactTimes_) return KXDateFormatterManager::standardTFormatter().string(startDate_);
    // Without exact times the range is widened to whole days, from the first second of the start
    // day to the last of the end day.
    return KXDateFormatterManager::ymdFormatter().string(startDate_) + QStringLiteral("T00:00:00");
}

QString KXAlarmFilter::endTimeText() const {
    if (exactTimes_) return KXDateFormatterManager::standardTFormatter().string(endDate_);
    return KXDateFormatterManager::ymdFormatter().string(endDate_) + QStringLiteral("T23:59:59");
}

bool KXAlarmFilter::chooseRange(const QDateTime& start, const QDateTime& end) {
    startDate_ = start;
    endDate_ = end;
    const platform::DateFormatter days = KXDateFormatterManager::ymdFormatter();
    dateString_ = QStringLiteral("(%1至%2)").arg(days.string(start), days.string(end));
    // The answer is the flag left by the last chooseStore, not a check of the dates.
    return flag_;
}

bool KXAlarmFilter::chooseStore(const KXGroupNode& store) {
    storeName_ = store.groupName;
    snArray_.clear();
    // Null devices are skipped, so a store holding nothing else counts as empty.
    for (const auto& device : store.storeDevicesArray)
        if (device) snArray_.append(device->sn);
    if (snArray_.isEmpty()) {
        flag_ = false;  // the serial numbers asked for last stay as they were
        return false;
    }
    flag_ = true;
    snString_ = snArray_.join(QLatin1Char(','));
    return true;
}

}  // namespace kx::app
