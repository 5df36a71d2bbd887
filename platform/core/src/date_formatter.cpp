#include "platform/date_formatter.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>

#include "platform/log.h"

namespace platform {
namespace {

std::mutex clockLock;
std::function<QDateTime()>& clockFunction() {
    static std::function<QDateTime()> clock;
    return clock;
}

std::mutex zoneLock;
QByteArray& defaultZoneId() {
    static QByteArray id;
    return id;
}

icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), text.size());
}

QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The zone for an IANA id, or null when ICU does not know the id.
std::unique_ptr<icu::TimeZone> zoneFor(const QByteArray& ianaId) {
    if (ianaId.isEmpty())
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(ianaId.constData())));
    if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
    return zone;
}

// ICU takes any pattern and fails only later; a pattern is checked here instead: every letter
// outside quotes must be one of ICU's field letters, and every quote must be closed.
bool patternIsWellFormed(const QString& pattern) {
    const QString fields = QString::fromUtf16(icu::DateFormatSymbols::getPatternUChars());
    bool quoted = false;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\'')) {
            if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('\''))
                ++i;  // an escaped quote
            else
                quoted = !quoted;
        } else if (!quoted && c.unicode() < 0x80 && c.isLetter() && !fields.contains(c)) {
            return false;
        }
    }
    return !quoted;
}

}  // namespace

QDateTime now() {
    std::lock_guard guard(clockLock);
    return clockFunction() ? clockFunction()() : QDateTime::currentDateTimeUtc();
}

void setClock(std::function<QDateTime()> clock) {
    std::lock_guard guard(clockLock);
    clockFunction() = std::move(clock);
}

bool setDefaultTimeZone(const QByteArray& ianaId) {
    if (!ianaId.isEmpty() && !zoneFor(ianaId)) return false;
    std::lock_guard guard(zoneLock);
    defaultZoneId() = ianaId;
    return true;
}

QByteArray defaultTimeZone() {
    std::lock_guard guard(zoneLock);
    if (!defaultZoneId().isEmpty()) return defaultZoneId();
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    std::string id;
    icu::UnicodeString uid;
    host->getID(uid).toUTF8String(id);
    return QByteArray::fromStdString(id);
}

struct DateFormatter::Impl {
    std::unique_ptr<icu::SimpleDateFormat> format;
    QByteArray zoneId;
};

DateFormatter::DateFormatter(const QString& pattern, const QByteArray& locale)
    : pattern_(pattern), impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale icuLocale(locale.constData());
    auto format = std::make_unique<icu::SimpleDateFormat>(toIcu(pattern), icuLocale, status);
    if (U_FAILURE(status) || icuLocale.isBogus() || !patternIsWellFormed(pattern)) {
        qCWarning(kxPlatformLog) << "date pattern refused:" << pattern << u_errorName(status);
        return;
    }
    format->setLenient(false);
    impl_->format = std::move(format);
    setTimeZone(defaultTimeZone());
}

DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

bool DateFormatter::isValid() const {
    return impl_ && impl_->format;
}

bool DateFormatter::setTimeZone(const QByteArray& ianaId) {
    if (!isValid()) return false;
    auto zone = zoneFor(ianaId);
    if (!zone) return false;
    impl_->format->adoptTimeZone(zone.release());
    impl_->zoneId = ianaId;
    return true;
}

QByteArray DateFormatter::timeZone() const {
    return isValid() ? impl_->zoneId : QByteArray();
}

QString DateFormatter::string(const QDateTime& date) const {
    if (!isValid() || !date.isValid()) return QString();
    icu::UnicodeString out;
    impl_->format->format(static_cast<UDate>(date.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

std::optional<QDateTime> DateFormatter::date(const QString& text) const {
    if (!isValid() || text.isEmpty()) return std::nullopt;
    // Only what the pattern writes is taken, and ICU's parser divides by zero on a long run of
    // digits (a fraction of a second with dozens of them): text longer than the pattern ever
    // writes, or with a longer run of digits than it writes (a year past 9999 aside), is refused
    // before it reaches the parser.
    const QString written = string(QDateTime(QDate(2000, 12, 28), QTime(23, 59, 59, 999), Qt::UTC));
    const auto longestDigitRun = [](const QString& t) {
        int run = 0, longest = 0;
        for (const QChar c : t) {
            run = c.isDigit() ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    };
    if (text.size() > 2 * written.size() + 16 ||
        longestDigitRun(text) > longestDigitRun(written) + 2)
        return std::nullopt;
    const icu::UnicodeString input = toIcu(text);
    icu::ParsePosition position(0);
    const UDate when = impl_->format->parse(input, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    const QDateTime result = QDateTime::fromMSecsSinceEpoch(qint64(when), Qt::UTC);
    // ICU still takes forms the pattern does not write (fewer digits, another era's year
    // width); only text the pattern itself would write counts.
    if (string(result) != text) return std::nullopt;
    return result;
}

}  // namespace platform
