#include "core/server_date_reader.h"

#include "core/date_formatter_manager.h"

namespace kx::app {

namespace {
// Replies repeat dates (a company's devices were mostly updated on the same days): the largest
// company's device list holds some tens of thousands of distinct ones, all remembered; the
// memory stays bounded (under ten megabytes) whatever the reply's size.
constexpr int kRememberedDates = 1 << 16;
}  // namespace

KXServerDateReader::KXServerDateReader()
    : formatter_(KXDateFormatterManager::standardFormatter()) {}

QDateTime KXServerDateReader::date(const QString& text) {
    if (text.isEmpty()) return {};
    const auto found = known_.constFind(text);
    if (found != known_.constEnd()) return *found;
    const QDateTime date = formatter_.date(text).value_or(QDateTime());
    if (known_.size() >= kRememberedDates) known_.clear();
    known_.insert(text, date);
    return date;
}

}  // namespace kx::app
