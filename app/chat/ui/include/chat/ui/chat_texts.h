#pragma once
// The texts behind the keys the chat screens show (looked up when shown); a key the chat table
// does not hold goes to the app's string table, which gives the key itself when it has none.
// Formats use %1, %2 for their arguments.
#include <QString>

namespace kx::app {

QString chatText(const QString& key);

}  // namespace kx::app
