#pragma once
// Reads the web service's dates ("yyyy-MM-dd'T'HH:mm:ss.SSS", zh_CN, the device's time zone)
// for a whole reply with one formatter: making an ICU formatter (and looking the time zone up)
// costs ten times the parse itself. A reply's dates are mostly distinct to the millisecond but
// fall in few hours: the formatter reads each hour's first and last instant once, and a date in
// an hour whose zone offset holds throughout is that hour's start plus its minutes, seconds and
// milliseconds. Any other text (another form, an hour with a zone change in it) is read by the
// formatter, and a text met again is answered from memory. One reader per loop and thread; the
// answers are those of kxDateFromText.
#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

#include "platform/date_formatter.h"

namespace kx::app {

class KXServerDateReader {
public:
    KXServerDateReader();

    // An unset date for the empty text and for any text not in the exact server form.
    QDateTime date(const QString& text);

private:
    // The instant of "<hour>:00:00.000" when the zone's offset is the same at the hour's start
    // and end; unset otherwise (an hour that is not a date, or one with a zone change in it).
    std::optional<qint64> steadyHourStart(const QString& hour);
    QDateTime readByFormatter(const QString& text);

    platform::DateFormatter formatter_;
    QHash<QString, QDateTime> known_;
    QHash<QString, std::optional<qint64>> hours_;
};

}  // namespace kx::app
