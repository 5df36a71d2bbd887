#include "xml_nesting.h"

#include <cctype>
#include <cstring>

// The scan walks the text the way TinyXML tokenises it, so that the element nesting it counts is
// never lower than the recursion the parser will go through:
// - "<?xml" (any case) is a declaration: attributes named version, encoding or standalone are
//   read with their quotes, anything else is skipped up to white space or '>'; it ends at '>'.
// - "<!--" ends at "-->", "<![CDATA[" at "]]>", any other "<!", "<?" or '<' not followed by a
//   name character is an unknown node ending at the first '>'.
// - '<' followed by a letter, '_' or a byte of 127 and above opens an element; "</" closes one.
// - In UTF-8 mode TinyXML reads text and quoted attribute values a character at a time, taking a
//   lead byte's whole sequence, so a malformed sequence can swallow the '<' or the quote that
//   ends the run. Which mode it is in depends on the declaration; the scan refuses a text where
//   the two readings disagree.
// Every '<' inside a comment, CDATA section, unknown node, declaration or attribute value counts
// as one more level that never closes, so anything the scan gets wrong errs on the safe side.
// Anything the scan does not understand is refused: TinyXML rejects it as well.

namespace {

// Bytes TinyXML takes for one character from this lead byte in UTF-8 mode: its own table, which
// reads 0xC0, 0xC1 and 0xF5 to 0xFF as single bytes. A step of any other length would let the
// scan land on a '<' the parser swallows.
int sequence_length(unsigned char c) {
    if (c < 0xC2) return 1;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    if (c < 0xF5) return 4;
    return 1;
}

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool is_name_start(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 127 || std::isalpha(u) || c == '_';
}

bool is_name_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 127 || std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':';
}

bool starts_with(const char* p, const char* prefix) {
    return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

bool starts_with_nocase(const char* p, const char* prefix) {
    for (; *prefix; ++p, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*p)) != *prefix) return false;
    return true;
}

class nesting_scan_t {
public:
    nesting_scan_t(int limit, int element_attributes, long text_attributes)
        : limit_(limit),
          element_attributes_(element_attributes),
          text_attributes_(text_attributes) {}

    bool run(const char* text) {
        const char* p = text;
        while (*p) {
            if (*p != '<') {
                p = text_run(p);
                if (!p) return false;
                continue;
            }
            p = markup(p);
            if (!p || depth_ > limit_) return false;
        }
        return true;
    }

private:
    // Text up to the next '<' (or the end); null when UTF-8 reading could run past that '<'.
    const char* text_run(const char* p) {
        const char* end = std::strchr(p, '<');
        if (!end) return p + std::strlen(p);
        return read_agrees(p, end) ? end : nullptr;
    }

    // True when stepping through [from, stop) a UTF-8 character at a time lands on stop.
    static bool read_agrees(const char* from, const char* stop) {
        const char* q = from;
        while (q < stop) q += sequence_length(static_cast<unsigned char>(*q));
        return q == stop;
    }

    // Counts the '<' inside a skipped region [from, to) as levels that never close.
    void count_hidden(const char* from, const char* to) {
        for (const char* q = from; q < to; ++q)
            if (*q == '<') ++depth_;
    }

    // Skips from p + skip to just past the first occurrence of end; null when there is none.
    const char* skip_to(const char* p, std::size_t skip, const char* end) {
        const char* found = find(p + skip, end);
        if (!found) return nullptr;
        count_hidden(p + 1, found);
        return found + std::strlen(end);
    }

    // The first occurrence of end in text, or null. Not strstr: AddressSanitizer's measures the
    // whole rest of the text on every call, which makes a scan of a long reply of comments or
    // sections quadratic; strchr and strncmp read only as far as they look.
    static const char* find(const char* text, const char* end) {
        const std::size_t length = std::strlen(end);
        for (const char* q = std::strchr(text, end[0]); q; q = std::strchr(q + 1, end[0]))
            if (std::strncmp(q, end, length) == 0) return q;
        return nullptr;
    }

    const char* markup(const char* p) {
        if (starts_with_nocase(p, "<?xml")) return declaration(p + 5);
        if (starts_with(p, "<!--")) return skip_to(p, 4, "-->");
        if (starts_with(p, "<![CDATA[")) return skip_to(p, 9, "]]>");
        if (p[1] == '/') {
            if (depth_ > 0) --depth_;
            return skip_to(p, 2, ">");
        }
        if (is_name_start(p[1])) return element(p + 1);
        return skip_to(p, 1, ">");  // "<!", "<?" and anything else TinyXML keeps as unknown
    }

    // White space inside a tag; null at a byte order mark there. TinyXML skips those marks as
    // white space in UTF-8 mode and reads them as part of a name or value otherwise, so where one
    // sits inside a tag the two readings split a tag into different attributes.
    static const char* skip_space(const char* p) {
        while (is_space(*p)) ++p;
        if (starts_with(p, "\xEF\xBB\xBF") || starts_with(p, "\xEF\xBF\xBE") ||
            starts_with(p, "\xEF\xBF\xBF"))
            return nullptr;
        return p;
    }

    static const char* name(const char* p) {
        if (!is_name_start(*p)) return nullptr;
        while (is_name_char(*p)) ++p;
        return p;
    }

    // name = value, quoted or not; returns the position after it, null on anything else.
    const char* attribute(const char* p) {
        p = name(p);
        if (!p) return nullptr;
        p = skip_space(p);
        if (!p || *p != '=') return nullptr;
        p = skip_space(p + 1);
        if (!p) return nullptr;
        if (*p == '"' || *p == '\'') {
            const char* end = std::strchr(p + 1, *p);
            if (!end || !read_agrees(p + 1, end)) return nullptr;
            count_hidden(p + 1, end);
            return end + 1;
        }
        const char* start = p;
        for (; *p && !is_space(*p) && *p != '/' && *p != '>'; ++p)
            if (*p == '"' || *p == '\'') return nullptr;
        count_hidden(start, p);
        return *p ? p : nullptr;
    }

    // After "<?xml": TinyXML reads version, encoding and standalone as attributes and steps over
    // anything else word by word; the declaration ends at the '>' found between them.
    const char* declaration(const char* p) {
        ++depth_;  // the '<' itself, never closed: a declaration cannot hide nesting
        while (*p) {
            if (*p == '>') return p + 1;
            p = skip_space(p);
            if (!p) return nullptr;
            if (starts_with_nocase(p, "version") || starts_with_nocase(p, "encoding") ||
                starts_with_nocase(p, "standalone")) {
                p = attribute(p);
                if (!p) return nullptr;
            } else {
                const char* start = p;
                while (*p && *p != '>' && !is_space(*p)) ++p;
                count_hidden(start, p);
            }
        }
        return nullptr;
    }

    // After '<' of an opening tag: its name, its attributes, then "/>" or '>'.
    const char* element(const char* p) {
        // An empty element is nested as deep as one with content: the limit holds for it too.
        if (++depth_ > limit_) return nullptr;
        p = name(p);
        int attributes = 0;
        for (;;) {
            p = skip_space(p);
            if (!p) return nullptr;
            if (*p == '/') {
                if (p[1] != '>') return nullptr;
                --depth_;
                return p + 2;
            }
            if (*p == '>') return p + 1;
            if (++attributes > element_attributes_ || ++seen_attributes_ > text_attributes_)
                return nullptr;
            p = attribute(p);
            if (!p) return nullptr;
        }
    }

    int limit_;
    int element_attributes_;
    long text_attributes_;
    int depth_ = 0;
    long seen_attributes_ = 0;
};

}  // namespace

bool xml_nesting_within(const char* text, int limit, int element_attributes, long text_attributes) {
    return nesting_scan_t(limit, element_attributes, text_attributes).run(text);
}
