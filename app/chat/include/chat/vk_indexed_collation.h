#pragma once
// The alphabetical sections of the chat's pickers, standing in for the phone's localized indexed
// collation: the titles "A" to "Z" and "#", then "0" to "9" (never given to a text). A text falls
// under the upper-cased first letter of its first character, a Chinese character under the first
// letter of its reading, anything else under "#"; an empty text under none.
#include <QString>
#include <QStringList>

namespace kx::app {

class VKIndexedCollation {
public:
    static const QStringList& sectionTitles();
    // The index of the text's title in `sectionTitles()`, or -1 for an empty text.
    static int sectionForString(const QString& text);
    static QString sectionTitleForString(const QString& text);
};

}  // namespace kx::app
