#pragma once
// A light reading of the large list replies (a 100,000-device list is about 50 MiB): one pass
// over the reply's bytes into a flat table of nodes that point into those bytes (or, for a value
// with references or line ends to rewrite, into one buffer of such values), in place of the XML
// module's document of one heap object and string per node.
//
// It reads what a well-formed reply in UTF-8 can hold: a declaration, elements with any number
// of attributes, text with character and entity references, line ends as XML reads them (a
// carriage return, alone or before a line feed, is one line feed), comments and CDATA sections.
// Anything else (processing instructions, document types, malformed references, '<' in an
// attribute value, invalid UTF-8, the byte sequences the XML module's parser skips as white
// space, nesting deeper than the module takes) makes parse() give up, and the caller reads the
// reply through the XML module as before. For every text it does accept, the nodes, their order,
// their values and the cursor moves below are exactly those of the XML module's document, down to
// what its parser does with a reference it does not know (the '&' is dropped): the list readers
// are written once for both cursors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cloud_reply {

class lean_document_t {
public:
    enum class parse_t {
        read,         // the document holds the text
        not_lean,     // the text is not of the shape above
        over_budget,  // reading it would hold more than the bytes it was given
    };
    // Reads text, holding at most limit bytes at any moment (its tables and their growth, the
    // heap's share of each block included); the document is left empty unless it was read. The
    // document points into text, which must outlive it.
    parse_t parse(const char* text, std::size_t limit);
    // Without a limit; false when the text is not of the shape above.
    bool parse(const char* text) { return parse(text, SIZE_MAX) == parse_t::read; }
    // What the document holds now: its tables as allocated, the heap's share of each included.
    std::size_t held_bytes() const;

    static constexpr uint32_t k_none = UINT32_MAX;
    uint32_t root() const { return root_; }
    bool is_element(uint32_t node) const { return kind_of(node) == kind_t::element; }
    bool is_text(uint32_t node) const { return kind_of(node) == kind_t::text; }
    uint32_t first_child(uint32_t node) const { return nodes_[node].first_child; }
    uint32_t next_sibling(uint32_t node) const { return nodes_[node].next; }
    // An element's name, a text's or a section's text, a comment's text.
    std::string_view value(uint32_t node) const {
        const node_t& n = nodes_[node];
        return {(n.decoded ? decoded_.data() : text_) + n.at, n.length};
    }
    std::size_t node_count() const { return nodes_.size(); }

private:
    // A CDATA section is a text node, as in the XML module's document; a comment is neither an
    // element nor a text.
    enum class kind_t : uint32_t { element, text, comment };
    struct node_t {
        uint32_t first_child = k_none;
        uint32_t next = k_none;
        uint32_t at = 0;  // offset of the value in the text or in decoded_
        uint32_t length : 29 = 0;
        uint32_t kind : 2 = 0;
        uint32_t decoded : 1 = 0;
    };
    class parser_t;

    kind_t kind_of(uint32_t node) const {
        return node < nodes_.size() ? kind_t(nodes_[node].kind) : kind_t::comment;
    }
    void clear();

    const char* text_ = nullptr;
    // What a parse may hold at any moment, and whether a growth past it was refused.
    std::size_t limit_ = SIZE_MAX;
    bool over_ = false;
    std::vector<node_t> nodes_;
    std::string decoded_;  // values whose references or line ends were rewritten, as read
    uint32_t root_ = k_none;
};

// The moves and reads of the XML module's cursor that the list readers use, over a lean document:
// a failed move leaves the cursor where it was; steps and reads start from an element only;
// names compare with every kind of node (a text node's name is its text); an element's text is
// its first child's when that child is text, one pair of surrounding double quotes dropped.
class lean_cursor_t {
public:
    explicit lean_cursor_t(const lean_document_t& doc) : doc_(&doc) {}

    void root() { node_ = doc_->root(); }
    bool first_child(const char* name);
    bool next(const char* name);
    int child_count() const;
    // Element walks whatever the names: the first child element, and the next sibling element
    // from a node of any kind; a failed walk leaves the cursor where it was.
    bool first_element();
    bool next_element();
    // The current element's name; empty on text or without a node.
    std::string_view name() const;
    char* get_string() const;  // a new block of mem_alloc_zero, or null without text
    int get_int(int def) const;
    bool get_bool(bool def) const;
    const void* node() const { return node_ == lean_document_t::k_none ? nullptr : this; }

private:
    bool text(std::string_view& out) const;
    bool move_to(uint32_t target);
    uint32_t matching(uint32_t from, const char* name) const;
    // The first element among from and its following siblings, or none.
    uint32_t element_from(uint32_t node) const;

    const lean_document_t* doc_;
    uint32_t node_ = lean_document_t::k_none;
};

// As open_result over the XML module's cursor: descends through "soap:Body", op "Response" and
// op "Result", leaving the result current; false when a level is missing.
bool open_result(lean_cursor_t& doc, const char* op);

}  // namespace cloud_reply
