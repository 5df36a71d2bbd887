#include "service/lean_reply.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>

#include "runtime/memory.h"
#include "runtime/text.h"
#include "runtime/xml.h"
#include "service/reply_budget.h"

namespace cloud_reply {
namespace {

// As deep as the XML module takes: a deeper text goes to it, and it refuses the text.
constexpr std::size_t k_max_depth = k_xml_max_nesting;
// An element with more attributes has its duplicates found by sorting their names.
constexpr std::size_t k_few_attributes = 16;
// Values are addressed by 32-bit offsets and 29-bit lengths.
constexpr std::size_t k_max_text = (std::size_t(1) << 29) - 1;

// The XML module's parser reads white space with isspace (plus '\n' and '\r').
bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    const int n = static_cast<int>(prefix.size());
    return text.size() >= prefix.size() &&
           string_compare_nocase(text.data(), n, prefix.data(), n) == 0;
}

// Bytes of the UTF-8 sequence at p (which the caller has checked is not '\0'), or 0 when it is
// not a well-formed one. The XML module's parser skips three sequences as white space outside
// text: they are refused everywhere.
std::size_t utf8_length(const unsigned char* p) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    std::size_t n = 0;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    else
        return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;  // a '\0' ends the check here as well
    if (n == 3 && c == 0xEF &&
        ((p[1] == 0xBB && p[2] == 0xBF) || (p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF))))
        return 0;
    return n;
}

// A character XML documents may hold.
bool is_xml_char(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

struct entity_t {
    std::string_view text;
    char value;
};
constexpr entity_t k_entities[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

}  // namespace

class lean_document_t::parser_t {
public:
    parser_t(lean_document_t& doc, const char* text, std::size_t length)
        : doc_(doc), begin_(text), end_(text + length), p_(text) {}

    bool run() {
        skip_space();
        if (starts_with("<?xml") && !declaration()) return false;
        // Comments around the root belong to the document, which no reader walks.
        if (!comments_and_space()) return false;
        if (*p_ != '<' || !is_name_start(p_[1])) return false;
        if (!element_tree()) return false;
        if (!comments_and_space()) return false;
        return p_ == end_;
    }

private:
    // What a reference stands for: one character (a code point), or nothing: the XML module's
    // parser drops the '&' of a reference it does not know and reads on after it.
    struct reference_t {
        bool known = false;
        uint32_t code = 0;
        std::size_t length = 1;  // bytes of the text it takes
    };

    bool starts_with(std::string_view s) const {
        return std::size_t(end_ - p_) >= s.size() && std::memcmp(p_, s.data(), s.size()) == 0;
    }

    void skip_space() {
        while (is_space(*p_)) ++p_;
    }

    // The first occurrence of s at or after from, or null.
    const char* find(const char* from, std::string_view s) const {
        const std::string_view rest(from, std::size_t(end_ - from));
        const std::size_t at = rest.find(s);
        return at == std::string_view::npos ? nullptr : from + at;
    }

    // "<?xml" then version, encoding and standalone with plain quoted values, then "?>". The
    // module's parser reads the text after it as UTF-8 when the last encoding named is UTF-8 (or
    // none is named), and byte by byte otherwise, as it does a text without a declaration.
    bool declaration() {
        p_ += 5;
        std::string_view encoding;
        for (;;) {
            const char* before = p_;
            skip_space();
            if (starts_with("?>")) {
                p_ += 2;
                utf8_ = encoding.empty() || starts_with_nocase(encoding, "utf-8") ||
                        starts_with_nocase(encoding, "utf8");
                return true;
            }
            if (p_ == before) return false;
            const bool names_encoding = starts_with("encoding=");
            if (!(starts_with("version=") || names_encoding || starts_with("standalone=")))
                return false;
            p_ = std::strchr(p_, '=') + 1;
            const char quote = *p_;
            if (quote != '"' && quote != '\'') return false;
            const char* value = ++p_;
            for (; *p_ != quote; ++p_)
                if (!(std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '.' || *p_ == '-' ||
                      *p_ == '_'))
                    return false;
            if (names_encoding) encoding = {value, std::size_t(p_ - value)};
            ++p_;
        }
    }

    bool comments_and_space() {
        for (;;) {
            skip_space();
            if (!starts_with("<!--")) return true;
            const char* end = find(p_ + 4, "-->");
            if (!end) return false;
            p_ = end + 3;
        }
    }

    bool name(std::string_view& out) {
        const char* start = p_;
        if (!is_name_start(*p_)) return false;
        while (is_name_char(*p_)) ++p_;
        out = {start, std::size_t(p_ - start)};
        return true;
    }

    // The reference at p (at '&'); false when the module's parser would refuse it, or would read
    // it to something no document holds (a character reference must be "&#" decimal digits ';'
    // or "&#x" hexadecimal digits ';' of a character XML allows).
    bool reference(const char* p, reference_t& out) const {
        out = {};
        if (p[1] != '#') {
            for (const entity_t& e : k_entities)
                if (std::size_t(end_ - p) >= e.text.size() &&
                    std::memcmp(p, e.text.data(), e.text.size()) == 0) {
                    out = {true, static_cast<unsigned char>(e.value), e.text.size()};
                    return true;
                }
            return true;  // unknown: the '&' alone is dropped
        }
        const bool hex = p[2] == 'x';
        const char* q = p + (hex ? 3 : 2);
        const char* digits = q;
        uint32_t code = 0;
        for (;; ++q) {
            int digit = -1;
            if (*q >= '0' && *q <= '9')
                digit = *q - '0';
            else if (hex && *q >= 'a' && *q <= 'f')
                digit = *q - 'a' + 10;
            else if (hex && *q >= 'A' && *q <= 'F')
                digit = *q - 'A' + 10;
            if (digit < 0) break;
            code = code * (hex ? 16 : 10) + uint32_t(digit);
            if (code > 0x10FFFF) return false;
        }
        if (q == digits || *q != ';' || !is_xml_char(code)) return false;
        // Without UTF-8 the module's parser keeps the code's low byte: the same character only
        // below 0x80.
        if (!utf8_ && code >= 0x80) return false;
        out = {true, code, std::size_t(q + 1 - p)};
        return true;
    }

    // Whether v may take more items: a growth is allowed when the new table, beside the old one
    // (which lives until the items have moved) and everything else held, stays within the limit.
    template <class V>
    bool room(V& v, std::size_t more) {
        const std::size_t need = v.size() + more;
        if (need <= v.capacity()) return true;
        const std::size_t grown = std::max({need, 2 * v.capacity(), std::size_t{16}});
        const std::size_t peak =
            held() + grown * sizeof(typename V::value_type) + k_mapped_block_bytes;
        if (peak > doc_.limit_) {
            doc_.over_ = true;
            return false;
        }
        v.reserve(grown);
        return true;
    }

    // What the document's tables and the parser's own lists hold now.
    std::size_t held() const {
        return doc_.held_bytes() + stack_.capacity() * sizeof(open_t) +
               attributes_.capacity() * sizeof(std::string_view) + 2 * k_mapped_block_bytes;
    }

    bool add(kind_t kind, uint32_t at, std::size_t length, bool decoded,
             uint32_t* added = nullptr) {
        if (!room(doc_.nodes_, 1)) return false;
        const auto index = static_cast<uint32_t>(doc_.nodes_.size());
        node_t n;
        n.at = at;
        n.length = static_cast<uint32_t>(length);
        n.kind = static_cast<uint32_t>(kind);
        n.decoded = decoded;
        doc_.nodes_.push_back(n);
        if (!stack_.empty()) {
            open_t& parent = stack_.back();
            if (parent.last == k_none)
                doc_.nodes_[parent.node].first_child = index;
            else
                doc_.nodes_[parent.last].next = index;
            parent.last = index;
        }
        if (added) *added = index;
        return true;
    }

    // A node whose value is [start, end) of the text, line ends read as XML reads them.
    bool add_raw(kind_t kind, const char* start, const char* end) {
        const std::string_view raw(start, std::size_t(end - start));
        if (raw.find('\r') == std::string_view::npos)
            return add(kind, offset(start), raw.size(), false);
        if (!room(doc_.decoded_, raw.size())) return false;
        const std::size_t at = doc_.decoded_.size();
        for (const char* q = start; q < end; ++q) {
            if (*q != '\r') {
                doc_.decoded_.push_back(*q);
                continue;
            }
            doc_.decoded_.push_back('\n');
            if (q + 1 < end && q[1] == '\n') ++q;
        }
        return add_decoded(kind, at);
    }

    bool add_decoded(kind_t kind, std::size_t at) {
        if (doc_.decoded_.size() > k_max_text) return false;
        return add(kind, static_cast<uint32_t>(at), doc_.decoded_.size() - at, true);
    }

    // At '<' and a name start: the start tag and its attributes. Sets `empty` for "/>".
    bool start_tag(bool& empty) {
        ++p_;
        std::string_view tag;
        if (!name(tag)) return false;
        if (stack_.size() >= k_max_depth) return false;
        uint32_t node = k_none;
        if (!add(kind_t::element, offset(tag.data()), tag.size(), false, &node)) return false;
        attributes_.clear();
        for (;;) {
            skip_space();
            if (*p_ == '/') {
                if (p_[1] != '>') return false;
                p_ += 2;
                empty = true;
                break;
            }
            if (*p_ == '>') {
                ++p_;
                empty = false;
                break;
            }
            // name = "value": no markup inside, references as in text.
            std::string_view attribute;
            if (!name(attribute) || !room(attributes_, 1)) return false;
            attributes_.push_back(attribute);
            skip_space();
            if (*p_ != '=') return false;
            ++p_;
            skip_space();
            const char quote = *p_;
            if (quote != '"' && quote != '\'') return false;
            ++p_;
            while (*p_ != quote) {
                if (*p_ == '\0' || *p_ == '<') return false;
                if (*p_ == '&') {
                    reference_t r;
                    if (!reference(p_, r)) return false;
                    p_ += r.length;
                    continue;
                }
                const std::size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p_));
                if (n == 0) return false;
                p_ += n;
            }
            ++p_;
        }
        if (!distinct_attributes()) return false;  // the module refuses a duplicate
        if (empty) return true;
        if (!room(stack_, 1)) return false;
        stack_.push_back({node, k_none, tag});
        return true;
    }

    bool distinct_attributes() {
        const std::size_t n = attributes_.size();
        if (n <= k_few_attributes) {
            for (std::size_t i = 1; i < n; ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (attributes_[i] == attributes_[j]) return false;
            return true;
        }
        std::sort(attributes_.begin(), attributes_.end());
        return std::adjacent_find(attributes_.begin(), attributes_.end()) == attributes_.end();
    }

    // The text up to the next '<' (p_ at the run's first byte): a text node unless what it reads
    // to is blank.
    bool text_run() {
        const char* start = p_;
        bool rewritten = false, blank = true;
        while (*p_ != '<') {
            const char c = *p_;
            if (c == '\0') return false;
            if (c == '&' || c == '\r') {
                rewritten = true;
                if (c == '&') {
                    reference_t r;
                    if (!reference(p_, r)) return false;
                    p_ += r.length;
                } else {
                    ++p_;
                }
                continue;
            }
            const std::size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p_));
            if (n == 0) return false;
            if (!is_space(c)) blank = false;
            p_ += n;
        }
        if (!rewritten)
            return blank || add(kind_t::text, offset(start), std::size_t(p_ - start), false);
        // A reference reads to no more bytes than it takes, a line end to one.
        if (!room(doc_.decoded_, std::size_t(p_ - start))) return false;
        const std::size_t at = doc_.decoded_.size();
        for (const char* q = start; q < p_;) {
            if (*q == '&') {
                reference_t r;
                reference(q, r);
                if (r.known) append_utf8(doc_.decoded_, r.code);
                q += r.length;
            } else if (*q == '\r') {
                doc_.decoded_.push_back('\n');
                q += q[1] == '\n' ? 2 : 1;
            } else {
                doc_.decoded_.push_back(*q++);
            }
        }
        // A text that reads to nothing but white space makes no node.
        if (is_blank(std::string_view(doc_.decoded_).substr(at))) {
            doc_.decoded_.resize(at);
            return true;
        }
        return add_decoded(kind_t::text, at);
    }

    static bool is_blank(std::string_view text) {
        for (char c : text)
            if (!is_space(c)) return false;
        return true;
    }

    // At open ("<!--" or "<![CDATA["): a node of kind holding the text up to close, as it
    // stands (line ends aside), even when blank.
    bool section(std::string_view open, std::string_view close, kind_t kind) {
        const char* start = p_ + open.size();
        const char* end = find(start, close);
        if (!end) return false;
        p_ = end + close.size();
        return add_raw(kind, start, end);
    }

    // The root element and everything in it, without recursion.
    bool element_tree() {
        bool empty = false;
        if (!start_tag(empty)) return false;
        doc_.root_ = 0;
        while (!stack_.empty()) {
            if (*p_ != '<') {
                if (!text_run()) return false;
                continue;
            }
            if (p_[1] == '/') {
                // "</" name, optional white space, '>': the name of the element it closes.
                const std::string_view open = stack_.back().name;
                p_ += 2;
                if (std::size_t(end_ - p_) < open.size() ||
                    std::memcmp(p_, open.data(), open.size()) != 0)
                    return false;
                p_ += open.size();
                if (is_name_char(*p_)) return false;
                skip_space();
                if (*p_ != '>') return false;
                ++p_;
                stack_.pop_back();
                continue;
            }
            // A comment, and a CDATA section, which is a text node.
            if (starts_with("<!--")) {
                if (!section("<!--", "-->", kind_t::comment)) return false;
                continue;
            }
            if (starts_with("<![CDATA[")) {
                if (!section("<![CDATA[", "]]>", kind_t::text)) return false;
                continue;
            }
            if (!is_name_start(p_[1])) return false;  // instructions, document types
            if (!start_tag(empty)) return false;
        }
        return true;
    }

    uint32_t offset(const char* at) const { return static_cast<uint32_t>(at - begin_); }

    struct open_t {
        uint32_t node;
        uint32_t last;
        std::string_view name;
    };

    lean_document_t& doc_;
    const char* begin_;
    const char* end_;
    const char* p_;
    // Without a declaration the module's parser reads byte by byte.
    bool utf8_ = false;
    std::vector<open_t> stack_;
    std::vector<std::string_view> attributes_;  // of the start tag being read
};

void lean_document_t::clear() {
    // The tables' memory goes too: a text left to the XML module is read beside this document.
    text_ = nullptr;
    std::vector<node_t>().swap(nodes_);
    std::string().swap(decoded_);
    root_ = k_none;
}

std::size_t lean_document_t::held_bytes() const {
    return nodes_.capacity() * sizeof(node_t) + decoded_.capacity() + 2 * k_mapped_block_bytes;
}

lean_document_t::parse_t lean_document_t::parse(const char* text, std::size_t limit) {
    clear();
    limit_ = limit;
    over_ = false;
    if (!text) return parse_t::not_lean;
    const std::size_t length = std::strlen(text);
    if (length > k_max_text) return parse_t::not_lean;
    // An element starts at a '<' and a text ends at one; without mixed content no two nodes
    // share one, so their count is what the table needs (saving its regrowth). The reservation
    // is held to a share of the text's size, whatever its '<' count (a list reply needs less,
    // and a text that needs more grows the table), and to what the limit leaves.
    const std::size_t marks = mark_count(text);
    // The heap's share of the two tables, of the parser's two lists and of a table's growth.
    const std::size_t fixed = 5 * k_mapped_block_bytes;
    const std::size_t fits = limit > fixed ? (limit - fixed) / sizeof(node_t) : 0;
    nodes_.reserve(std::min({marks, length / 8 + 16, fits}));
    text_ = text;
    bool read = false;
    try {
        read = parser_t(*this, text, length).run();
    } catch (const std::bad_alloc&) {
        read = false;  // the XML module's reading fails as cleanly, or copes
    }
    if (read) return parse_t::read;
    const bool over = over_;
    clear();
    return over ? parse_t::over_budget : parse_t::not_lean;
}

bool lean_cursor_t::move_to(uint32_t target) {
    if (target == lean_document_t::k_none) return false;
    node_ = target;
    return true;
}

uint32_t lean_cursor_t::matching(uint32_t from, const char* name) const {
    if (!name) return from;
    const std::string_view wanted(name);
    for (uint32_t n = from; n != lean_document_t::k_none; n = doc_->next_sibling(n))
        if (doc_->value(n) == wanted) return n;
    return lean_document_t::k_none;
}

bool lean_cursor_t::first_child(const char* name) {
    if (!doc_->is_element(node_)) return false;
    return move_to(matching(doc_->first_child(node_), name));
}

bool lean_cursor_t::next(const char* name) {
    if (!doc_->is_element(node_)) return false;
    return move_to(matching(doc_->next_sibling(node_), name));
}

uint32_t lean_cursor_t::element_from(uint32_t node) const {
    while (node != lean_document_t::k_none && !doc_->is_element(node))
        node = doc_->next_sibling(node);
    return node;
}

bool lean_cursor_t::first_element() {
    if (!doc_->is_element(node_)) return false;
    return move_to(element_from(doc_->first_child(node_)));
}

bool lean_cursor_t::next_element() {
    if (node_ == lean_document_t::k_none) return false;
    return move_to(element_from(doc_->next_sibling(node_)));
}

std::string_view lean_cursor_t::name() const {
    return doc_->is_element(node_) ? doc_->value(node_) : std::string_view();
}

int lean_cursor_t::child_count() const {
    if (node_ == lean_document_t::k_none) return 0;
    if (!doc_->is_element(node_)) return -1;
    int n = 0;
    for (uint32_t c = doc_->first_child(node_); c != lean_document_t::k_none;
         c = doc_->next_sibling(c))
        ++n;
    return n;
}

bool lean_cursor_t::text(std::string_view& out) const {
    if (!doc_->is_element(node_)) return false;
    const uint32_t first = doc_->first_child(node_);
    if (first == lean_document_t::k_none || !doc_->is_text(first)) return false;
    std::string_view t = doc_->value(first);
    if (t.empty()) return false;
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    out = t;
    return true;
}

char* lean_cursor_t::get_string() const {
    std::string_view t;
    if (!text(t)) return nullptr;
    auto* block = static_cast<char*>(mem_alloc_zero(t.size() + 1));
    if (block && !t.empty()) std::memcpy(block, t.data(), t.size());
    return block;
}

int lean_cursor_t::get_int(int def) const {
    std::string_view t;
    return text(t) ? string2int(t.data(), static_cast<int>(t.size())) : def;
}

bool lean_cursor_t::get_bool(bool def) const {
    std::string_view t;
    if (!text(t)) return def;
    if (t.size() != 5) return true;
    for (std::size_t i = 0; i < 5; ++i) {
        char c = t[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "false"[i]) return true;
    }
    return false;
}

bool open_result(lean_cursor_t& doc, const char* op) {
    if (!op) return false;
    doc.root();
    if (!doc.node() || !doc.first_child("soap:Body")) return false;
    const std::string name(op);
    return doc.first_child((name + "Response").c_str()) &&
           doc.first_child((name + "Result").c_str());
}

}  // namespace cloud_reply
