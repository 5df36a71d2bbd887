#include "platform/file_name_text.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QVector>
#include <algorithm>
#include <vector>

#include "blank_folding.h"
#include "platform/shown_text.h"
#include "platform/text_layout.h"

namespace platform {
namespace {

constexpr char16_t kFileNameDirection = u'\u200E';
const QString kFileNameCut = QStringLiteral("…");

// `text` within an isolate of its own (it holds no mark of its own any more).
QString isolatedPart(const QString& text) {
    return QChar(kFirstStrongIsolate) + text + QChar(kPopDirectionalIsolate);
}

// The name's characters that show, each run of blanks one space, no blank at either end.
QString fileNameShown(const QString& name) {
    const QVector<uint> points = name.toUcs4();
    QString out;
    out.reserve(name.size());
    bool blank = false;
    for (const uint point : points) {
        const char32_t c = point;
        if (QChar::isSpace(c) || QChar::category(c) == QChar::Separator_Space ||
            QChar::category(c) == QChar::Separator_Line ||
            QChar::category(c) == QChar::Separator_Paragraph) {
            blank = !out.isEmpty();
            continue;
        }
        // Controls, formats (every direction mark among them), fillers; a lone surrogate.
        if (drawsNothing(c) || QChar::isSurrogate(c) || c == 0xFFFD) continue;
        text_detail::appendAfterBlanks(out, blank, c);
    }
    return out;
}

// The end of each leading part of `text` that ends before a whole character, shortest first.
std::vector<int> fileNameCharacterEnds(const QString& text) {
    std::vector<int> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0) ends.push_back(finder.position());
    return ends;
}

QString fileNameComposed(const QString& base, bool cut, const QString& extension) {
    QString out = QString(QChar(kFileNameDirection));
    if (!base.isEmpty()) out += isolatedPart(base);
    if (cut) out += kFileNameCut;
    if (!extension.isEmpty()) out += QLatin1Char('.') + isolatedPart(extension);
    return out;
}

}  // namespace

FileNameParts fileNameParts(const QString& name) {
    // Only the name's start and its end can show: a name of megabytes is not walked whole.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension =
        dot >= 0 ? fileNameShown(name.mid(dot + 1, 4 * kMostFileExtensionCharacters)) : QString();
    const bool hasExtension =
        dot >= 0 && dot + 1 + 4 * kMostFileExtensionCharacters >= name.size() &&
        !extension.isEmpty() && extension.size() <= kMostFileExtensionCharacters &&
        std::all_of(extension.begin(), extension.end(),
                    [](QChar c) { return c.isLetterOrNumber(); });
    // The base's start, with room for what is left out of it before the characters that show
    // run out.
    const int baseEnd = hasExtension ? dot : int(name.size());
    const int looked = std::min(baseEnd, 4 * kMostShownFileNameCharacters);
    const TextPart lead = leadingPart(name.left(looked), looked, looked + 1);
    FileNameParts parts;
    parts.base = fileNameShown(lead.text);
    parts.extension = hasExtension ? extension : QString();
    parts.cut = lead.cut || baseEnd > looked;
    const int room = kMostShownFileNameCharacters - int(parts.extension.size()) - 1;
    if (parts.base.size() > room) {
        parts.base = leadingPart(parts.base, std::max(room, 1), 1).text;
        parts.cut = true;
    }
    // A name that is only an extension (".profile") is a base.
    if (parts.base.isEmpty() && !parts.extension.isEmpty() && !parts.cut) {
        parts.base = QLatin1Char('.') + parts.extension;
        parts.extension.clear();
    }
    return parts;
}

QString boundedFileName(const QString& name, int most) {
    if (name.size() <= most) return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const bool extension = dot > 0 && name.size() - dot <= kMostFileExtensionCharacters + 1;
    const QString end = extension ? name.mid(dot) : QString();
    const int room = std::max(0, most - int(end.size()) - 1);
    return leadingPart(name, room, room + 1).text + kFileNameCut + end;
}

QString shownFileName(const QString& name) {
    const FileNameParts parts = fileNameParts(name);
    if (parts.base.isEmpty() && parts.extension.isEmpty())
        return QString::fromUtf8(kUnnamedFileText);
    return fileNameComposed(parts.base, parts.cut, parts.extension);
}

QString elidedFileName(const QFontMetricsF& metrics, const QString& name, qreal width) {
    const QString whole = shownFileName(name);
    if (metrics.horizontalAdvance(whole) <= width) return whole;
    FileNameParts parts = fileNameParts(name);
    // An extension that takes more than half the line is cut with the rest.
    if (!parts.extension.isEmpty() &&
        metrics.horizontalAdvance(fileNameComposed(QString(), true, parts.extension)) > width / 2) {
        parts.base += QLatin1Char('.') + parts.extension;
        parts.extension.clear();
    }
    const auto fits = [&](int end) {
        return metrics.horizontalAdvance(
                   fileNameComposed(parts.base.left(end), true, parts.extension)) <= width;
    };
    // The longest leading part of whole characters that fits, found in a few measurements.
    const std::vector<int> ends = fileNameCharacterEnds(parts.base);
    std::size_t low = 0, high = ends.size();  // the first `low` ends fit; none from `high` on
    while (low < high) {
        const std::size_t mid = (low + high + 1) / 2;
        if (fits(ends[mid - 1]))
            low = mid;
        else
            high = mid - 1;
    }
    return fileNameComposed(parts.base.left(low > 0 ? ends[low - 1] : 0), true, parts.extension);
}

}  // namespace platform
