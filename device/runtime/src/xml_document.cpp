#include "xml_document.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/memory.h"
#include "runtime/text.h"
#include "xml_nesting.h"

namespace {

// Zeros after a parsed text: more than the longest UTF-8 sequence TinyXML may step over.
constexpr std::size_t k_parse_padding = 8;

TiXmlNode* as_node(void* node) {
    return static_cast<TiXmlNode*>(node);
}

TiXmlElement* as_element(void* node) {
    return node ? as_node(node)->ToElement() : nullptr;
}

// The element text as the getters read it: the first child's value when that child is a text
// node, with one pair of surrounding double quotes removed. Empty when there is no text copy.
bool element_text(void* node, std::string_view& out) {
    TiXmlElement* e = as_element(node);
    if (!e) return false;
    TiXmlNode* first = e->FirstChild();
    if (!first || !first->ToText()) return false;
    std::string_view text = first->ValueStr();
    if (text.empty()) return false;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    out = text;
    return true;
}

// A new zero-filled block holding text and a terminator; the caller frees it with mem_free.
char* copy_text(std::string_view text) {
    if (text.size() >= UINT32_MAX) return nullptr;
    auto* block = static_cast<char*>(mem_alloc_zero(text.size() + 1));
    if (block && !text.empty()) std::memcpy(block, text.data(), text.size());
    return block;
}

int to_int(std::string_view text) {
    return string2int(text.data(), static_cast<int>(text.size()));
}

double to_double(std::string_view text) {
    return string2double(text.data(), static_cast<int>(text.size()));
}

// Like atoll on at most the first 100 characters, but saturating instead of overflowing.
int64_t to_int64(std::string_view text) {
    char local[101] = {};
    std::memcpy(local, text.data(), text.size() < 100 ? text.size() : 100);
    return std::strtoll(local, nullptr, 10);
}

bool is_false_text(std::string_view text) {
    if (text.size() != 5) return false;
    for (size_t i = 0; i < 5; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "false"[i]) return false;
    }
    return true;
}

bool attribute_text(void* node, const char* name, std::string_view& out) {
    TiXmlElement* e = as_element(node);
    if (!e || !name) return false;
    const char* value = e->Attribute(name);
    if (!value || !*value) return false;
    out = value;
    return true;
}

bool names_equal(TiXmlNode* node, const char* name) {
    const std::string& value = node->ValueStr();
    const int n = static_cast<int>(std::strlen(name));
    return static_cast<int>(value.size()) == n &&
           string_compare_nocase(value.c_str(), n, name, n) == 0;
}

// Appends text with every line end as XML reads it: a carriage return, alone or before a line
// feed, becomes one line feed. A character reference to a carriage return is no line end, and
// stays one.
void append_normalised_lines(std::string& out, std::string_view text) {
    for (std::size_t at = 0;;) {
        const std::size_t cr = text.find('\r', at);
        if (cr == std::string_view::npos) {
            out.append(text.substr(at));
            return;
        }
        out.append(text.substr(at, cr - at));
        out.push_back('\n');
        at = cr + 1;
        if (at < text.size() && text[at] == '\n') ++at;
    }
}

void append_text(void* node, const char* text) {
    TiXmlElement* e = as_element(node);
    if (e && text) e->LinkEndChild(new TiXmlText(text));
}

}  // namespace

void xml_t::keep_white_space() {
    // Only ever written from true to false, and only while it is still true: a later call (the
    // module registers again from sdk_init) reads it and writes nothing, so parses running on
    // other threads never see a write.
    static std::once_flag once;
    std::call_once(once, [] {
        if (TiXmlBase::IsWhiteSpaceCondensed()) TiXmlBase::SetCondenseWhiteSpace(false);
    });
}

int xml_t::decode_string(const char* text) {
    if (!text) return -1;
    document_.Clear();
    document_.ClearError();
    if (!xml_nesting_within(text, k_xml_max_nesting)) return -1;
    // In UTF-8 mode TinyXML takes a lead byte's whole sequence before it looks at the bytes, so a
    // text ending inside a sequence makes it step over the terminator: it parses a copy followed
    // by enough zeros for the longest sequence. The copy's line ends are those XML reads: TinyXML
    // normalises them only when it loads a file.
    const std::size_t length = std::strlen(text);
    std::string padded;
    padded.reserve(length + k_parse_padding);
    append_normalised_lines(padded, {text, length});
    padded.append(k_parse_padding, '\0');
    // TinyXML returns no end position for a document that ends right after its root element,
    // so failure is read from its error state.
    document_.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return document_.Error() ? -1 : 0;
}

char* xml_t::encode_string() {
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    document_.Accept(&printer);
    if (printer.Size() == 0) return nullptr;
    return copy_text({printer.CStr(), printer.Size()});
}

void* xml_t::get_root() {
    return document_.RootElement();
}

void* xml_t::new_root(const char* name, const char* version, const char* encoding,
                      const char* standalone) {
    if (!name || !version || !encoding || !standalone) return nullptr;
    document_.Clear();
    document_.LinkEndChild(new TiXmlDeclaration(version, encoding, standalone));
    return document_.LinkEndChild(new TiXmlElement(name));
}

int xml_t::get_int(void* node, int def) {
    std::string_view text;
    return element_text(node, text) ? to_int(text) : def;
}

int64_t xml_t::get_int64(void* node, int64_t def) {
    std::string_view text;
    return element_text(node, text) ? to_int64(text) : def;
}

double xml_t::get_double(void* node, double def) {
    std::string_view text;
    return element_text(node, text) ? to_double(text) : def;
}

bool xml_t::get_bool(void* node, bool def) {
    std::string_view text;
    return element_text(node, text) ? !is_false_text(text) : def;
}

char* xml_t::get_string(void* node) {
    std::string_view text;
    return element_text(node, text) ? copy_text(text) : nullptr;
}

int xml_t::get_attribute_int(void* node, const char* name, int def) {
    std::string_view text;
    return attribute_text(node, name, text) ? to_int(text) : def;
}

int64_t xml_t::get_attribute_int64(void* node, const char* name, int64_t def) {
    std::string_view text;
    return attribute_text(node, name, text) ? to_int64(text) : def;
}

double xml_t::get_attribute_double(void* node, const char* name, double def) {
    std::string_view text;
    return attribute_text(node, name, text) ? to_double(text) : def;
}

char* xml_t::get_attribute(void* node, const char* name) {
    std::string_view text;
    return attribute_text(node, name, text) ? copy_text(text) : nullptr;
}

char* xml_t::get_all_attribute(void* node) {
    constexpr size_t k_block = 1024;
    TiXmlElement* e = as_element(node);
    if (!e) return nullptr;
    auto* block = static_cast<char*>(mem_alloc_zero(k_block));
    if (!block) return nullptr;
    size_t used = 0;
    // name "/" value "/" per attribute; the list is cut at the last whole piece that fits.
    auto put = [&](std::string_view piece) {
        if (piece.size() > k_block - 1 - used) return false;
        std::memcpy(block + used, piece.data(), piece.size());
        used += piece.size();
        return true;
    };
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        std::string_view value = a->ValueStr();
        if (value.empty()) value = " ";
        if (!put(a->NameTStr()) || !put("/") || !put(value) || !put("/")) break;
    }
    return block;
}

void xml_t::set_int(void* node, int value) {
    char text[15];
    int2string(value, text, sizeof text, 10);
    append_text(node, text);
}

void xml_t::set_int64(void* node, int64_t value) {
    char text[25];
    int642string(value, text, sizeof text, 10);
    append_text(node, text);
}

void xml_t::set_double(void* node, double value) {
    char text[30];
    if (double2string(text, sizeof text, 10, value) > 0) append_text(node, text);
}

void xml_t::set_bool(void* node, bool value) {
    set_int(node, value ? 1 : 0);
}

void xml_t::set_string(void* node, const char* text) {
    append_text(node, text);
}

void xml_t::set_attribute_int(void* node, const char* name, int value) {
    char text[15];
    int2string(value, text, sizeof text, 10);
    set_attribute(node, name, text);
}

void xml_t::set_attribute_int64(void* node, const char* name, int64_t value) {
    char text[25];
    int642string(value, text, sizeof text, 10);
    set_attribute(node, name, text);
}

void xml_t::set_attribute_double(void* node, const char* name, double value) {
    char text[30];
    if (double2string(text, sizeof text, 10, value) > 0) set_attribute(node, name, text);
}

void xml_t::set_attribute(void* node, const char* name, const char* text) {
    TiXmlElement* e = as_element(node);
    if (e && name && text) e->SetAttribute(name, text);
}

void xml_t::remove_attribute(void* node, const char* name) {
    TiXmlElement* e = as_element(node);
    if (e && name) e->RemoveAttribute(name);
}

void* xml_t::new_child(void* node, const char* name, const char* text) {
    TiXmlElement* e = as_element(node);
    if (!e || !name) return nullptr;
    auto* child = new TiXmlElement(name);
    if (text) child->LinkEndChild(new TiXmlText(text));
    return e->LinkEndChild(child);
}

bool xml_t::remove_child(void* parent, void* child) {
    // TinyXML asserts on a node that is not a child of parent: check first.
    if (!parent || !child || as_node(child)->Parent() != as_node(parent)) return false;
    return as_node(parent)->RemoveChild(as_node(child));
}

void* xml_t::get_parent(void* node) {
    TiXmlElement* e = as_element(node);
    return e ? e->Parent() : nullptr;
}

const char* xml_t::get_name(void* node) {
    return node ? as_node(node)->Value() : nullptr;
}

int xml_t::child_count(void* node) {
    TiXmlElement* e = as_element(node);
    if (!e) return -1;
    int n = 0;
    for (TiXmlNode* c = e->FirstChild(); c; c = c->NextSibling()) ++n;
    return n;
}

// One step from an element to a related node: with a name, the nearest one whose value equals
// it; without, the nearest one of any kind. Null when node is not an element.
template <class Named, class Any>
static void* step_from(void* node, const char* name, Named named, Any any) {
    TiXmlElement* e = as_element(node);
    if (!e) return nullptr;
    return name ? (e->*named)(name) : (e->*any)();
}

using named_step_t = TiXmlNode* (TiXmlNode::*)(const char*);
using any_step_t = TiXmlNode* (TiXmlNode::*)();

void* xml_t::first_child(void* node, const char* name) {
    return step_from(node, name, named_step_t(&TiXmlNode::FirstChild),
                     any_step_t(&TiXmlNode::FirstChild));
}

void* xml_t::last_child(void* node, const char* name) {
    return step_from(node, name, named_step_t(&TiXmlNode::LastChild),
                     any_step_t(&TiXmlNode::LastChild));
}

void* xml_t::prev_sibling(void* node, const char* name) {
    return step_from(node, name, named_step_t(&TiXmlNode::PreviousSibling),
                     any_step_t(&TiXmlNode::PreviousSibling));
}

void* xml_t::next_sibling(void* node, const char* name) {
    return step_from(node, name, named_step_t(&TiXmlNode::NextSibling),
                     any_step_t(&TiXmlNode::NextSibling));
}

void* xml_t::first_element(void* node) {
    TiXmlElement* e = as_element(node);
    return e ? e->FirstChildElement() : nullptr;
}

// From a node of any kind: a walk may stand on text or a comment.
void* xml_t::next_element(void* node) {
    return node ? as_node(node)->NextSiblingElement() : nullptr;
}

// A resumable pre-order walk below *start. Elements below a node whose first child is text are
// not visited. *next holds the first child of a returned element, where the walk goes on.
void* xml_t::find_all(void* node, const char* name, void** start, void** next) {
    if (!name || !start || !next) return nullptr;
    TiXmlNode* last = nullptr;
    TiXmlNode* candidate = nullptr;
    if (!*start) {
        TiXmlNode* root = as_node(node);
        if (!root) return nullptr;
        TiXmlNode* first = root->FirstChild();
        // Nothing to walk: the search is over at once (nothing is remembered, so the next
        // search starts afresh from wherever the caller stands).
        if (!first || first->ToText()) return nullptr;
        *start = root;
        last = root;
        candidate = first;
    } else if (*next) {
        candidate = as_node(*next);
        *next = nullptr;
        last = candidate;
    } else {
        last = as_node(node);
        candidate = last ? last->NextSibling() : nullptr;
    }

    for (;;) {
        while (!candidate) {
            TiXmlNode* parent = last ? last->Parent() : nullptr;
            if (!parent || parent == *start) {
                *start = *next = nullptr;
                return nullptr;
            }
            last = parent;
            candidate = parent->NextSibling();
        }
        last = candidate;
        TiXmlNode* first = candidate->FirstChild();
        const bool match = names_equal(candidate, name);
        if (!first || first->ToText()) {
            if (match) return candidate;
            candidate = candidate->NextSibling();
        } else if (match) {
            *next = first;
            return candidate;
        } else {
            candidate = first;
        }
    }
}
