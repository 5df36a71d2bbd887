#pragma once
// JSON in both directions and the MD5 digest of a text, the helpers the screens share.
#include <QString>
#include <QVariant>
#include <optional>

namespace kx::app {

// The map as pretty-printed JSON text; nothing (a null QString) when a value has no JSON form
// (a date, bytes, a non-finite number, an unset value).
QString jsonStrFromDict(const QVariantMap& dict);

// The text's JSON value, fragments (a bare number, text or flag) included: a list, a map, a
// text, a number (double), a flag, or an invalid QVariant for JSON null; nothing when the text is
// not JSON.
std::optional<QVariant> jsonStringToArray(const QString& text);

// The MD5 digest of the text's UTF-8 bytes up to the first zero byte, as 32 upper-case hex
// digits.
QString strMD5(const QString& text);

}  // namespace kx::app
