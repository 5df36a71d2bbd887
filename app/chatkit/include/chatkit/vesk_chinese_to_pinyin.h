#pragma once
// Sorting and index keys of names: each simplified Chinese character (GB2312) becomes its pinyin
// syllable in upper case, Latin letters are upper-cased ("张三abc" gives "ZHANGSANABC"); and the
// index letter of a name's first character ("A" to "Z", or "#").
#include <QString>

namespace kx::app {

class VeskChineseToPinyin {
public:
    // Null for a null or empty text. The text is read in GB18030: ASCII stays (bytes above 0x5F
    // lowered by 0x20), each two-byte GB2312 character gives its syllable, anything else is
    // dropped byte by byte.
    static QString pinyinFromChineseString(const QString& text);
    // The first character's letter: a Latin letter in upper case, the first letter of the reading
    // of U+4E00..U+9FA5 (the app's first-letter table), "#" for anything else.
    static char sortSectionTitle(const QString& text);
    // The syllable of a GB2312 zone-position code (zone x 100 + position); empty for none.
    static const char* syllableForCode(int code);
};

}  // namespace kx::app
