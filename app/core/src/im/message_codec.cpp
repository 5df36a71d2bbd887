#include "im/message_codec.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kx::app::im {
namespace {

QJsonObject bodyToJson(const ImMessageBody& b) {
    QJsonObject o;
    o[QStringLiteral("type")] = int(b.type);
    auto put = [&o](const char* key, const QString& value) {
        if (!value.isEmpty()) o[QLatin1String(key)] = value;
    };
    put("text", b.text);
    put("name", b.displayName);
    put("local", b.localPath);
    put("remote", b.remotePath);
    put("thumbLocal", b.thumbnailLocalPath);
    put("thumbRemote", b.thumbnailRemotePath);
    put("address", b.address);
    if (b.size.isValid()) o[QStringLiteral("size")] = QJsonArray{b.size.width(), b.size.height()};
    if (b.thumbnailSize.isValid())
        o[QStringLiteral("thumbSize")] =
            QJsonArray{b.thumbnailSize.width(), b.thumbnailSize.height()};
    if (b.fileLength) o[QStringLiteral("length")] = double(b.fileLength);
    if (b.duration) o[QStringLiteral("duration")] = double(b.duration);
    if (b.type == ImMessageBodyType::location) {
        o[QStringLiteral("lat")] = b.latitude;
        o[QStringLiteral("lng")] = b.longitude;
    }
    o[QStringLiteral("status")] = int(b.downloadStatus);
    o[QStringLiteral("thumbStatus")] = int(b.thumbnailDownloadStatus);
    return o;
}

std::optional<QSize> sizeFrom(const QJsonValue& v) {
    if (v.isUndefined()) return QSize();
    const QJsonArray a = v.toArray();
    if (!v.isArray() || a.size() != 2 || !a[0].isDouble() || !a[1].isDouble()) return std::nullopt;
    const double w = a[0].toDouble(), h = a[1].toDouble();
    if (w < 0 || h < 0 || w > 1e6 || h > 1e6) return std::nullopt;
    return QSize(int(w), int(h));
}

bool statusFrom(const QJsonValue& v, ImAttachmentDownloadStatus& out) {
    if (v.isUndefined()) return true;
    const int s = v.toInt(-1);
    if (s < 0 || s > 3) return false;
    out = ImAttachmentDownloadStatus(s);
    return true;
}

std::optional<ImMessageBody> bodyFromJson(const QJsonObject& o) {
    ImMessageBody b;
    const int type = o.value(QStringLiteral("type")).toInt(-1);
    if (type < 1 || type > 7) return std::nullopt;
    b.type = ImMessageBodyType(type);
    auto text = [&o](const char* key, QString& out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) return true;
        if (!v.isString()) return false;
        out = v.toString();
        return true;
    };
    if (!text("text", b.text) || !text("name", b.displayName) || !text("local", b.localPath) ||
        !text("remote", b.remotePath) || !text("thumbLocal", b.thumbnailLocalPath) ||
        !text("thumbRemote", b.thumbnailRemotePath) || !text("address", b.address))
        return std::nullopt;
    const auto size = sizeFrom(o.value(QStringLiteral("size")));
    const auto thumb = sizeFrom(o.value(QStringLiteral("thumbSize")));
    if (!size || !thumb) return std::nullopt;
    b.size = *size;
    b.thumbnailSize = *thumb;
    const double length = o.value(QStringLiteral("length")).toDouble(0);
    const double duration = o.value(QStringLiteral("duration")).toDouble(0);
    if (length < 0 || length > 9e15 || duration < 0 || duration > 1e9) return std::nullopt;
    b.fileLength = qint64(length);
    b.duration = qint64(duration);
    b.latitude = o.value(QStringLiteral("lat")).toDouble(0);
    b.longitude = o.value(QStringLiteral("lng")).toDouble(0);
    if (b.latitude < -90 || b.latitude > 90 || b.longitude < -180 || b.longitude > 180)
        return std::nullopt;
    if (!statusFrom(o.value(QStringLiteral("status")), b.downloadStatus) ||
        !statusFrom(o.value(QStringLiteral("thumbStatus")), b.thumbnailDownloadStatus))
        return std::nullopt;
    return b;
}

}  // namespace

QByteArray bodiesToJson(const std::vector<ImMessageBody>& bodies) {
    QJsonArray a;
    for (const ImMessageBody& b : bodies) a.append(bodyToJson(b));
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

std::optional<std::vector<ImMessageBody>> bodiesFromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    const QJsonArray a = doc.array();
    if (a.size() > kMaxBodies) return std::nullopt;
    std::vector<ImMessageBody> out;
    out.reserve(std::size_t(a.size()));
    for (const QJsonValue& v : a) {
        if (!v.isObject()) return std::nullopt;
        auto b = bodyFromJson(v.toObject());
        if (!b) return std::nullopt;
        out.push_back(std::move(*b));
    }
    return out;
}

QByteArray extToJson(const QVariantMap& ext) {
    return QJsonDocument(QJsonObject::fromVariantMap(ext)).toJson(QJsonDocument::Compact);
}

std::optional<QVariantMap> extFromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object().toVariantMap();
}

}  // namespace kx::app::im
