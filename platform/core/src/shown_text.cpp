#include "platform/shown_text.h"

#include <QChar>
#include <QVector>

#include "blank_folding.h"

namespace platform {

namespace {

bool isIsolateInitiator(char16_t c) {
    return c == u'\u2066' || c == u'\u2067' || c == u'\u2068';
}

// Where the bidirectional algorithm starts a new paragraph: every mark open ends there.
bool isParagraphBreak(char16_t c) {
    return c == u'\n' || c == u'\r' || c == u'\u001c' || c == u'\u001d' || c == u'\u001e' ||
           c == u'\u0085' || c == u'\u2029';
}

void closeIsolates(QString& out, int open) {
    for (int i = 0; i < open; ++i) out += QChar(kPopDirectionalIsolate);
}

}  // namespace

QString isolatedText(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QChar(kFirstStrongIsolate);
    // Isolates the text opened itself and has not closed yet.
    int open = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (isIsolateInitiator(c)) {
            ++open;
        } else if (c == kPopDirectionalIsolate) {
            // A pop with nothing of the text's own open would close the app's isolate.
            if (open == 0) continue;
            --open;
        } else if (isParagraphBreak(c)) {
            closeIsolates(out, open + 1);
            out += ch;
            out += QChar(kFirstStrongIsolate);
            open = 0;
            continue;
        }
        out += ch;
    }
    closeIsolates(out, open + 1);
    return out;
}

bool drawsNothing(char32_t c) {
    switch (c) {
        case 0x034F:  // combining grapheme joiner
        case 0x115F:  // Hangul choseong filler
        case 0x1160:  // Hangul jungseong filler
        case 0x17B4:  // Khmer inherent vowels
        case 0x17B5:
        case 0x180E:  // Mongolian vowel separator
        case 0x2800:  // braille blank
        case 0x3164:  // Hangul filler
        case 0xFFA0:  // halfwidth Hangul filler
            return true;
        default:
            break;
    }
    if (QChar::isSpace(c)) return true;
    switch (QChar::category(c)) {
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Other_Control:
        case QChar::Other_Format:
            return true;
        default:
            return false;
    }
}

QString shownName(const QString& name) {
    const QVector<uint> points = name.toUcs4();
    int first = 0, end = int(points.size());
    while (first < end && drawsNothing(points[first])) ++first;
    while (end > first && drawsNothing(points[end - 1])) --end;
    QString out;
    out.reserve(end - first);
    bool blank = false;
    for (int i = first; i < end; ++i) {
        const char32_t c = points[i];
        if (QChar::isSpace(c) || QChar::category(c) == QChar::Separator_Space) {
            blank = true;
            continue;
        }
        text_detail::appendAfterBlanks(out, blank, c);
    }
    return out;
}

}  // namespace platform
