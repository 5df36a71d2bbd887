// Writes the syllable table of GB2312 characters (app/chatkit/src/pinyin_syllables.inc) from
// ICU's "Han-Latin" transliterator: each character of zones 16..87 decoded from GB2312, its
// reading without tone marks ("Latin-ASCII": ü becomes U), upper case. The first level (zones
// 16..55) is ordered by reading in GB2312 itself, so its readings must never go back in the
// alphabet: the longest run of readings in order is kept and each character outside it takes
// the reading of the kept character before it (a character with several readings then reads
// as its place says). See generate-pinyin-syllables.
#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Characters whose usual reading the transliterator does not give.
std::string override(int code) {
    if (code == 6328) return "M";  // 呒
    return {};
}

std::string reading(icu::Transliterator& t, UConverter* conv, int zone, int pos) {
    if (std::string r = override(zone * 100 + pos); !r.empty()) return r;
    const char bytes[2] = {char(zone + 0xA0), char(pos + 0xA0)};
    UErrorCode status = U_ZERO_ERROR;
    UChar out[4];
    const int32_t n = ucnv_toUChars(conv, out, 4, bytes, 2, &status);
    if (U_FAILURE(status) || n != 1 || out[0] < 0x3400) return {};
    icu::UnicodeString s(out, n);
    t.transliterate(s);
    std::string r;
    s.toUTF8String(r);
    for (char c : r)
        if (c < 'A' || c > 'Z') return {};
    return r;
}

}  // namespace

int main() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
        "Han-Latin; Latin-ASCII; Upper", UTRANS_FORWARD, status));
    UConverter* conv = ucnv_open("GB2312", &status);
    if (U_FAILURE(status)) return 1;

    // The first level: zone 16 position 1 to zone 55 position 89.
    std::vector<int> codes;
    std::vector<std::string> syl;
    for (int zone = 16; zone <= 55; ++zone)
        for (int pos = 1; pos <= 94 && !(zone == 55 && pos > 89); ++pos) {
            codes.push_back(zone * 100 + pos);
            syl.push_back(reading(*t, conv, zone, pos));
        }
    // Longest non-decreasing run of readings (patience sorting with back links).
    const size_t n = syl.size();
    std::vector<int> tailIdx, prev(n, -1);
    for (size_t i = 0; i < n; ++i) {
        if (syl[i].empty()) continue;
        auto it = std::upper_bound(tailIdx.begin(), tailIdx.end(), syl[i],
                                   [&](const std::string& v, int k) { return v < syl[k]; });
        const size_t at = size_t(it - tailIdx.begin());
        prev[i] = at > 0 ? tailIdx[at - 1] : -1;
        if (it == tailIdx.end())
            tailIdx.push_back(int(i));
        else
            *it = int(i);
    }
    std::vector<bool> kept(n, false);
    for (int k = tailIdx.empty() ? -1 : tailIdx.back(); k >= 0; k = prev[k]) kept[k] = true;
    std::string last;
    for (size_t i = 0; i < n; ++i) {
        if (kept[i])
            last = syl[i];
        else {
            // Before the first kept one: the first kept reading.
            if (last.empty())
                for (size_t j = i; j < n; ++j)
                    if (kept[j]) {
                        last = syl[j];
                        break;
                    }
            syl[i] = last;
        }
    }

    std::map<std::string, int> index;
    auto id = [&](const std::string& s) { return index.emplace(s, 0).first; };
    for (auto& s : syl) id(s);
    std::vector<std::pair<int, std::string>> second;
    for (int zone = 56; zone <= 87; ++zone)
        for (int pos = 1; pos <= 94; ++pos) {
            const std::string r = reading(*t, conv, zone, pos);
            if (r.empty()) continue;
            second.emplace_back(zone * 100 + pos, r);
            id(r);
        }
    int k = 0;
    for (auto& [s, i] : index) i = k++;

    std::printf("// clang-format off\n");
    std::printf("// The syllables, in alphabetical order.\n");
    std::printf("constexpr const char* kSyllables[] = {");
    k = 0;
    for (auto& [s, i] : index) std::printf("%s\"%s\",", k++ % 10 ? " " : "\n    ", s.c_str());
    std::printf("\n};\n");
    std::printf("// The first level: ranges of consecutive codes {first, last, syllable}.\n");
    std::printf("constexpr SyllableRange kFirstLevel[] = {");
    k = 0;
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j + 1 < n && syl[j + 1] == syl[i] && codes[j + 1] / 100 == codes[i] / 100) ++j;
        std::printf("%s{%d, %d, %d},", k++ % 5 ? " " : "\n    ", codes[i], codes[j], index[syl[i]]);
        i = j + 1;
    }
    std::printf("\n};\n");
    std::printf("// The second level: {code, syllable} by code.\n");
    std::printf("constexpr SyllableEntry kSecondLevel[] = {");
    k = 0;
    for (auto& [code, s] : second)
        std::printf("%s{%d, %d},", k++ % 8 ? " " : "\n    ", code, index[s]);
    std::printf("\n};\n// clang-format on\n");
    ucnv_close(conv);
    return 0;
}
