/*
 * Walks and builds an XML document through a current node, node_, that most calls act on. Copies
 * share one reference-counted document but keep their own position and search state. Building
 * starts with new_root; reading starts with decode and then root, because decode leaves no current
 * node. Without a node, the setters do nothing and navigation returns false.
 */
#include "protocol/xml_cursor.h"

xml_cursor::xml_cursor() : doc_(bio_new) {}

xml_cursor::~xml_cursor() {
    doc_.reset();
}

xml_cursor::xml_cursor(const xml_cursor& other)
    : doc_(other.doc_),
      node_(other.node_),
      search_root_(other.search_root_),
      search_next_(other.search_next_) {
    // Copying the handle adds no reference by itself, and the destructor gives one back, so the
    // copy takes its own here.
    doc_.retain();
}

xml_cursor& xml_cursor::operator=(const xml_cursor& other) {
    if (this == &other) return *this;
    // Retained before the reset: if both cursors share a document and other's reference were not
    // counted first, dropping ours could disturb a document still needed.
    other.doc_.retain();
    doc_.reset();
    doc_ = other.doc_;
    node_ = other.node_;
    search_root_ = other.search_root_;
    search_next_ = other.search_next_;
    return *this;
}

bool xml_cursor::new_root(const char* name, const char* version, const char* encoding,
                          const char* standalone) {
    node_ = doc_.new_root(name, version, encoding, standalone);
    // Search positions point into the earlier tree, so they are cleared with it.
    search_root_ = search_next_ = nullptr;
    return node_ != nullptr;
}

// Moves the cursor to the new child, so adding a sibling next needs a call to parent first.
void xml_cursor::new_child(const char* name, const char* text) {
    if (node_) node_ = doc_.new_child(node_, name, text);
}

void xml_cursor::parent() {
    if (node_) node_ = doc_.get_parent(node_);
}

void xml_cursor::set_attribute(const char* name, const char* text) {
    if (node_) doc_.set_attribute(node_, name, text);
}

void xml_cursor::set_attribute_int(const char* name, int value) {
    if (node_) doc_.set_attribute_int(node_, name, value);
}

void xml_cursor::set_int(int value) {
    if (node_) doc_.set_int(node_, value);
}

void xml_cursor::set_int64(int64_t value) {
    if (node_) doc_.set_int64(node_, value);
}

void xml_cursor::set_string(const char* text) {
    // A null text is ignored and the node keeps its content.
    if (node_ && text) doc_.set_string(node_, text);
}

void xml_cursor::set_bool(bool value) {
    if (node_) doc_.set_bool(node_, value);
}

char* xml_cursor::encode() {
    return doc_.encode_string();
}

int xml_cursor::decode(const char* text) {
    // The old nodes die with the old document.
    node_ = search_root_ = search_next_ = nullptr;
    return doc_.decode_string(text);
}

void xml_cursor::root() {
    node_ = doc_.get_root();
}

// Moves only to a non-null target. A failed lookup thus leaves the cursor in place, and a loop
// over next ends on the last match, not on null.
bool xml_cursor::move_to(void* target) {
    if (!target) return false;
    node_ = target;
    return true;
}

bool xml_cursor::first_child(const char* name) {
    return node_ && move_to(doc_.first_child(node_, name));
}

bool xml_cursor::next(const char* name) {
    return node_ && move_to(doc_.next_sibling(node_, name));
}

bool xml_cursor::find_all(const char* name) {
    if (!node_) return false;
    // The two search fields carry the progress from one call to the next, so repeated calls step
    // through the matches.
    void* found = doc_.find_all(node_, name, &search_root_, &search_next_);
    if (!found) {
        // Clearing them at the end lets the next call begin a new search, from node_, which still
        // stands on the last match.
        search_root_ = search_next_ = nullptr;
        return false;
    }
    node_ = found;
    return true;
}

char* xml_cursor::get_string() {
    return node_ ? doc_.get_string(node_) : nullptr;
}

int xml_cursor::get_int(int def) {
    // The default also covers a cursor with no current node.
    return node_ ? doc_.get_int(node_, def) : def;
}

int64_t xml_cursor::get_int64(int64_t def) {
    return node_ ? doc_.get_int64(node_, def) : def;
}

bool xml_cursor::get_bool(bool def) {
    return node_ ? doc_.get_bool(node_, def) : def;
}

char* xml_cursor::get_attribute(const char* name) {
    return node_ ? doc_.get_attribute(node_, name) : nullptr;
}

int xml_cursor::get_attribute_int(const char* name, int def) {
    return node_ ? doc_.get_attribute_int(node_, name, def) : 0;
}

int xml_cursor::child_count() {
    return node_ ? doc_.child_count(node_) : 0;
}

bool xml_cursor::first_element() {
    return node_ && move_to(doc_.first_element(node_));
}

bool xml_cursor::next_element() {
    return node_ && move_to(doc_.next_element(node_));
}

const char* xml_cursor::name() const {
    return node_ ? doc_.get_name(node_) : nullptr;
}
