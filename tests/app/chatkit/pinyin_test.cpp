// Pinyin keys of names and their index letters.
#include <gtest/gtest.h>

#include "chatkit/vesk_chinese_to_pinyin.h"

namespace kx::app {
namespace {

struct PinyinCase {
    const char* name;
    const char16_t* text;
    // Syllables are joined without separators, so a key cannot be split back into its characters.
    const char* key;
};

class PinyinKeys : public ::testing::TestWithParam<PinyinCase> {};

TEST_P(PinyinKeys, GivesTheKey) {
    EXPECT_EQ(VeskChineseToPinyin::pinyinFromChineseString(QString::fromUtf16(GetParam().text)),
              QString::fromLatin1(GetParam().key));
}

// In "AsciiAbove5F", '{' is 0x7B and becomes 0x5B, '['; '~' is 0x7E and becomes 0x5E, '^'. In
// "FourByteForm", U+1F603 is 94 39 FC 39 in GB 18030; the two bytes 0x39 are below 0x80 and stay
// as "99".
INSTANTIATE_TEST_SUITE_P(
    Names, PinyinKeys,
    ::testing::Values(PinyinCase{"ChineseThenLatin", u"张三abc", "ZHANGSANABC"},
                      PinyinCase{"TwoCharacters", u"王五", "WANGWU"},
                      PinyinCase{"LiSi", u"李四", "LISI"},
                      PinyinCase{"FirstCodeOfTheTable", u"啊", "A"},
                      PinyinCase{"LastCodeOfTheFirstLevel", u"座", "ZUO"},
                      PinyinCase{"SecondLevel", u"亍", "CHU"},
                      PinyinCase{"OneLetterSyllables", u"呒嗯", "MN"},
                      PinyinCase{"AsciiStays", u"A-1", "A-1"},
                      PinyinCase{"FullWidthCommaAddsNothing", u"张，三", "ZHANGSAN"},
                      // Lower-case ASCII moves down by 0x20, braces and tilde too.
                      PinyinCase{"AsciiAbove5F", u"a{~", "A[^"},
                      // Outside the two-byte area only the bytes below 0x80 stay.
                      PinyinCase{"FourByteForm", u"\U0001F603", "99"}),
    [](const auto& info) { return std::string(info.param.name); });

// Empty input gives a null string, not just an empty one, whether the input itself was null or
// not.
TEST(Pinyin, NothingForNothing) {
    EXPECT_TRUE(VeskChineseToPinyin::pinyinFromChineseString(QString()).isNull());
    EXPECT_TRUE(VeskChineseToPinyin::pinyinFromChineseString(QStringLiteral("")).isNull());
}

TEST(Pinyin, TableRowsAtTheEdgesOfRanges) {
    // A code is zone times 100 plus position: 1602 is zone 16, position 2. The next code already
    // starts another syllable, which pins the range's edge.
    EXPECT_STREQ(VeskChineseToPinyin::syllableForCode(1602), "A");
    EXPECT_STREQ(VeskChineseToPinyin::syllableForCode(1603), "AI");
    EXPECT_STREQ(VeskChineseToPinyin::syllableForCode(1637), "BA");
    // A syllable across a zone boundary.
    EXPECT_STREQ(VeskChineseToPinyin::syllableForCode(4094), "SAN");
    // Positions run from 1 to 94, so 4094 ends zone 40 and 4101 opens zone 41 with the same
    // syllable.
    EXPECT_STREQ(VeskChineseToPinyin::syllableForCode(4101), "SAN");
    // Positions 95 to 100 belong to no zone; punctuation has no syllable.
    EXPECT_STREQ(VeskChineseToPinyin::syllableForCode(4095), "");
    // No syllable means an empty C string, not a null pointer, which EXPECT_STREQ would tell
    // apart.
    EXPECT_STREQ(VeskChineseToPinyin::syllableForCode(101), "");
    EXPECT_STREQ(VeskChineseToPinyin::syllableForCode(9999), "");
}

struct SectionCase {
    const char* name;
    const char16_t* text;
    // A capital letter, or '#' for names that go under no letter.
    char letter;
};

class SectionTitles : public ::testing::TestWithParam<SectionCase> {};

TEST_P(SectionTitles, GivesTheLetter) {
    EXPECT_EQ(VeskChineseToPinyin::sortSectionTitle(QString::fromUtf16(GetParam().text)),
              GetParam().letter);
}

// Only the start of the name counts: "3com" goes under '#' despite its letters. U+9FA6 comes right
// after U+9FA5, the end of the original block of Han characters that U+4E00 opens.
INSTANTIATE_TEST_SUITE_P(
    Names, SectionTitles,
    ::testing::Values(SectionCase{"Chinese", u"张三", 'Z'}, SectionCase{"Lower", u"wang", 'W'},
                      SectionCase{"Upper", u"Li", 'L'}, SectionCase{"Digit", u"3com", '#'},
                      SectionCase{"Empty", u"", '#'}, SectionCase{"FirstHan", u"一", 'Y'},
                      SectionCase{"Guo", u"国", 'G'}, SectionCase{"BeyondTheTable", u"\u9FA6", '#'},
                      SectionCase{"Punctuation", u"，", '#'}),
    [](const auto& info) { return std::string(info.param.name); });

// A null name has no first character to look at, yet must land in the same section as the empty
// one.
TEST(Pinyin, NullNameHasTheHashIndex) {
    EXPECT_EQ(VeskChineseToPinyin::sortSectionTitle(QString()), '#');
}

}  // namespace
}  // namespace kx::app
