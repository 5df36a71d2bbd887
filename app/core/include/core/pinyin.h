#pragma once
// The pinyin key of a name, by which stores fall into alphabetical sections: a name of ASCII
// characters only is its own key; any other name's key is the first letter of the Mandarin
// reading of its first character.
#include <QChar>
#include <QString>

namespace kx::app {

class KXPinyin {
public:
    // The name unchanged when every character is ASCII (the empty name included); otherwise the
    // one-character text pinyin_first_letter of its first UTF-16 code unit.
    QString convertHanziToEnString(const QString& name) const;
    // The first code unit of convertHanziToEnString(name), without making the text; a null
    // QChar for the empty name.
    QChar firstUnitOfKey(const QString& name) const;
};

// For U+4E00..U+9FA5 the lower-case first letter of the character's reading; for any other code
// unit its low 8 bits taken as a character (so ASCII comes back unchanged).
QChar pinyin_first_letter(char16_t unit);

}  // namespace kx::app
