#pragma once
// Reads the web service's dates ("yyyy-MM-dd'T'HH:mm:ss.SSS", zh_CN, the device's time zone)
// for a whole reply with one formatter: making an ICU formatter (and looking the time zone up)
// costs ten times the parse itself. A text met again is answered from memory. One reader per
// loop and thread; the answers are those of kxDateFromText.
#include <QDateTime>
#include <QHash>
#include <QString>

#include "platform/date_formatter.h"

namespace kx::app {

class KXServerDateReader {
public:
    KXServerDateReader();

    // An unset date for the empty text and for any text not in the exact server form.
    QDateTime date(const QString& text);

private:
    platform::DateFormatter formatter_;
    QHash<QString, QDateTime> known_;
};

}  // namespace kx::app
