/*
 * Writes a resumption record as four lines of text and reads it back, and takes an element's name
 * from raw XML. Writing checks nothing: a record with an empty name, or a line break in one, is
 * refused only when read.
 */
#include "im/resumption_record.h"

#include <QStringList>

namespace kx::app::im {
namespace {
// Longer than any resource or stream name a server gives (the service keeps none longer).
constexpr int kMaxName = 256;
}  // namespace

QString ResumptionRecord::toText() const {
    return resource + QLatin1Char('\n') + streamId + QLatin1Char('\n') + QString::number(handled) +
           QLatin1Char('\n') + QLatin1Char(available ? '1' : '0');
}

std::optional<ResumptionRecord> ResumptionRecord::fromText(const QString& text) {
    // Names of 256 characters give at most 526 in all, so 768 refuses none that toText wrote from
    // valid names.
    if (text.size() > 3 * kMaxName) return std::nullopt;
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() != 4) return std::nullopt;
    ResumptionRecord r;
    r.resource = lines[0];
    r.streamId = lines[1];
    bool ok = false;
    const qulonglong handled = lines[2].toULongLong(&ok);
    // Checked before narrowing: 4294967296 would otherwise become 0.
    if (!ok || handled > 0xffffffffULL || r.resource.isEmpty() || r.streamId.isEmpty() ||
        r.resource.size() > kMaxName || r.streamId.size() > kMaxName ||
        (lines[3] != QLatin1String("1") && lines[3] != QLatin1String("0")))
        return std::nullopt;
    r.handled = quint32(handled);
    r.available = lines[3] == QLatin1String("1");
    return r;
}

QByteArray streamElementName(const QByteArray& xml) {
    if (!xml.startsWith('<')) return {};
    int end = 1;
    while (end < xml.size() && xml[end] != ' ' && xml[end] != '>' && xml[end] != '/' &&
           xml[end] != '\t' && xml[end] != '\r' && xml[end] != '\n')
        ++end;
    const QByteArray name = xml.mid(1, end - 1);
    // Without a colon the index is -1, so the whole name is kept.
    return name.mid(name.lastIndexOf(':') + 1);
}

}  // namespace kx::app::im
