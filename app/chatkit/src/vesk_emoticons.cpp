/*
 * Translates emoticons between the forms a message can take. One part swaps emoji and short
 * bracketed codes such as [:)] using lookup tables built once from a single list. The other finds
 * picture tokens in a text and replaces each with an attachment character, a mapped word in
 * brackets or a fallback label. Where pictures and the mapping file come from is passed in as
 * VeskEmotionSources, with app() giving the usual places.
 */
#include "chatkit/vesk_emoticons.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>

#include "platform/app_folders.h"
#include "platform/bundle.h"
#include "platform/property_list.h"

namespace kx::app {

// The only place to add a pair. A code must begin with [ and end with ], or
// convertToSystemEmoticons() will not find it, and each emoji must be one code point. A repeated
// code or emoji would let the later pair replace the earlier in the lookup tables.
const QList<VeskEmoticonCode>& veskEmoticonCodes() {
    static const QList<VeskEmoticonCode> codes{
        {U'\U0001F60A', "[):]"},  {U'\U0001F603', "[:D]"},  {U'\U0001F609', "[;)]"},
        {U'\U0001F62E', "[:-o]"}, {U'\U0001F60B', "[:p]"},  {U'\U0001F60E', "[(H)]"},
        {U'\U0001F621', "[:@]"},  {U'\U0001F616', "[:s]"},  {U'\U0001F633', "[:$]"},
        {U'\U0001F61E', "[:(]"},  {U'\U0001F62D', "[:'(]"}, {U'\U0001F610', "[:|]"},
        {U'\U0001F607', "[(a)]"}, {U'\U0001F62C', "[8o|]"}, {U'\U0001F606', "[8-|]"},
        {U'\U0001F631', "[+o(]"}, {U'\U0001F385', "[<o)]"}, {U'\U0001F634', "[|-)]"},
        {U'\U0001F615', "[*-)]"}, {U'\U0001F637', "[:-#]"}, {U'\U0001F62F', "[:-*]"},
        {U'\U0001F60F', "[^o)]"}, {U'\U0001F611', "[8-)]"}, {U'\U0001F496', "[(|)]"},
        {U'\U0001F494', "[(u)]"}, {U'\U0001F319', "[(S)]"}, {U'\U0001F31F', "[(*)]"},
        {U'\U0001F31E', "[(#)]"}, {U'\U0001F308', "[(R)]"}, {U'\U0001F61A', "[(})]"},
        {U'\U0001F60D', "[({)]"}, {U'\U0001F48B', "[(k)]"}, {U'\U0001F339', "[(F)]"},
        {U'\U0001F342', "[(W)]"}, {U'\U0001F44D', "[(D)]"},
    };
    return codes;
}

namespace {

QString emojiText(char32_t emoji) {
    return QString::fromUcs4(&emoji, 1);
}

// The table both ways, made once: emoji to code, and code to emoji.
struct EmoticonTables {
    // Keyed by the whole code point, so a surrogate pair has to be joined before the lookup.
    QHash<char32_t, QString> codeOfEmoji;
    QHash<QString, QString> emojiOfCode;
    // Length in UTF-16 units with both brackets, such as 5 for [:-o]; it bounds the search for a
    // closing bracket.
    int longestCode = 0;
};

const EmoticonTables& emoticonTables() {
    static const EmoticonTables tables = [] {
        EmoticonTables t;
        for (const auto& pair : veskEmoticonCodes()) {
            const QString code = QLatin1String(pair.code);
            t.codeOfEmoji.insert(pair.emoji, code);
            t.emojiOfCode.insert(code, emojiText(pair.emoji));
            t.longestCode = std::max(t.longestCode, code.size());
        }
        return t;
    }();
    return tables;
}

}  // namespace

// Both directions go through the text once, so a long text of many emoticons costs as much as
// its length.
QString VeskConvertToCommonEmoticonsHelper::convertToCommonEmoticons(const QString& text) {
    const EmoticonTables& tables = emoticonTables();
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size();) {
        // A surrogate without its partner counts as one unit and is copied unchanged.
        const bool pair =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const char32_t point =
            pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        const int width = pair ? 2 : 1;
        const auto code = tables.codeOfEmoji.constFind(point);
        if (code != tables.codeOfEmoji.cend())
            result.append(*code);
        else
            result.append(QStringView(text).mid(i, width));
        // Steps over both halves of a pair, so the low half is not read again as a character of
        // its own.
        i += width;
    }
    return result;
}

QString VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(const QString& text) {
    if (text.isEmpty()) return QStringLiteral("");
    const EmoticonTables& tables = emoticonTables();
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size();) {
        if (text[i] == QLatin1Char('[')) {
            // Codes are short: the closing bracket is looked for only that far.
            const int limit = std::min(text.size(), i + tables.longestCode);
            bool replaced = false;
            for (int end = i + 1; end < limit; ++end) {
                if (text[end] != QLatin1Char(']')) continue;
                const auto emoji = tables.emojiOfCode.constFind(text.mid(i, end - i + 1));
                // A bracket that completes no known code does not end the search; a later one
                // within the limit may.
                if (emoji == tables.emojiOfCode.cend()) continue;
                result.append(*emoji);
                i = end + 1;
                replaced = true;
                break;
            }
            // Here i already stands after the code, so falling through would copy the next
            // character without checking it for a code, or read past the end of the text.
            if (replaced) continue;
        }
        // Only this one character is passed over, so a code can start right after a stray bracket:
        // [[:)] keeps its first [ and converts the rest.
        result.append(text[i]);
        ++i;
    }
    return result;
}

// A value that is not a string gives an empty text, where toString() alone would turn a number
// into digits.
QString VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(const QVariant& text) {
    if (text.userType() != QMetaType::QString) return QStringLiteral("");
    return convertToSystemEmoticons(text.toString());
}

// A square with the line height as its side, so the picture grows with the text while the offset
// of -3 stays fixed.
QRectF VKTextAttachment::attachmentBounds(double lineHeight) {
    return QRectF(0, -3, lineHeight, lineHeight);
}

VeskEmotionSources VeskEmotionSources::app() {
    // The documents folder by name: reading the mapping file must not make the folder.
    return {[](const QString& name) {
                return platform::Bundle::mainBundle().pathForResource(name, QStringLiteral("png"));
            },
            platform::appHomeFolder() + QStringLiteral("/Documents/EmotionTextMapList.plist")};
}

namespace {

// The mapping file's dictionary; empty when the file or its dictionary is absent.
QVariantMap readMapping(const VeskEmotionSources& sources) {
    if (sources.mappingFile.isEmpty()) return {};
    const auto list = platform::readPropertyListFile(sources.mappingFile);
    // A property list can have another type at its root, such as an array; that counts as no
    // mapping.
    if (!list || list->userType() != QMetaType::QVariantMap) return {};
    return list->toMap();
}

}  // namespace

QString VeskEmotionEscape::getEmojiTextByKey(const QString& token,
                                             const VeskEmotionSources& sources) {
    // Reads the file anew on each call, so changes to it show at once, but many lookups in a row
    // are costly.
    const QVariant value = readMapping(sources).value(token);
    return value.userType() == QMetaType::QString ? value.toString() : QString();
}

VeskAttributedText VeskEmotionEscape::attributtedStringFromText(const QString& text,
                                                                const VeskEmotionSources& sources) {
    // Matches a backslash, two colons, letters, digits and a closing bracket: \::a12] gives the
    // letters a and the digits 12. Letters match in either case, but only a lower-case a is looked
    // up as a picture below.
    static const QRegularExpression token(QStringLiteral("\\\\::([a-z]+)([0-9]+)]"),
                                          QRegularExpression::CaseInsensitiveOption);
    // One pass from the front: the text between tokens is copied once and every attachment's
    // position is the length written so far, so the work grows with the text, not with the
    // text times its tokens. The mapping file is read once, at the first token that needs it.
    VeskAttributedText result;
    result.text.reserve(text.size());
    std::optional<QVariantMap> mapping;
    // End of the last token handled; the text from here on has not been written yet.
    qsizetype copied = 0;
    for (auto it = token.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        result.text.append(QStringView(text).mid(copied, m.capturedStart() - copied));
        copied = m.capturedEnd();
        const QString letters = m.captured(1);
        const QString digits = m.captured(2);
        // The picture callback may be unset; then, as when it finds nothing, the token falls to
        // the mapping.
        const QString picture = letters == QLatin1String("a") && sources.picture
                                    ? sources.picture(letters + digits)
                                    : QString();
        if (!picture.isEmpty()) {
            // The position must be taken before the attachment character is appended, so that it
            // is that character's index: in hi\::a12] it is 2.
            result.attachments.append({digits, picture, int(result.text.size())});
            result.text.append(QChar(VeskAttributedText::kAttachmentCharacter));
            continue;
        }
        // The optional tells "not read yet" from "read and empty", so an absent file is tried once
        // per text and not at each token.
        if (!mapping) mapping = readMapping(sources);
        // The key is the whole token with its backslash and bracket, as it stands in the text.
        const QVariant mapped = mapping->value(m.captured(0));
        if (mapped.userType() == QMetaType::QString)
            result.text.append(QLatin1Char('[') + mapped.toString() + QLatin1Char(']'));
        else
            result.text.append(QStringLiteral("[表情]"));
    }
    // Copies what follows the last token, or the whole text when there was none.
    result.text.append(QStringView(text).mid(copied));
    return result;
}

VeskAttributedText VeskEmotionEscape::attStringFromTextForChatting(
    const QString& text, const VeskEmotionSources& sources) {
    auto result = attributtedStringFromText(text, sources);
    result.lineSpacing = 0;
    return result;
}

VeskAttributedText VeskEmotionEscape::attStringFromTextForInputView(
    const QString& text, const VeskEmotionSources& sources) {
    // Same conversion as for chatting; only the spacing and the font size differ.
    auto result = attributtedStringFromText(text, sources);
    result.lineSpacing = 1;
    result.fontPointSize = 16;
    return result;
}

// The reverse of the token pattern for pictures: imageName 12 gives \::a12]. The letter a is fixed
// because no other letters lead to an attachment.
QString VeskEmotionEscape::tokenForAttachment(const VKTextAttachment& attachment) {
    return QStringLiteral("\\::a%1]").arg(attachment.imageName);
}

}  // namespace kx::app
