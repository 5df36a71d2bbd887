// Writes the pinyin-initial table of the store order: for each code point U+4E00 to U+9FA5, the
// lower-case first letter of its Mandarin reading, as ICU's "Han-Latin" transliterator gives it
// (tone marks taken off by "Latin-ASCII"). Run by scripts/generate-pinyin-table; the output is
// committed, so the build does not run this.
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>
#include <string>

int main() {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::Transliterator> toLatin(icu::Transliterator::createInstance(
        "Han-Latin; Latin-ASCII; Lower", UTRANS_FORWARD, parseError, status));
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "no Han-Latin transliterator: %s\n", u_errorName(status));
        return 1;
    }
    std::string table;
    int unread = 0;
    for (UChar32 c = 0x4E00; c <= 0x9FA5; ++c) {
        icu::UnicodeString text(c);
        toLatin->transliterate(text);
        const UChar first = text.length() > 0 ? text.charAt(0) : 0;
        if (first >= 'a' && first <= 'z') {
            table += static_cast<char>(first);
        } else {
            // No reading in ICU's data: the letter of the nearest character before it with one.
            table += table.empty() ? 'a' : table.back();
            ++unread;
        }
    }
    std::fprintf(stderr, "%zu entries, %d without a reading\n", table.size(), unread);
    std::printf("%s", table.c_str());
    return 0;
}
