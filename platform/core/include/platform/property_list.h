#pragma once
// Property lists in their XML form, as QVariant trees: dict <-> QVariantMap, array <->
// QVariantList, string <-> QString, integer <-> qlonglong, real <-> double, true/false <-> bool,
// date <-> QDateTime (UTC), data <-> QByteArray. A value with no property-list form (an invalid
// QVariant, a QObject) makes writing fail; malformed or hostile input makes reading fail with a
// reason, never a crash.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace platform {

std::optional<QVariant> readPropertyList(const QByteArray& xml, QString* error = nullptr);
std::optional<QVariant> readPropertyListFile(const QString& path, QString* error = nullptr);

std::optional<QByteArray> writePropertyList(const QVariant& value, QString* error = nullptr);
// Replaces the file as a whole (written beside it, then renamed), so a reader never sees half.
bool writePropertyListFile(const QVariant& value, const QString& path, QString* error = nullptr);

}  // namespace platform
