#include "core/string_manager.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "platform/json_text.h"

namespace kx::app {

namespace {

// Whether the value has a JSON form, checked before conversion, since Qt's conversion would
// quietly turn a date or bytes into text.
bool hasJsonForm(const QVariant& value) {
    switch (static_cast<QMetaType::Type>(value.userType())) {
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            for (const QVariant& v : map)
                if (!hasJsonForm(v)) return false;
            return true;
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            for (const QVariant& v : value.toList())
                if (!hasJsonForm(v)) return false;
            return true;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            return std::isfinite(value.toDouble());
        case QMetaType::QString:
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Nullptr:
            return true;
        default:
            return false;
    }
}

}  // namespace

QString jsonStrFromDict(const QVariantMap& dict) {
    if (!hasJsonForm(dict)) return QString();
    const QByteArray json =
        QJsonDocument(QJsonObject::fromVariantMap(dict)).toJson(QJsonDocument::Indented);
    if (json.isEmpty()) return QString();
    return QString::fromUtf8(json);
}

std::optional<QVariant> jsonStringToArray(const QString& text) {
    // Qt parses only a list or a map at the top, so a fragment is read as the one element of a
    // list around it.
    QJsonParseError error;
    const QJsonDocument document =
        platform::readJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() ||
        document.array().size() != 1)
        return std::nullopt;
    return document.array().at(0).toVariant();
}

QString strMD5(const QString& text) {
    QByteArray bytes = text.toUtf8();
    const int zero = bytes.indexOf('\0');
    if (zero >= 0) bytes.truncate(zero);
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

}  // namespace kx::app
