/*
 * Builds the byte string a node's name sorts by and orders two nodes with it. A name passes a
 * check of its opening bytes, is rewritten character by character with initials in place of
 * ideographs, then has its words joined. The comparison settles missing names and first bytes
 * before asking either node for its key.
 */
#include "name_key.h"

#include <cstring>

#include "device_node.h"
#include "pinyin_table.h"

namespace cloud {

namespace {

// Bytes that follow a lead byte, or -1 for a byte that cannot start a character.
int continuation_count(unsigned char b) {
    if (b < 0x80) return 0;
    if ((b & 0xE0) == 0xC0) return 1;
    if ((b & 0xF0) == 0xE0) return 2;
    if ((b & 0xF8) == 0xF0) return 3;
    if ((b & 0xFC) == 0xF8) return 4;
    if ((b & 0xFE) == 0xFC) return 5;
    return -1;  // 10xxxxxx, 0xFE, 0xFF
}

// The first 20 bytes must be well-formed; a sequence the window or the name cuts short passes.
bool well_formed_start(const unsigned char* s, std::size_t len) {
    const std::size_t window = len < 20 ? len : 20;
    std::size_t i = 0;
    while (i < window) {
        const int more = continuation_count(s[i]);
        if (more < 0) return false;
        for (int k = 1; k <= more; ++k) {
            // With three-byte characters the seventh starts at byte 18, so its third byte falls
            // outside the window and goes unchecked.
            if (i + k >= window) return true;
            if ((s[i + k] & 0xC0) != 0x80) return false;
        }
        i += std::size_t(more) + 1;
    }
    return true;
}

// A converted word containing '|' gives only its first byte.
void append_word(std::string& key, const std::string& converted, std::size_t from, std::size_t to) {
    if (from == to) return;
    if (std::memchr(converted.data() + from, '|', to - from)) {
        key.push_back(converted[from]);
    } else {
        key.append(converted, from, to - from);
    }
}

}  // namespace

bool name_key(const char* name, std::string& out) {
    out.clear();
    if (!name) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(name);
    const std::size_t len = std::strlen(name);
    if (!well_formed_start(s, len)) return false;

    std::string converted;
    converted.reserve(len);
    for (std::size_t i = 0; i < len;) {
        const int more = continuation_count(s[i]);
        // Bytes past the window were not checked, so a stray one can turn up here; the key then
        // covers only what came before it.
        if (more < 0 || i + std::size_t(more) >= len) break;  // a cut-short sequence ends it
        if (more == 0) {
            converted.push_back(char(s[i]));
        } else if (more == 2) {
            const char32_t cp = char32_t(s[i] & 0x0F) << 12 | char32_t(s[i + 1] & 0x3F) << 6 |
                                char32_t(s[i + 2] & 0x3F);
            const char initial = pinyin_initial(cp);
            if (initial != '\0') {
                converted.push_back(initial);
            } else {
                converted.append(name + i, 3);
            }
        } else {
            converted.append(name + i, std::size_t(more) + 1);
        }
        i += std::size_t(more) + 1;
    }
    // Empty names end here, as do names holding nothing but a cut-short sequence. A name of spaces
    // alone passes and gets an empty key, which still counts as having one.
    if (converted.empty()) return false;

    // Words joined without their spaces.
    std::size_t word = 0;
    // Runs one step past the end so that the last word is flushed too: "ab c|d e" gives "abce".
    for (std::size_t i = 0; i <= converted.size(); ++i) {
        if (i == converted.size() || converted[i] == ' ') {
            append_word(out, converted, word, i);
            word = i + 1;
        }
    }
    return true;
}

bool compare_names(const device_t* a, const device_t* b) {
    const char* na = a->name();
    const char* nb = b->name();
    // Two unnamed nodes give false both ways, so they tie, as the strict ordering a sort needs
    // demands; two unkeyed ones do likewise below.
    if (!na) return false;
    if (!nb) return true;
    const bool ascii_a = static_cast<unsigned char>(na[0]) < 0x80;
    const bool ascii_b = static_cast<unsigned char>(nb[0]) < 0x80;
    if (ascii_a != ascii_b) return ascii_a;
    const std::string* ka = a->name_key();
    const std::string* kb = b->name_key();
    if (!ka) return false;
    if (!kb) return true;
    return *ka < *kb;  // std::char_traits<char> compares bytes as unsigned
}

}  // namespace cloud
