#pragma once
// The app's string table: the texts behind the keys that alerts and notifications name. A key
// without an entry gives the key itself.
#include <QString>

namespace kx::app {

QString localizedString(const QString& key);

}  // namespace kx::app
