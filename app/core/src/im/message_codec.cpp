/*
 * Turns message bodies and extension maps into JSON bytes and back. Bodies are written by hand:
 * one byte array is passed down through the helpers, each appending its part, and no JSON tree is
 * built. Reading goes the other way, parsing the whole text first and then checking it body by
 * body. The two directions are tied by the key names and by the rule that a field left out when
 * written is accepted as missing when read. Extension maps go through Qt's own JSON classes in
 * both directions.
 */
#include "im/message_codec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <cmath>
#include <utility>

#include "platform/json_text.h"

namespace kx::app::im {
namespace {

// The two-character escape JSON has for a character, if any.
const char* shortEscapeOf(char16_t u) {
    constexpr std::pair<char16_t, const char*> kEscapes[] = {
        {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
        {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"}};
    for (const auto& [character, escape] : kEscapes)
        if (character == u) return escape;
    return nullptr;
}

// A JSON text the way Qt's JSON writer puts it: quotes, backslashes and control characters
// escaped, a character outside the basic plane as its four bytes of UTF-8, half of a surrogate
// pair standing alone as its escape.
void appendJsonString(QByteArray& out, const QString& s) {
    const auto escape = [&out](char16_t u) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += "0123456789abcdef"[(u >> shift) & 0xf];
    };
    out += '"';
    const QChar* const end = s.constEnd();
    for (const QChar* p = s.constBegin(); p != end; ++p) {
        const char16_t u = p->unicode();
        // Quote and backslash are kept out of this branch so that they reach the escapes below;
        // 0x7f passes through as it is.
        if (u >= 0x20 && u < 0x80 && u != '"' && u != '\\') {
            out += char(u);
        } else if (u < 0x80) {
            if (const char* named = shortEscapeOf(u))
                out += named;
            else
                escape(u);
        } else if (u < 0x800) {
            // Two bytes carry 5 and 6 bits: U+00E9 gives 0xc3 0xa9.
            out += char(0xc0 | (u >> 6));
            // The test for the end comes before p[1] is read. This branch must stay ahead of the
            // lone surrogate one, which would match the first half of a good pair too.
            out += char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && p + 1 != end && p[1].isLowSurrogate()) {
            // The increment uses up the low half, which the loop would otherwise write again as a
            // lone escape. U+1F600 comes out as f0 9f 98 80.
            const char32_t c = QChar::surrogateToUcs4(u, (++p)->unicode());
            out += char(0xf0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else if (QChar::isSurrogate(u)) {
            escape(u);
        } else {
            out += char(0xe0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3f));
            out += char(0x80 | (u & 0x3f));
        }
    }
    out += '"';
}

// A JSON number the way Qt's JSON value keeps and writes it: a whole number below 2^53 as an
// integer, any other finite one in its shortest form.
void appendJsonNumber(QByteArray& out, double d) {
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(d)) {
        out += "null";
    } else if (d == std::trunc(d) && std::abs(d) < 9007199254740992.0) {
        // The bound just tested also keeps this cast in range; 3.0 is written as 3.
        out += QByteArray::number(qint64(d));
    } else {
        out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    }
}

// One body as the object Qt's JSON writer would make of it (its keys in their sorted order),
// written straight out: a message's bodies are written at every send and every change of it.
void appendBody(QByteArray& out, const ImMessageBody& b) {
    bool first = true;
    // The first key opens the object and later ones put a comma before themselves, so optional
    // fields can be skipped freely. Names are written unescaped and must need no escaping.
    const auto key = [&out, &first](const char* name) {
        out += first ? "{\"" : ",\"";
        out += name;
        out += "\":";
        first = false;
    };
    const auto text = [&](const char* name, const QString& value) {
        if (value.isEmpty()) return;
        key(name);
        appendJsonString(out, value);
    };
    const auto number = [&](const char* name, double value) {
        key(name);
        appendJsonNumber(out, value);
    };
    const auto size = [&](const char* name, const QSize& value) {
        // A default QSize is -1 by -1 and is left out, while 0 by 0 is valid and written as [0,0].
        if (!value.isValid()) return;
        key(name);
        out += '[';
        appendJsonNumber(out, value.width());
        out += ',';
        appendJsonNumber(out, value.height());
        out += ']';
    };
    // Coordinates depend on the type and not on their value, since 0 is a real latitude or
    // longitude.
    const bool location = b.type == ImMessageBodyType::location;
    // The sorted order is kept by hand from here on, which is why length stands between lat and
    // lng; a new key has to go in at its sorted place.
    text("address", b.address);
    if (b.duration) number("duration", double(b.duration));
    if (location) number("lat", b.latitude);
    if (b.fileLength) number("length", double(b.fileLength));
    if (location) number("lng", b.longitude);
    text("local", b.localPath);
    text("name", b.displayName);
    text("remote", b.remotePath);
    size("size", b.size);
    number("status", int(b.downloadStatus));
    text("text", b.text);
    text("thumbLocal", b.thumbnailLocalPath);
    text("thumbRemote", b.thumbnailRemotePath);
    size("thumbSize", b.thumbnailSize);
    number("thumbStatus", int(b.thumbnailDownloadStatus));
    number("type", int(b.type));
    // The opening brace is sure to be there, because status and the type are written for every
    // body.
    out += '}';
}

// Two kinds of absence: a missing key gives an invalid QSize, which is accepted, and a malformed
// value gives nullopt, which makes the caller refuse the body.
std::optional<QSize> sizeFrom(const QJsonValue& v) {
    if (v.isUndefined()) return QSize();
    const QJsonArray a = v.toArray();
    if (!v.isArray() || a.size() != 2 || !a[0].isDouble() || !a[1].isDouble()) return std::nullopt;
    const double w = a[0].toDouble(), h = a[1].toDouble();
    // Checked while still doubles, so the casts to int cannot overflow; a fraction is cut off,
    // 640.7 becoming 640.
    if (w < 0 || h < 0 || w > 1e6 || h > 1e6) return std::nullopt;
    return QSize(int(w), int(h));
}

// A missing status leaves the target untouched and succeeds. Anything but a whole number reads as
// -1 and is refused.
bool statusFrom(const QJsonValue& v, ImAttachmentDownloadStatus& out) {
    if (v.isUndefined()) return true;
    const int s = v.toInt(-1);
    if (s < 0 || s > 3) return false;
    out = ImAttachmentDownloadStatus(s);
    return true;
}

std::optional<ImMessageBody> bodyFromJson(const QJsonObject& o) {
    ImMessageBody b;
    // The type is the one key a body must have: without it the value is -1 and fails the range
    // check.
    const int type = o.value(QStringLiteral("type")).toInt(-1);
    if (type < 1 || type > 7) return std::nullopt;
    b.type = ImMessageBodyType(type);
    // False only for a key that is present with something other than a string, JSON null included.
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
    // 9e15 lies just below 2^53, so a whole length up to it is held exactly by the double and fits
    // qint64.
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
    QByteArray out;
    out.reserve(128);
    out += '[';
    for (const ImMessageBody& b : bodies) {
        // Comparing addresses finds the first body without an index. An empty list never gets here
        // and gives [].
        if (&b != &bodies.front()) out += ',';
        appendBody(out, b);
    }
    out += ']';
    return out;
}

// All or nothing: one bad body refuses the whole list. An empty array is a valid result, an empty
// vector and not nullopt.
std::optional<std::vector<ImMessageBody>> bodiesFromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = platform::readJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    const QJsonArray a = doc.array();
    // Tested before memory is reserved and any body is read; 16 bodies pass, 17 do not.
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

// An empty object gives an empty map, which callers can tell from the nullopt of a failed parse.
std::optional<QVariantMap> extFromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = platform::readJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object().toVariantMap();
}

}  // namespace kx::app::im
