// Emoticon codes both ways, and escape tokens to attributed text with inline pictures.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "chatkit/vesk_emoticons.h"
#include "platform/property_list.h"

namespace kx::app {
namespace {

// A code point above U+FFFF, such as 0x1F603, becomes two UTF-16 units here, which a single QChar
// could not hold.
QString emoji(char32_t c) {
    return QString::fromUcs4(&c, 1);
}

TEST(EmoticonCodes, CodeTurnsIntoEmojiAndBack) {
    const QString sent = QStringLiteral("hello [:D] world");
    const QString shown = VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(sent);
    EXPECT_EQ(shown, QStringLiteral("hello ") + emoji(0x1F603) + QStringLiteral(" world"));
    EXPECT_EQ(VeskConvertToCommonEmoticonsHelper::convertToCommonEmoticons(shown), sent);
}

// All codes are joined into one text, converted, and converted back. The last comparison also
// needs the emoji to be distinct: if two codes shared one, the way back could restore only one of
// them and the texts would differ.
TEST(EmoticonCodes, EveryPairOfTheTableRoundTrips) {
    // The emotion keyboard tests expect the same 35 emoji, so a change to the table's size has to
    // be carried over there too.
    ASSERT_EQ(veskEmoticonCodes().size(), 35);
    QString all;
    // The space keeps neighbouring codes apart and has to survive both conversions, since the
    // result is compared with this very string.
    for (const auto& pair : veskEmoticonCodes()) all += QLatin1String(pair.code) + QLatin1Char(' ');
    const QString shown = VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(all);
    for (const auto& pair : veskEmoticonCodes()) {
        EXPECT_TRUE(shown.contains(emoji(pair.emoji))) << pair.code;
        EXPECT_FALSE(shown.contains(QLatin1String(pair.code))) << pair.code;
    }
    EXPECT_EQ(VeskConvertToCommonEmoticonsHelper::convertToCommonEmoticons(shown), all);
}

TEST(EmoticonCodes, NearCodesAndPlainTextStayAsTheyAre) {
    // A lower-case d is no code.
    EXPECT_EQ(VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(QStringLiteral("[:d]")),
              QStringLiteral("[:d]"));
    // One more pair of brackets stays around the emoji.
    EXPECT_EQ(
        VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(QStringLiteral("[[:D]]")),
        QStringLiteral("[") + emoji(0x1F603) + QStringLiteral("]"));
    // This has brackets without a code and a code without its brackets; neither half is enough for
    // a match in either direction.
    const QString plain = QStringLiteral("no code here: [x] :D");
    EXPECT_EQ(VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(plain), plain);
    EXPECT_EQ(VeskConvertToCommonEmoticonsHelper::convertToCommonEmoticons(plain), plain);
}

TEST(EmoticonCodes, AnythingButATextShowsEmpty) {
    EXPECT_EQ(VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(QVariant()),
              QStringLiteral(""));
    // A QVariant holding 42 could be turned into the text "42", so the stored type has to be
    // checked, not merely whether it converts to a string.
    EXPECT_EQ(VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(QVariant(42)),
              QStringLiteral(""));
    // A null QString goes in and an empty but non-null one must come out. QString's == treats null
    // and empty as equal, so the comparisons above cannot tell them apart and isNull is checked
    // separately.
    const QString empty = VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(QString());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());
}

// A long text made of nothing but emoticons (256 KB) converts whole, each code in its place, and
// back again. Done one code at a time over the whole text this took seconds per row.
TEST(EmoticonCodes, LongTextOfCodesConvertsEveryCodeAndRoundTrips) {
    const auto& codes = veskEmoticonCodes();
    QString sent;
    QString expected;
    // size() counts UTF-16 units of two bytes, so 128 * 1024 units make the 256 KB. The last step
    // may run slightly past that.
    for (int i = 0; sent.size() < 128 * 1024; ++i) {
        const auto& pair = codes[i % codes.size()];
        sent += QLatin1String(pair.code);
        expected += QString::fromUcs4(&pair.emoji, 1);
        // The lone bracket stands directly before the next code, giving a sequence like "[[:D]".
        // After the first bracket fails to start a code, the scan has to try again at the second
        // one instead of skipping it.
        if (i % 7 == 0) {
            sent += QLatin1Char('[');  // a lone bracket stays
            expected += QLatin1Char('[');
        }
    }
    const QString shown = VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(sent);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(VeskConvertToCommonEmoticonsHelper::convertToCommonEmoticons(shown), sent);
}

// Supplies the two lookups that token conversion depends on: a picture path by name, and a
// property list that maps whole tokens to texts. The list lives in a temporary directory owned by
// the fixture, so the returned sources are usable only while the test runs.
class EscapeTokens : public ::testing::Test {
protected:
    VeskEmotionSources sources(bool withMapping) {
        VeskEmotionSources s;
        s.picture = [](const QString& name) {
            // The only known picture is a12; any other name gives a null string, meaning there is
            // no picture. Nothing creates the file itself, so these tests depend on the returned
            // path alone.
            return name == QLatin1String("a12") ? QStringLiteral("/pictures/a12.png") : QString();
        };
        if (withMapping) {
            s.mappingFile = dir.filePath(QStringLiteral("EmotionTextMapList.plist"));
            // The key is the whole token with backslash and closing bracket, while the value has
            // no brackets. The doubled backslash is a single one in the string.
            QVariantMap map{{QStringLiteral("\\::b7]"), QStringLiteral("微笑")}};
            // EXPECT is used because gtest's ASSERT macros return without a value and would not
            // compile in a function that returns the sources.
            EXPECT_TRUE(platform::writePropertyListFile(map, s.mappingFile));
        } else {
            // Nothing writes this file, so the conversion has to cope with a mapping that cannot
            // be read.
            s.mappingFile = dir.filePath(QStringLiteral("absent.plist"));
        }
        return s;
    }
    QTemporaryDir dir;
};

TEST_F(EscapeTokens, PictureTokenBecomesOneAttachmentThatWritesTheSameToken) {
    const auto text = VeskEmotionEscape::attributtedStringFromText(
        QStringLiteral("hi \\::a12] there"), sources(false));
    EXPECT_EQ(text.text, QStringLiteral("hi ") + QChar(0xFFFC) + QStringLiteral(" there"));
    ASSERT_EQ(text.attachments.size(), 1);
    // The attachment keeps the name without the family letter. Writing the token back has to add
    // the "a" again, as the check below shows.
    EXPECT_EQ(text.attachments[0].imageName, QStringLiteral("12"));
    // "hi " fills positions 0 to 2, and the whole token shrinks to the single character U+FFFC at
    // position 3.
    EXPECT_EQ(text.attachments[0].position, 3);
    EXPECT_EQ(VeskEmotionEscape::tokenForAttachment(text.attachments[0]),
              QStringLiteral("\\::a12]"));
    // The picture is a square as high as the given line height, shifted by -3 vertically.
    EXPECT_EQ(VKTextAttachment::attachmentBounds(20), QRectF(0, -3, 20, 20));
}

TEST_F(EscapeTokens, OtherFamiliesAndMissingPicturesShowAsText) {
    const auto s = sources(false);
    // The letter's case matters: A12 does not find the picture a12, and without a mapping the
    // general 表情 text stands in.
    EXPECT_EQ(VeskEmotionEscape::attributtedStringFromText(QStringLiteral("\\::A12]"), s).text,
              QStringLiteral("[表情]"));
    EXPECT_EQ(VeskEmotionEscape::attributtedStringFromText(QStringLiteral("\\::b7]"), s).text,
              QStringLiteral("[表情]"));
    // The family is the right one here but the lookup has no such picture, which ends in the same
    // fallback text.
    EXPECT_EQ(VeskEmotionEscape::attributtedStringFromText(QStringLiteral("\\::a99]"), s).text,
              QStringLiteral("[表情]"));
    EXPECT_EQ(
        VeskEmotionEscape::attributtedStringFromText(QStringLiteral("\\::b7]"), sources(true)).text,
        QStringLiteral("[微笑]"));
}

TEST_F(EscapeTokens, TwoTokensAreReplacedAndTheTextBetweenStays) {
    const auto text = VeskEmotionEscape::attStringFromTextForChatting(
        QStringLiteral("\\::b1] and \\::a12] and \\::a12]!"), sources(false));
    // Attachment positions count in the resulting text. "\::b1]" shrinks from 6 characters to 4,
    // so the first picture stands at 9, not at its place 11 in the source, and the second at 15.
    EXPECT_EQ(text.text, QStringLiteral("[表情] and ") + QChar(0xFFFC) + QStringLiteral(" and ") +
                             QChar(0xFFFC) + QStringLiteral("!"));
    ASSERT_EQ(text.attachments.size(), 2);
    EXPECT_EQ(text.text.at(text.attachments[0].position), QChar(0xFFFC));
    EXPECT_EQ(text.text.at(text.attachments[1].position), QChar(0xFFFC));
    EXPECT_EQ(text.lineSpacing, 0.0);
    const auto input =
        VeskEmotionEscape::attStringFromTextForInputView(QStringLiteral("x"), sources(false));
    // The input view gets its own line spacing and font size, while the chat text above keeps a
    // spacing of 0.
    EXPECT_EQ(input.lineSpacing, 1.0);
    EXPECT_EQ(input.fontPointSize, 16.0);
}

// Many tokens of both kinds: every attachment stands on its character and the mapped texts sit
// between them in order.
TEST_F(EscapeTokens, ManyTokensKeepTheirPlacesAndTexts) {
    QString text;
    QString expected;
    // Odd steps add a picture token and even steps a mapped one, so 5000 steps give 2500
    // attachments. Each pair shortens the text by 8 characters (6 to 4 and 7 to 1), and a wrong
    // offset would therefore grow along the text.
    for (int i = 0; i < 5000; ++i) {
        text += i % 2 ? QStringLiteral("\\::a12]") : QStringLiteral("x\\::b7]y");
        expected += i % 2 ? QString(QChar(0xFFFC)) : QStringLiteral("x[微笑]y");
    }
    const auto shown = VeskEmotionEscape::attributtedStringFromText(text, sources(true));
    EXPECT_EQ(shown.text, expected);
    ASSERT_EQ(shown.attachments.size(), 2500);
    for (const auto& a : shown.attachments) {
        // ASSERT stops at the first misplaced attachment, as one wrong offset would probably
        // repeat for thousands of others.
        ASSERT_EQ(shown.text.at(a.position), QChar(0xFFFC));
        EXPECT_EQ(a.imageName, QStringLiteral("12"));
    }
}

TEST_F(EscapeTokens, MappingTextByWholeToken) {
    const auto s = sources(true);
    EXPECT_EQ(VeskEmotionEscape::getEmojiTextByKey(QStringLiteral("\\::b7]"), s),
              QStringLiteral("微笑"));
    // An unknown token and an unreadable mapping both give a null string, which callers can tell
    // apart from a mapped text.
    EXPECT_TRUE(VeskEmotionEscape::getEmojiTextByKey(QStringLiteral("\\::b8]"), s).isNull());
    EXPECT_TRUE(
        VeskEmotionEscape::getEmojiTextByKey(QStringLiteral("\\::b7]"), sources(false)).isNull());
}

}  // namespace
}  // namespace kx::app
