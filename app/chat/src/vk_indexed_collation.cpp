/*
 * Sorts texts into index sections by their first character, using pinyin initials for Chinese; the
 * section number is a position in the fixed title list.
 */
#include "chat/vk_indexed_collation.h"

#include "core/pinyin.h"

namespace kx::app {

const QStringList& VKIndexedCollation::sectionTitles() {
    static const QStringList titles = [] {
        QStringList out;
        for (char c = 'A'; c <= 'Z'; ++c) out << QString(QChar(c));
        out << QStringLiteral("#");
        for (char c = '0'; c <= '9'; ++c) out << QString(QChar(c));
        return out;
    }();
    return titles;
}

int VKIndexedCollation::sectionForString(const QString& text) {
    if (text.isEmpty()) return -1;
    const char16_t unit = text.at(0).unicode();
    QChar letter(unit);
    // Characters in this CJK range are filed under their pinyin initial; others are judged as they
    // are.
    if (unit >= 0x4E00 && unit <= 0x9FA5) letter = pinyin_first_letter(unit);
    const char16_t upper = letter.toUpper().unicode();
    if (upper >= u'A' && upper <= u'Z') return int(upper - u'A');
    // The 26 letters take 0 to 25, so "#" sits at 26.
    return 26;  // "#"
}

QString VKIndexedCollation::sectionTitleForString(const QString& text) {
    const int section = sectionForString(text);
    return section < 0 ? QString() : sectionTitles().at(section);
}

}  // namespace kx::app
