/*
 * Converts between XML property lists and QVariant trees, in memory or through a file. Reading
 * walks one forward-only QXmlStreamReader: value() chooses the handling by element name, and
 * dict() and array() call it again for their entries, so a call must leave the reader on the end
 * element of what it consumed. Failures are raised on the reader itself, which ends the loops, and
 * run() turns them into one message with a line number. Writing recurses over the variant's type
 * under the same depth limit and stops at the first value that has no element for it.
 */
#include "platform/property_list.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace platform {
namespace {

// Deeper nesting than this is refused: no property list of the app comes near it, and recursion
// on a hostile file must stay bounded.
constexpr int maxDepth = 256;

// Good for a single run(): the stream only moves forward, and an error raised on it stays.
class Reader {
public:
    explicit Reader(const QByteArray& xml) : xml_(xml) {}

    // Writes to error only on failure; a null error is accepted.
    std::optional<QVariant> run(QString* error) {
        std::optional<QVariant> result;
        if (nextElement() && xml_.name() == QLatin1String("plist")) {
            if (nextElement()) {
                result = value(0);
                // This call also consumes the rest of <plist>, so stray text after the value is
                // caught here as well as a second value.
                if (result && nextElement())
                    fail(QStringLiteral("more than one value in the property list"));
            } else if (!xml_.hasError()) {
                fail(QStringLiteral("empty property list"));
            }
        } else if (!xml_.hasError()) {
            fail(QStringLiteral("no <plist> element"));
        }
        // A result may already be set when a later step fails, as with a second value, so the
        // reader's error decides and the result is dropped.
        if (xml_.hasError()) {
            if (error)
                *error = QStringLiteral("property list, line %1: %2")
                             .arg(xml_.lineNumber())
                             .arg(xml_.errorString());
            return std::nullopt;
        }
        return result;
    }

private:
    // Moves to the next start element inside the current one; false at its end.
    bool nextElement() {
        // atEnd() is also true once an error was raised, so a failure deep in the tree ends the
        // enclosing loops too.
        while (!xml_.atEnd()) {
            switch (xml_.readNext()) {
                case QXmlStreamReader::StartElement:
                    return true;
                // The end belongs to the enclosing element, because value() has already consumed
                // the ends of the inner ones.
                case QXmlStreamReader::EndElement:
                    return false;
                case QXmlStreamReader::Characters:
                    // Indentation between elements arrives as characters and is skipped; comments
                    // and processing instructions fall to the default case.
                    if (!xml_.isWhitespace()) {
                        fail(QStringLiteral("text outside a value"));
                        return false;
                    }
                    break;
                default:
                    break;
            }
        }
        return false;
    }

    // Keeps the first error, which lets callers report a general failure after nextElement()
    // returned false without hiding a more exact cause.
    void fail(const QString& why) {
        if (!xml_.hasError()) xml_.raiseError(why);
    }

    // Reads the value whose start element is current, up to and including its end element.
    std::optional<QVariant> value(int depth) {
        // The outermost value has depth 0, so depth 256 is still read and 257 is refused.
        if (depth > maxDepth) {
            fail(QStringLiteral("nesting deeper than %1").arg(maxDepth));
            return std::nullopt;
        }
        const QStringRef name = xml_.name();
        if (name == QLatin1String("dict")) return dict(depth);
        if (name == QLatin1String("array")) return array(depth);
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            const bool b = name == QLatin1String("true");
            // Besides rejecting a child, this moves past the boolean's own end element. Text
            // inside raises an error, which run() checks even though a value is returned here.
            if (nextElement()) {
                fail(QStringLiteral("a boolean holds no element"));
                return std::nullopt;
            }
            return QVariant(b);
        }
        // A copy is needed: name refers to the reader's own buffer, which readElementText() moves
        // on from.
        const QString tag = name.toString();
        QString text = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (xml_.hasError()) return std::nullopt;
        // An empty element can give a null string; it is turned into an empty, non-null one so
        // that the value does not look absent.
        if (tag == QLatin1String("string") || tag == QLatin1String("key"))
            return QVariant(text.isNull() ? QString(QLatin1String("")) : text);
        if (tag == QLatin1String("integer")) {
            bool ok = false;
            // Text such as "1.5" or an out-of-range number leaves ok false and falls through to
            // the "bad value" failure below, as do the other scalar types.
            const qlonglong n = text.trimmed().toLongLong(&ok);
            if (ok) return QVariant(n);
        } else if (tag == QLatin1String("real")) {
            bool ok = false;
            const double d = text.trimmed().toDouble(&ok);
            if (ok) return QVariant(d);
        } else if (tag == QLatin1String("date")) {
            // Stored in UTC whatever offset was written: 2020-01-01T01:00:00+02:00 becomes
            // 2019-12-31T23:00:00Z.
            const QDateTime t = QDateTime::fromString(text.trimmed(), Qt::ISODate);
            if (t.isValid()) return QVariant(t.toUTC());
        } else if (tag == QLatin1String("data")) {
            QByteArray base64 = text.toLatin1();
            // Data is often wrapped and indented, and the strict decoding below rejects
            // whitespace, so it is removed first.
            base64.replace(' ', "").replace('\n', "").replace('\t', "").replace('\r', "");
            const auto decoded =
                QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            if (decoded) return QVariant(*decoded);
        } else {
            fail(QStringLiteral("unknown element <%1>").arg(tag));
            return std::nullopt;
        }
        fail(QStringLiteral("bad <%1> value").arg(tag));
        return std::nullopt;
    }

    // Entries are strict pairs of <key> and value. A repeated key keeps its last value, and the
    // map sorts by key, so the order in the file is lost.
    std::optional<QVariant> dict(int depth) {
        QVariantMap map;
        while (nextElement()) {
            if (xml_.name() != QLatin1String("key")) {
                fail(QStringLiteral("a dict entry without <key>"));
                return std::nullopt;
            }
            const QString key = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (xml_.hasError()) return std::nullopt;
            // False means either the end of the dict or an error; fail() leaves an existing error
            // in place.
            if (!nextElement()) {
                fail(QStringLiteral("key \"%1\" without a value").arg(key));
                return std::nullopt;
            }
            auto v = value(depth + 1);
            if (!v) return std::nullopt;
            map.insert(key, *v);
        }
        // The loop ends the same way for the closing tag and for an error, so only this check
        // keeps a partly read dict from being returned.
        if (xml_.hasError()) return std::nullopt;
        return QVariant(map);
    }

    std::optional<QVariant> array(int depth) {
        QVariantList list;
        while (nextElement()) {
            auto v = value(depth + 1);
            if (!v) return std::nullopt;
            list.append(*v);
        }
        if (xml_.hasError()) return std::nullopt;
        return QVariant(list);
    }

    QXmlStreamReader xml_;
};

// On false the writer is left with open elements and partial output, which the caller has to
// discard.
bool writeValue(QXmlStreamWriter& out, const QVariant& v, int depth, QString* error) {
    if (depth > maxDepth) {
        if (error) *error = QStringLiteral("nesting deeper than %1").arg(maxDepth);
        return false;
    }
    // userType() selects the element, so a value is written by its stored type and not by what it
    // could convert to: the string "5" stays a <string>.
    switch (static_cast<QMetaType::Type>(v.userType())) {
        case QMetaType::QVariantMap: {
            out.writeStartElement(QStringLiteral("dict"));
            const QVariantMap map = v.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                out.writeTextElement(QStringLiteral("key"), it.key());
                if (!writeValue(out, it.value(), depth + 1, error)) return false;
            }
            out.writeEndElement();
            return true;
        }
        case QMetaType::QVariantHash:
            // Becomes a sorted map, which makes the output order stable. The depth stays the same
            // because only one <dict> is written.
            return writeValue(out, QVariant(v.toMap()), depth, error);
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            out.writeStartElement(QStringLiteral("array"));
            for (const QVariant& item : v.toList())
                if (!writeValue(out, item, depth + 1, error)) return false;
            out.writeEndElement();
            return true;
        }
        case QMetaType::QString:
            out.writeTextElement(QStringLiteral("string"), v.toString());
            return true;
        case QMetaType::Bool:
            out.writeEmptyElement(v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            return true;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            out.writeTextElement(QStringLiteral("integer"), v.toString());
            return true;
        case QMetaType::Double:
        case QMetaType::Float:
            // 17 significant digits bring a double back exactly; 0.1 is written as
            // 0.10000000000000001.
            out.writeTextElement(QStringLiteral("real"), QString::number(v.toDouble(), 'g', 17));
            return true;
        case QMetaType::QDateTime:
            // Converted to UTC first so that the text carries a "Z" and does not depend on the
            // machine's time zone.
            out.writeTextElement(QStringLiteral("date"),
                                 v.toDateTime().toUTC().toString(Qt::ISODateWithMs));
            return true;
        case QMetaType::QByteArray:
            out.writeTextElement(QStringLiteral("data"),
                                 QString::fromLatin1(v.toByteArray().toBase64()));
            return true;
        default:
            // Null variants end up here too, so one null entry inside a dict or array makes the
            // whole write fail.
            if (error)
                *error = QStringLiteral("a %1 has no property-list form")
                             .arg(QLatin1String(v.isValid() ? v.typeName() : "null value"));
            return false;
    }
}

}  // namespace

std::optional<QVariant> readPropertyList(const QByteArray& xml, QString* error) {
    return Reader(xml).run(error);
}

std::optional<QVariant> readPropertyListFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return readPropertyList(file.readAll(), error);
}

std::optional<QByteArray> writePropertyList(const QVariant& value, QString* error) {
    QByteArray xml;
    QXmlStreamWriter out(&xml);
    out.setAutoFormatting(true);
    out.writeStartDocument();
    out.writeStartElement(QStringLiteral("plist"));
    out.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    // Returning here drops the unfinished document held in xml.
    if (!writeValue(out, value, 0, error)) return std::nullopt;
    out.writeEndElement();
    out.writeEndDocument();
    return xml;
}

bool writePropertyListFile(const QVariant& value, const QString& path, QString* error) {
    // The value is serialized before the file is opened, so one that cannot be written leaves the
    // path untouched.
    const auto xml = writePropertyList(value, error);
    if (!xml) return false;
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed or
    // short write keeps the previous contents.
    if (!file.open(QIODevice::WriteOnly) || file.write(*xml) != xml->size() || !file.commit()) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace platform
