#include "xml_nesting.h"

#include <cstring>

namespace {

// Position after the first occurrence of end at or after p, or null when there is none.
const char* skip_past(const char* p, const char* end) {
    const char* found = std::strstr(p, end);
    return found ? found + std::strlen(end) : nullptr;
}

}  // namespace

bool xml_nesting_within(const char* text, int limit) {
    int depth = 0;
    const char* p = text;
    while (p && (p = std::strchr(p, '<')) != nullptr) {
        if (std::strncmp(p, "<!--", 4) == 0) {
            p = skip_past(p + 4, "-->");
        } else if (std::strncmp(p, "<![CDATA[", 9) == 0) {
            p = skip_past(p + 9, "]]>");
        } else if (p[1] == '?') {
            p = skip_past(p + 2, "?>");
        } else if (p[1] == '!') {
            p = skip_past(p + 2, ">");
        } else if (p[1] == '/') {
            if (depth > 0) --depth;
            p = skip_past(p + 2, ">");
        } else {
            // An opening tag: find its end outside quoted attribute values.
            char quote = 0;
            const char* q = p + 1;
            for (; *q; ++q) {
                if (quote) {
                    if (*q == quote) quote = 0;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (*q == '>') {
                    break;
                }
            }
            if (*q == '\0') return true;  // unterminated: the parser reports it
            if (q[-1] != '/' && ++depth > limit) return false;
            p = q + 1;
        }
    }
    return true;
}
