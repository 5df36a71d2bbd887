#pragma once
// Emoticons in chat texts. The 35 emoji of the emotion keyboard travel as bracketed ASCII codes
// ("[:D]") that every client can show, and turn back into emoji when a message is shown; still
// pictures travel as escape tokens (a backslash, "::", letters, digits, "]") that become inline
// pictures of an attributed text.
#include <QList>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

namespace kx::app {

struct VeskEmoticonCode {
    char32_t emoji;
    const char* code;
};

// The 35 pairs, in the order of the emotion keyboard.
const QList<VeskEmoticonCode>& veskEmoticonCodes();

class VeskConvertToCommonEmoticonsHelper {
public:
    // Every emoji of the table replaced by its code.
    static QString convertToCommonEmoticons(const QString& text);
    // Every code of the table replaced by its emoji; "" for anything but a non-empty text.
    static QString convertToSystemEmoticons(const QVariant& text);
    static QString convertToSystemEmoticons(const QString& text);
};

// The inline picture of a token: it remembers the token's digits, so that the input bar can write
// the token again ("\::a<digits>]") when the text is sent.
struct VKTextAttachment {
    QString imageName;    // the token's digits
    QString picturePath;  // the picture shown
    int position = 0;     // the attachment's character in the attributed text

    // A square as high as the line, lowered by 3 points: (0, -3, height, height).
    static QRectF attachmentBounds(double lineHeight);
    bool operator==(const VKTextAttachment&) const = default;
};

// A text with inline pictures: each attachment stands on one U+FFFC character of `text`.
struct VeskAttributedText {
    static constexpr char16_t kAttachmentCharacter = 0xFFFC;

    QString text;
    QList<VKTextAttachment> attachments;  // in text order
    std::optional<double> lineSpacing;    // the paragraph style over the whole text
    std::optional<double> fontPointSize;  // the system font at this size over the whole text
};

// Where the escape tokens find their pictures and texts.
struct VeskEmotionSources {
    // The path of the app's picture by name ("a12"); null when there is none.
    std::function<QString(const QString& name)> picture;
    // The property list of display texts by whole token; absent means none.
    QString mappingFile;

    // The app's bundle ("<name>.png") and "EmotionTextMapList.plist" of the documents folder.
    static VeskEmotionSources app();
};

class VeskEmotionEscape {
public:
    // Tokens replaced: family "a" with a picture by an attachment, anything else by "[<text>]"
    // from the mapping file, else "[表情]".
    static VeskAttributedText attributtedStringFromText(
        const QString& text, const VeskEmotionSources& sources = VeskEmotionSources::app());
    // The same with line spacing 0 (message rows).
    static VeskAttributedText attStringFromTextForChatting(
        const QString& text, const VeskEmotionSources& sources = VeskEmotionSources::app());
    // The same with line spacing 1 and the system font at 16 points (the input bar).
    static VeskAttributedText attStringFromTextForInputView(
        const QString& text, const VeskEmotionSources& sources = VeskEmotionSources::app());
    // The text stored under the whole token in the mapping file; null when the file or the key
    // is absent.
    static QString getEmojiTextByKey(const QString& token,
                                     const VeskEmotionSources& sources = VeskEmotionSources::app());
    // The token the input bar writes for an attachment: "\::a<imageName>]".
    static QString tokenForAttachment(const VKTextAttachment& attachment);
};

}  // namespace kx::app
