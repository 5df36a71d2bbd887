#include "service/lean_reply.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>

#include "runtime/memory.h"
#include "runtime/text.h"

namespace cloud_reply {
namespace {

// Deeper than any reply the service sends; a deeper text goes to the XML module, which has its
// own, higher limit.
constexpr std::size_t k_max_depth = 64;
// Attributes on one element (a reply's elements carry at most a few namespace declarations).
constexpr std::size_t k_max_attributes = 16;
// Attributes in one text: the XML module refuses a text with very many.
constexpr std::size_t k_max_text_attributes = 4096;
// Values are addressed by 32-bit offsets and 30-bit lengths.
constexpr std::size_t k_max_text = (std::size_t(1) << 30) - 1;

// The XML module's parser reads white space with isspace (plus '\n' and '\r'); '\r' is refused
// before it gets here.
bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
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

struct entity_t {
    std::string_view text;
    char value;
};
constexpr entity_t k_entities[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

}  // namespace

class lean_document_t::parser_t {
public:
    parser_t(lean_document_t& doc, const char* text) : doc_(doc), begin_(text), p_(text) {}

    bool run() {
        skip_space();
        if (starts_with("<?xml") && !declaration()) return false;
        skip_space();
        if (*p_ != '<' || !is_name_start(p_[1])) return false;
        if (!element_tree()) return false;
        skip_space();
        return *p_ == '\0';
    }

private:
    bool starts_with(std::string_view s) const { return std::strncmp(p_, s.data(), s.size()) == 0; }

    void skip_space() {
        while (is_space(*p_)) ++p_;
    }

    // "<?xml" then version, encoding and standalone with plain quoted values, then "?>".
    bool declaration() {
        p_ += 5;
        for (;;) {
            const char* before = p_;
            skip_space();
            if (starts_with("?>")) {
                p_ += 2;
                return true;
            }
            if (p_ == before) return false;
            if (!(starts_with("version=") || starts_with("encoding=") ||
                  starts_with("standalone=")))
                return false;
            p_ = std::strchr(p_, '=') + 1;
            const char quote = *p_;
            if (quote != '"' && quote != '\'') return false;
            for (++p_; *p_ != quote; ++p_)
                if (!(std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '.' || *p_ == '-' ||
                      *p_ == '_'))
                    return false;
            ++p_;
        }
    }

    bool name(std::string_view& out) {
        const char* start = p_;
        if (!is_name_start(*p_)) return false;
        while (is_name_char(*p_)) ++p_;
        out = {start, std::size_t(p_ - start)};
        return true;
    }

    uint32_t add(bool element, uint32_t at, std::size_t length, bool decoded) {
        const auto index = static_cast<uint32_t>(doc_.nodes_.size());
        node_t n;
        n.at = at;
        n.length = static_cast<uint32_t>(length);
        n.element = element;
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
        return index;
    }

    // At '<' and a name start: the start tag and its attributes. Sets `empty` for "/>".
    bool start_tag(bool& empty) {
        ++p_;
        std::string_view tag;
        if (!name(tag)) return false;
        if (stack_.size() >= k_max_depth) return false;
        const uint32_t node = add(true, offset(tag.data()), tag.size(), false);
        std::string_view attributes[k_max_attributes];
        std::size_t count = 0;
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
            // name = "value": plain text, no markup or entity inside.
            std::string_view attribute;
            if (count == k_max_attributes || ++attributes_seen_ > k_max_text_attributes ||
                !name(attribute))
                return false;
            for (std::size_t i = 0; i < count; ++i)
                if (attributes[i] == attribute) return false;  // refused as a duplicate
            attributes[count++] = attribute;
            skip_space();
            if (*p_ != '=') return false;
            ++p_;
            skip_space();
            const char quote = *p_;
            if (quote != '"' && quote != '\'') return false;
            ++p_;
            while (*p_ != quote) {
                if (*p_ == '\0' || *p_ == '<' || *p_ == '&' || *p_ == '\r') return false;
                const std::size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p_));
                if (n == 0) return false;
                p_ += n;
            }
            ++p_;
        }
        if (!empty) stack_.push_back({node, k_none, tag});
        return true;
    }

    // The text up to the next '<' (p_ at the run's first byte): a text node unless it is blank.
    bool text_run() {
        const char* start = p_;
        bool blank = true, entities = false;
        while (*p_ != '<') {
            const char c = *p_;
            if (c == '\0' || c == '\r') return false;
            if (c == '&') {
                bool known = false;
                for (const entity_t& e : k_entities)
                    if (starts_with(e.text)) {
                        p_ += e.text.size();
                        known = true;
                        break;
                    }
                if (!known) return false;
                entities = true;
                blank = false;
                continue;
            }
            const std::size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p_));
            if (n == 0) return false;
            if (!is_space(c)) blank = false;
            p_ += n;
        }
        if (blank) return true;
        const std::size_t length = std::size_t(p_ - start);
        if (!entities) {
            add(false, offset(start), length, false);
            return true;
        }
        const std::size_t at = doc_.decoded_.size();
        for (const char* q = start; q < p_;) {
            if (*q == '&') {
                for (const entity_t& e : k_entities)
                    if (std::strncmp(q, e.text.data(), e.text.size()) == 0) {
                        doc_.decoded_.push_back(e.value);
                        q += e.text.size();
                        break;
                    }
            } else {
                doc_.decoded_.push_back(*q++);
            }
        }
        if (doc_.decoded_.size() > k_max_text) return false;
        add(false, static_cast<uint32_t>(at), doc_.decoded_.size() - at, true);
        return true;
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
                if (std::strncmp(p_, open.data(), open.size()) != 0) return false;
                p_ += open.size();
                if (is_name_char(*p_)) return false;
                skip_space();
                if (*p_ != '>') return false;
                ++p_;
                stack_.pop_back();
                continue;
            }
            if (!is_name_start(p_[1])) return false;  // comments, CDATA, instructions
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
    const char* p_;
    std::vector<open_t> stack_;
    std::size_t attributes_seen_ = 0;
};

void lean_document_t::clear() {
    text_ = nullptr;
    nodes_.clear();
    decoded_.clear();
    root_ = k_none;
}

bool lean_document_t::parse(const char* text) {
    clear();
    if (!text) return false;
    const std::size_t length = std::strlen(text);
    if (length > k_max_text) return false;
    // An element starts at a '<' and a text ends at one; without mixed content no two nodes
    // share one, so their count is what the table needs (saving its regrowth). The reservation
    // is held to a share of the text's size, whatever its '<' count: a list reply needs less,
    // and a text that needs more grows the table.
    std::size_t marks = 0;
    for (const char *p = text, *end = text + length;
         (p = static_cast<const char*>(std::memchr(p, '<', std::size_t(end - p)))); ++p)
        ++marks;
    nodes_.reserve(std::min(marks, length / 8 + 16));
    text_ = text;
    bool read = false;
    try {
        read = parser_t(*this, text).run();
    } catch (const std::bad_alloc&) {
        read = false;  // the XML module's reading fails as cleanly, or copes
    }
    if (!read) clear();
    return read;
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
    if (first == lean_document_t::k_none || doc_->is_element(first)) return false;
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
