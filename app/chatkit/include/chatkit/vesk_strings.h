#pragma once
// The kit's string table: the texts behind the localisation keys the kit looks up when it shows
// or reports something ("error.recordTooShort", "NSDateCategory.text8"). A key without a text
// answers the default given (empty unless told), as the phone's lookup does.
#include <QString>

namespace kx::app {

QString veskLocalizedString(const QString& key, const QString& defaultValue = QString());

}  // namespace kx::app
