/*
 * Converts Chinese text to pinyin by encoding it as GB18030 and turning each two-byte character
 * into a decimal code that indexes syllable tables. The code picks one of two searches: code
 * ranges for the first level, exact codes for the rest. Section titles skip these tables and take
 * a letter from the first UTF-16 unit alone.
 */
#include "chatkit/vesk_chinese_to_pinyin.h"

#include <QTextCodec>
#include <algorithm>
#include <iterator>

#include "core/pinyin.h"

namespace kx::app {

namespace {

struct SyllableRange {
    int first;
    int last;
    int syllable;
};
struct SyllableEntry {
    int code;
    int syllable;
};

#include "pinyin_syllables.inc"

}  // namespace

const char* VeskChineseToPinyin::syllableForCode(int code) {
    if (code >= 1601 && code <= 5589) {
        // The first level is ordered by reading: ranges of consecutive codes.
        const auto* range =
            std::upper_bound(std::begin(kFirstLevel), std::end(kFirstLevel), code,
                             [](int c, const SyllableRange& r) { return c < r.first; });
        // The range before the found one is the only one that can hold the code; its end is still
        // checked because codes may fall between ranges.
        if (range != std::begin(kFirstLevel) && code <= std::prev(range)->last)
            return kSyllables[std::prev(range)->syllable];
        return "";
    }
    const auto* entry = std::lower_bound(std::begin(kSecondLevel), std::end(kSecondLevel), code,
                                         [](const SyllableEntry& e, int c) { return e.code < c; });
    // lower_bound may stop at a larger code, so only an equal one counts.
    if (entry != std::end(kSecondLevel) && entry->code == code) return kSyllables[entry->syllable];
    return "";
}

QString VeskChineseToPinyin::pinyinFromChineseString(const QString& text) {
    if (text.isEmpty()) return {};
    QTextCodec* codec = QTextCodec::codecForName("GB18030");
    if (!codec) return {};
    const QByteArray bytes = codec->fromUnicode(text);
    QByteArray result;
    const int n = bytes.size();
    for (int i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            result.append(char(b > 0x5F ? b - 0x20 : b));
            continue;
        }
        if (b >= 0xA1 && i + 1 < n && static_cast<unsigned char>(bytes[i + 1]) >= 0xA1) {
            // Row times 100 plus column, each byte less 160: bytes B0 A1 give 17600 + 161 - 16160
            // = 1601, the first code of the first level.
            const int code = b * 100 + static_cast<unsigned char>(bytes[i + 1]) - 16160;
            result.append(syllableForCode(code));
            ++i;
        }
        // Any other byte of 0x80 or more is dropped alone.
    }
    return QString::fromLatin1(result);
}

char VeskChineseToPinyin::sortSectionTitle(const QString& text) {
    if (text.isEmpty()) return '#';
    const char16_t c = text.at(0).unicode();
    char letter;
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
        letter = char(c);
    else if (c >= 0x4E00 && c <= 0x9FA5)
        letter = pinyin_first_letter(c).toLatin1();
    else
        return '#';
    // Folds lower case to upper: 'b' is 0x62 and becomes 0x42, 'B'.
    return letter > 0x5F ? char(letter - 0x20) : letter;
}

}  // namespace kx::app
