#pragma once
// A text from outside (a peer's name, a message, a room's name) shown inside a text the app
// composes around it ("李四(门店群):到了", "李四加入了聊天室门店群", "名字（群昵称）").
//
// Such a text may carry the marks that set which way a line reads (a right-to-left override,
// an embedding, an isolate left open, a stray "pop" that closes what the app opened): left as
// they are, they run past the text's end and reverse the app's own words or another's name
// around it. `isolatedText` shuts the text in a directional isolate of its own, balanced
// whatever it carries, so that nothing in it reaches what the app writes before or after it.
//
// A name ending or starting with a run of blanks or characters that draw nothing (spaces,
// zero-width characters, fillers) pushes what the app writes after it out of view while
// looking like a shorter name: `shownName` is the name as it is shown, without them.
#include <QString>

namespace platform {

// First strong isolate and pop directional isolate: the bracket `isolatedText` sets.
inline constexpr char16_t kFirstStrongIsolate = u'\u2068';
inline constexpr char16_t kPopDirectionalIsolate = u'\u2069';

// `text` between U+2068 and U+2069, its own isolates balanced: a pop with nothing open is
// dropped, isolates left open are closed, and at each paragraph break (where every mark ends)
// the isolate is closed and opened again after it. Overrides and embeddings inside end where
// the isolate does. Costs what `text` is long.
QString isolatedText(const QString& text);

// Whether `c` draws nothing where a name is shown: a blank (any space or line break), a
// control or format character (zero-width space and joiner, direction marks), a filler.
bool drawsNothing(char32_t c);

// `name` as it is shown: without blanks or characters that draw nothing at its start and end,
// and each run of blanks inside it one space. What is stored stays as it came.
QString shownName(const QString& name);

}  // namespace platform
