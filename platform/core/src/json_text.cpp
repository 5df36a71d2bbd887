/*
 * Parses JSON with Qt but turns down a document in which one object gives the same name twice,
 * which Qt's own parser accepts. A scan over the raw bytes looks for the repeat first, and only
 * text that passes it reaches QJsonDocument. The scan does not validate: on text it cannot follow
 * it answers false and leaves the error to the parser.
 */
#include "platform/json_text.h"

#include <QJsonArray>
#include <QSet>
#include <vector>

namespace platform {

namespace {

// A key as the parser reads it: escapes (rare in a key) are undone by Qt itself, on an array of
// the one string, which names nothing.
QByteArray keyOf(const QByteArray& raw) {
    if (!raw.contains('\\')) return raw;
    const QJsonDocument one = QJsonDocument::fromJson("[\"" + raw + "\"]");
    return one.array().at(0).toString().toUtf8();
}

}  // namespace

bool jsonRepeatsAName(const QByteArray& json) {
    struct Level {
        bool object = false;
        bool expectingName = false;
        QSet<QByteArray> names;
    };
    std::vector<Level> levels;
    const int size = json.size();
    for (int i = 0; i < size; ++i) {
        const char c = json.at(i);
        if (c == '"') {
            // A backslash takes the byte after it along, so an escaped quote does not end the
            // string. This can carry end past size, which the next check catches.
            int end = i + 1;
            while (end < size && json.at(end) != '"') end += json.at(end) == '\\' ? 2 : 1;
            if (end >= size) return false;  // an open string: not JSON
            if (!levels.empty() && levels.back().object && levels.back().expectingName) {
                Level& level = levels.back();
                const QByteArray name = keyOf(json.mid(i + 1, end - i - 1));
                if (level.names.contains(name)) return true;
                level.names.insert(name);
                level.expectingName = false;
            }
            i = end;
        } else if (c == '{') {
            levels.push_back({true, true, {}});
        } else if (c == '[') {
            levels.push_back({});
        } else if (c == '}' || c == ']') {
            if (levels.empty()) return false;
            levels.pop_back();
        } else if (c == ',' && !levels.empty() && levels.back().object) {
            levels.back().expectingName = true;
        }
    }
    return false;
}

QJsonDocument readJson(const QByteArray& json, QJsonParseError* error) {
    if (jsonRepeatsAName(json)) {
        if (error) {
            error->error = QJsonParseError::IllegalValue;
            error->offset = 0;
        }
        return {};
    }
    return QJsonDocument::fromJson(json, error);
}

}  // namespace platform
