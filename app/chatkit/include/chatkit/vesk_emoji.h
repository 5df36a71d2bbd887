#pragma once
// The emoji of the emotion keyboard and its emotion sets. `VeskEmojiEmoticons::allEmoticons` are
// the 35 emoji in the keyboard's order (the order of the emoticon text codes); the named emoji
// cover the faces and gestures from U+1F600 to U+1F64F.
#include <QString>
#include <QStringList>

namespace kx::app {

class VeskEmoji {
public:
    // One character from its code point (the 4-byte UTF-8 form keeps bits 0 to 17 only, so code
    // points from U+10000 to U+3FFFF come out right).
    static QString emojiWithCode(quint32 code);
    // A new list of the keyboard's emoji.
    static QStringList allEmoji();
};

class VeskEmojiEmoticons {
public:
    // The keyboard's 35 emoji, in its order.
    static QStringList allEmoticons();
    // One fixed emoji by name ("grinningFace", "personWithFoldedHands"); null for an unknown name.
    static QString named(const QString& name);
    // Every name, in code-point order.
    static QStringList names();
};

// One emotion set of the keyboard: emoji characters (type 0), still pictures (1) or animated
// pictures (2), shown `emotionRow` by `emotionCol` per page.
class VeskEmotionManager {
public:
    enum Type : quint64 { emoji = 0, stillPicture = 1, animatedPicture = 2 };

    VeskEmotionManager() = default;
    VeskEmotionManager(quint64 type, qint64 row, qint64 col, QStringList emotions)
        : emotions(std::move(emotions)), emotionRow(row), emotionCol(col), emotionType(type) {}

    QString emotionName;
    QStringList emotions;
    qint64 emotionRow = 0;
    qint64 emotionCol = 0;
    quint64 emotionType = emoji;
};

}  // namespace kx::app
