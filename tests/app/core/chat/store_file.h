#pragma once
// A store file opened by the test itself, beside (and apart from) the service's own connection.
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <functional>

namespace kx::test {

// Runs `use` on a connection of its own to the SQLite file at `path` (created when missing);
// false when the file does not open.
bool onStoreFile(const QString& path, const std::function<void(QSqlDatabase&)>& use);
// Runs `sql` with `values` bound on such a connection; the first column of its first row (none
// for a statement that gives no rows).
QVariant storeValue(const QString& path, const QString& sql, const QVariantList& values = {});

}  // namespace kx::test
