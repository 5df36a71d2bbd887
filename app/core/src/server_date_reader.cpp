#include "core/server_date_reader.h"

#include "core/date_formatter_manager.h"

namespace kx::app {

namespace {
// Replies repeat dates (a company's devices were mostly updated on the same days): the largest
// company's device list holds some tens of thousands of distinct ones, all remembered; the
// memory stays bounded (under ten megabytes) whatever the reply's size.
constexpr int kRememberedDates = 1 << 16;
constexpr int kRememberedHours = 1 << 16;

// "yyyy-MM-ddTHH" then ":mm:ss.SSS": the hour is the text's first 13 characters.
constexpr int kServerDateLength = 23;
constexpr int kHourLength = 13;
constexpr qint64 kHourMsecs = 3600 * 1000;

// The value of `count` ASCII digits from `at`, or -1.
int serverDateDigits(const QString& text, int at, int count) {
    int value = 0;
    for (int i = at; i < at + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + int(c - u'0');
    }
    return value;
}

// The milliseconds since the hour's start of a text in the exact server form, or -1.
qint64 serverDateOffsetInHour(const QString& text) {
    if (text.size() != kServerDateLength || text.at(13) != QLatin1Char(':') ||
        text.at(16) != QLatin1Char(':') || text.at(19) != QLatin1Char('.'))
        return -1;
    const int minutes = serverDateDigits(text, 14, 2);
    const int seconds = serverDateDigits(text, 17, 2);
    const int msecs = serverDateDigits(text, 20, 3);
    if (minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 || msecs < 0) return -1;
    return (qint64(minutes) * 60 + seconds) * 1000 + msecs;
}
}  // namespace

KXServerDateReader::KXServerDateReader()
    : formatter_(KXDateFormatterManager::standardFormatter()) {}

std::optional<qint64> KXServerDateReader::steadyHourStart(const QString& hour) {
    const auto found = hours_.constFind(hour);
    if (found != hours_.constEnd()) return *found;
    std::optional<qint64> start;
    const auto first = formatter_.date(hour + QLatin1String(":00:00.000"));
    const auto last = formatter_.date(hour + QLatin1String(":59:59.999"));
    // The same offset at both ends: every wall time of the hour is one instant, its start's
    // plus the wall-clock difference, as the formatter reads it.
    if (first && last && last->toMSecsSinceEpoch() - first->toMSecsSinceEpoch() == kHourMsecs - 1)
        start = first->toMSecsSinceEpoch();
    if (hours_.size() >= kRememberedHours) hours_.clear();
    hours_.insert(hour, start);
    return start;
}

QDateTime KXServerDateReader::readByFormatter(const QString& text) {
    const auto found = known_.constFind(text);
    if (found != known_.constEnd()) return *found;
    const QDateTime date = formatter_.date(text).value_or(QDateTime());
    if (known_.size() >= kRememberedDates) known_.clear();
    known_.insert(text, date);
    return date;
}

QDateTime KXServerDateReader::date(const QString& text) {
    if (text.isEmpty()) return {};
    const qint64 inHour = serverDateOffsetInHour(text);
    if (inHour >= 0) {
        if (const auto start = steadyHourStart(text.left(kHourLength)))
            return QDateTime::fromMSecsSinceEpoch(*start + inHour, Qt::UTC);
    }
    return readByFormatter(text);
}

}  // namespace kx::app
