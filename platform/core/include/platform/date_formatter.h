#pragma once
// Dates as the phone formats them: ICU formatters with Unicode date patterns ("yyyy-MM-dd
// HH:mm:ss", where "YYYY" is the week-based year), in a locale ("zh_CN" unless told otherwise)
// and a time zone (the process's default zone unless told otherwise). "Now" comes from a clock
// that tests replace.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// The current time: the system clock, or the clock a test set (an empty function restores the
// system clock).
QDateTime now();
void setClock(std::function<QDateTime()> clock);

// The zone formatters use unless given their own: an IANA id ("Asia/Shanghai"); empty restores
// the host's zone. Returns false (and changes nothing) for an unknown id.
bool setDefaultTimeZone(const QByteArray& ianaId);
QByteArray defaultTimeZone();

class DateFormatter {
public:
    explicit DateFormatter(const QString& pattern, const QByteArray& locale = "zh_CN");
    ~DateFormatter();
    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter& operator=(DateFormatter&&) noexcept;

    // False when ICU refused the pattern or the locale; such a formatter formats nothing and
    // parses nothing.
    bool isValid() const;
    QString pattern() const { return pattern_; }

    // An IANA id; false (and no change) for an unknown one.
    bool setTimeZone(const QByteArray& ianaId);
    QByteArray timeZone() const;

    // The date in the pattern; a null text for an invalid date.
    QString string(const QDateTime& date) const;
    // The instant the text names (in UTC), only when the whole text is in the pattern's exact
    // form: text that ICU's lenient parse would take ("2024-1-5" for "yyyy-MM-dd", trailing
    // characters, out-of-range fields) is refused.
    std::optional<QDateTime> date(const QString& text) const;

private:
    struct Impl;
    QString pattern_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
