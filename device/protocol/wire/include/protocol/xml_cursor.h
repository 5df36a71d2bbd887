#pragma once
// The build and parse context of every device-side XML message: one document of the XML module
// and a current node. Writes act on the current node, moves change it, reads look at it. Nothing
// fails loudly: without a current node a write does nothing, a move reports false and a read
// gives the caller's default (get_attribute_int gives 0). Text results are new blocks that the
// caller frees with mem_free.
#include <cstdint>

#include "runtime/xml.h"

class xml_cursor {
public:
    xml_cursor();
    ~xml_cursor();
    // A copy works on the same document (one more reference) from the same position, so a
    // parser can walk the children of an element while the first cursor stays where it is.
    xml_cursor(const xml_cursor& other);
    xml_cursor& operator=(const xml_cursor& other);

    // Building. Requests use new_root("Message", "1.0", "utf-8", "").
    bool new_root(const char* name, const char* version, const char* encoding,
                  const char* standalone);
    void new_child(const char* name, const char* text = nullptr);
    void parent();
    void set_attribute(const char* name, const char* text);
    void set_attribute_int(const char* name, int value);
    void set_int(int value);
    void set_int64(int64_t value);
    void set_string(const char* text);
    void set_bool(bool value);
    char* encode();

    // Reading. decode replaces the document (0, or -1 on a parse error or a null text) and
    // leaves the current node alone: call root() next.
    int decode(const char* text);
    void root();
    bool first_child(const char* name);
    bool next(const char* name);
    // The next element named name (ignoring case) below the node that was current when the
    // search began; false, with the search forgotten, when the walk is over.
    bool find_all(const char* name);
    char* get_string();
    int get_int(int def);
    int64_t get_int64(int64_t def);
    bool get_bool(bool def);
    char* get_attribute(const char* name);
    int get_attribute_int(const char* name, int def);
    int child_count();
    // Element walks whatever the names: the first child element, the next sibling element.
    bool first_element();
    bool next_element();
    // The current node's name (points into the document), or null.
    const char* name() const;

    void* node() const { return node_; }
    // Back to a node this cursor's document handed out (node() of this cursor or a copy).
    bool go_to(void* node) { return move_to(node); }
    bool has_document() const { return doc_.valid(); }

private:
    // Moves there when target is a node; a failed move leaves the cursor where it was.
    bool move_to(void* target);

    xml_r doc_;
    void* node_ = nullptr;
    void* search_root_ = nullptr;
    void* search_next_ = nullptr;
};
