#include "chatkit/vesk_emoticons.h"

#include <QRegularExpression>

#include "platform/app_folders.h"
#include "platform/bundle.h"
#include "platform/property_list.h"

namespace kx::app {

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

}  // namespace

QString VeskConvertToCommonEmoticonsHelper::convertToCommonEmoticons(const QString& text) {
    QString result = text;
    for (const auto& pair : veskEmoticonCodes())
        result.replace(emojiText(pair.emoji), QLatin1String(pair.code), Qt::CaseSensitive);
    return result;
}

QString VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(const QString& text) {
    if (text.isEmpty()) return QStringLiteral("");
    QString result = text;
    for (const auto& pair : veskEmoticonCodes())
        result.replace(QLatin1String(pair.code), emojiText(pair.emoji), Qt::CaseSensitive);
    return result;
}

QString VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(const QVariant& text) {
    if (text.userType() != QMetaType::QString) return QStringLiteral("");
    return convertToSystemEmoticons(text.toString());
}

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

QString VeskEmotionEscape::getEmojiTextByKey(const QString& token,
                                             const VeskEmotionSources& sources) {
    if (sources.mappingFile.isEmpty()) return {};
    const auto list = platform::readPropertyListFile(sources.mappingFile);
    if (!list || list->userType() != QMetaType::QVariantMap) return {};
    const QVariant value = list->toMap().value(token);
    return value.userType() == QMetaType::QString ? value.toString() : QString();
}

VeskAttributedText VeskEmotionEscape::attributtedStringFromText(const QString& text,
                                                                const VeskEmotionSources& sources) {
    static const QRegularExpression token(QStringLiteral("\\\\::([a-z]+)([0-9]+)]"),
                                          QRegularExpression::CaseInsensitiveOption);
    struct Match {
        qsizetype start, length;
        QString letters, digits;
    };
    QList<Match> matches;
    for (auto it = token.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        matches.append({m.capturedStart(), m.capturedLength(), m.captured(1), m.captured(2)});
    }

    // Replaced from the last match to the first, so that earlier positions stay valid.
    VeskAttributedText result{text, {}, {}, {}};
    QList<VKTextAttachment> attachments;
    for (auto m = matches.crbegin(); m != matches.crend(); ++m) {
        const QString picture = m->letters == QLatin1String("a") && sources.picture
                                    ? sources.picture(m->letters + m->digits)
                                    : QString();
        if (!picture.isEmpty()) {
            result.text.replace(m->start, m->length,
                                QChar(VeskAttributedText::kAttachmentCharacter));
            // Attachments after this one move back by the token's length less one.
            for (auto& later : attachments) later.position -= int(m->length - 1);
            attachments.prepend({m->digits, picture, int(m->start)});
            continue;
        }
        const QString whole = text.mid(m->start, m->length);
        const QString mapped = getEmojiTextByKey(whole, sources);
        const QString shown =
            mapped.isNull() ? QStringLiteral("[表情]") : QStringLiteral("[%1]").arg(mapped);
        result.text.replace(m->start, m->length, shown);
        for (auto& later : attachments) later.position += int(shown.size() - m->length);
    }
    result.attachments = attachments;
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
    auto result = attributtedStringFromText(text, sources);
    result.lineSpacing = 1;
    result.fontPointSize = 16;
    return result;
}

QString VeskEmotionEscape::tokenForAttachment(const VKTextAttachment& attachment) {
    return QStringLiteral("\\::a%1]").arg(attachment.imageName);
}

}  // namespace kx::app
