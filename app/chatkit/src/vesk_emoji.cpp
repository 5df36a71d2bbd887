/*
 * Makes emoji strings from numeric code points and offers them in two sets: the keyboard's list in
 * its display order, and a larger table searched by name. The tables hold only numbers, and
 * emojiWithCode() builds the string each time one is asked for. The two sets are independent, so
 * an emoji added to one does not appear in the other.
 */
#include "chatkit/vesk_emoji.h"

#include <array>

namespace kx::app {

namespace {
// The keyboard's emoji, in its order.
constexpr std::array<quint32, 35> kKeyboardEmoji{
    0x1F60A, 0x1F603, 0x1F609, 0x1F62E, 0x1F60B, 0x1F60E, 0x1F621, 0x1F616, 0x1F633,
    0x1F61E, 0x1F62D, 0x1F610, 0x1F607, 0x1F62C, 0x1F606, 0x1F631, 0x1F385, 0x1F634,
    0x1F615, 0x1F637, 0x1F62F, 0x1F60F, 0x1F611, 0x1F496, 0x1F494, 0x1F319, 0x1F31F,
    0x1F31E, 0x1F308, 0x1F60D, 0x1F61A, 0x1F48B, 0x1F339, 0x1F342, 0x1F44D,
};

// The name is read as Latin-1 text, so it must stay within that character set; code is a full
// Unicode code point, not UTF-16.
struct NamedEmoji {
    const char* name;
    quint32 code;
};

// The array size must match the number of entries: one entry too many does not compile, while one
// too few leaves a last element with a null name and code 0, which names() would list as an empty
// name. The codes run without a gap from 0x1F600 to 0x1F640 and then continue at 0x1F645, so a
// position in the table cannot be computed from a code.
constexpr std::array<NamedEmoji, 76> kNamedEmoji{{
    {"grinningFace", 0x1F600},
    {"grinningFaceWithSmilingEyes", 0x1F601},
    {"faceWithTearsOfJoy", 0x1F602},
    {"smilingFaceWithOpenMouth", 0x1F603},
    {"smilingFaceWithOpenMouthAndSmilingEyes", 0x1F604},
    {"smilingFaceWithOpenMouthAndColdSweat", 0x1F605},
    {"smilingFaceWithOpenMouthAndTightlyClosedEyes", 0x1F606},
    {"smilingFaceWithHalo", 0x1F607},
    {"smilingFaceWithHorns", 0x1F608},
    {"winkingFace", 0x1F609},
    {"smilingFaceWithSmilingEyes", 0x1F60A},
    {"faceSavouringDeliciousFood", 0x1F60B},
    {"relievedFace", 0x1F60C},
    {"smilingFaceWithHeartShapedEyes", 0x1F60D},
    {"smilingFaceWithSunglasses", 0x1F60E},
    {"smirkingFace", 0x1F60F},
    {"neutralFace", 0x1F610},
    {"expressionlessFace", 0x1F611},
    {"unamusedFace", 0x1F612},
    {"faceWithColdSweat", 0x1F613},
    {"pensiveFace", 0x1F614},
    {"confusedFace", 0x1F615},
    {"confoundedFace", 0x1F616},
    {"kissingFace", 0x1F617},
    {"faceThrowingAKiss", 0x1F618},
    {"kissingFaceWithSmilingEyes", 0x1F619},
    {"kissingFaceWithClosedEyes", 0x1F61A},
    {"faceWithStuckOutTongue", 0x1F61B},
    {"faceWithStuckOutTongueAndWinkingEye", 0x1F61C},
    {"faceWithStuckOutTongueAndTightlyClosedEyes", 0x1F61D},
    {"disappointedFace", 0x1F61E},
    {"worriedFace", 0x1F61F},
    {"angryFace", 0x1F620},
    {"poutingFace", 0x1F621},
    {"cryingFace", 0x1F622},
    {"perseveringFace", 0x1F623},
    {"faceWithLookOfTriumph", 0x1F624},
    {"disappointedButRelievedFace", 0x1F625},
    {"frowningFaceWithOpenMouth", 0x1F626},
    {"anguishedFace", 0x1F627},
    {"fearfulFace", 0x1F628},
    {"wearyFace", 0x1F629},
    {"sleepyFace", 0x1F62A},
    {"tiredFace", 0x1F62B},
    {"grimacingFace", 0x1F62C},
    {"loudlyCryingFace", 0x1F62D},
    {"faceWithOpenMouth", 0x1F62E},
    {"hushedFace", 0x1F62F},
    {"faceWithOpenMouthAndColdSweat", 0x1F630},
    {"faceScreamingInFear", 0x1F631},
    {"astonishedFace", 0x1F632},
    {"flushedFace", 0x1F633},
    {"sleepingFace", 0x1F634},
    {"dizzyFace", 0x1F635},
    {"faceWithoutMouth", 0x1F636},
    {"faceWithMedicalMask", 0x1F637},
    {"grinningCatFaceWithSmilingEyes", 0x1F638},
    {"catFaceWithTearsOfJoy", 0x1F639},
    {"smilingCatFaceWithOpenMouth", 0x1F63A},
    {"smilingCatFaceWithHeartShapedEyes", 0x1F63B},
    {"catFaceWithWrySmile", 0x1F63C},
    {"kissingCatFaceWithClosedEyes", 0x1F63D},
    {"poutingCatFace", 0x1F63E},
    {"cryingCatFace", 0x1F63F},
    {"wearyCatFace", 0x1F640},
    {"faceWithNoGoodGesture", 0x1F645},
    {"faceWithOkGesture", 0x1F646},
    {"personBowingDeeply", 0x1F647},
    {"seeNoEvilMonkey", 0x1F648},
    {"hearNoEvilMonkey", 0x1F649},
    {"speakNoEvilMonkey", 0x1F64A},
    {"happyPersonRaisingOneHand", 0x1F64B},
    {"personRaisingBothHandsInCelebration", 0x1F64C},
    {"personFrowning", 0x1F64D},
    {"personWithPoutingFace", 0x1F64E},
    {"personWithFoldedHands", 0x1F64F},
}};

}  // namespace

// Encodes the code point by hand, six bits to each trailing byte: 0x1F60A gives F0 9F 98 8A. The
// fixed first byte F0 fits only code points from 0x10000 to 0x3FFFF, which covers both tables; a
// smaller one would give an invalid sequence.
QString VeskEmoji::emojiWithCode(quint32 code) {
    // The four UTF-8 bytes keep bits 0 to 17 of the code point only.
    const char bytes[] = {char(0xF0), char(0x80 | ((code >> 12) & 0x3F)),
                          char(0x80 | ((code >> 6) & 0x3F)), char(0x80 | (code & 0x3F))};
    // The length is passed because the array has no closing zero. The resulting string holds two
    // UTF-16 units, a surrogate pair, so its size() is 2 for one emoji.
    return QString::fromUtf8(bytes, 4);
}

QStringList VeskEmoji::allEmoji() {
    return VeskEmojiEmoticons::allEmoticons();
}

QStringList VeskEmojiEmoticons::allEmoticons() {
    QStringList all;
    all.reserve(int(kKeyboardEmoji.size()));
    for (const quint32 code : kKeyboardEmoji) all.append(VeskEmoji::emojiWithCode(code));
    return all;
}

QString VeskEmojiEmoticons::named(const QString& name) {
    // Names are compared exactly, with case, in a pass over the table; an unknown name gives an
    // empty string.
    for (const NamedEmoji& e : kNamedEmoji)
        if (name == QLatin1String(e.name)) return VeskEmoji::emojiWithCode(e.code);
    return {};
}

QStringList VeskEmojiEmoticons::names() {
    QStringList all;
    // Table order; each name listed here is one that named() accepts.
    for (const NamedEmoji& e : kNamedEmoji) all.append(QLatin1String(e.name));
    return all;
}

}  // namespace kx::app
