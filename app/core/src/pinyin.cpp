/*
 * Maps a name's first character to a letter through a table indexed by code point, if the name
 * holds any non-ASCII character.
 */
#include "core/pinyin.h"

namespace kx::app {

namespace {

constexpr char16_t firstHan = 0x4E00;
constexpr char16_t lastHan = 0x9FA5;

// One letter per code point firstHan..lastHan, then a terminating zero byte.
constexpr char letters[] =
#include "pinyin_table.inc"
    ;
// 20902 letters and the closing zero make 20903 bytes.
static_assert(sizeof(letters) == lastHan - firstHan + 2, "one letter per code point");

}  // namespace

QChar pinyin_first_letter(char16_t unit) {
    if (unit >= firstHan && unit <= lastHan) return QLatin1Char(letters[unit - firstHan]);
    return QChar(char16_t(unit & 0xFF));
}

QString KXPinyin::convertHanziToEnString(const QString& name) const {
    // One character beyond ASCII anywhere reduces the name to its first character's letter: "Tom李"
    // gives "T".
    for (const QChar c : name)
        if (c.unicode() > 0x7F) return QString(pinyin_first_letter(name.at(0).unicode()));
    return name;
}

QChar KXPinyin::firstUnitOfKey(const QString& name) const {
    if (name.isEmpty()) return {};
    for (const QChar c : name)
        if (c.unicode() > 0x7F) return pinyin_first_letter(name.at(0).unicode());
    return name.at(0);
}

}  // namespace kx::app
