#pragma once
// The XML module: every protocol body, search message and service answer is built and read
// through one class published under "uid.impl.xml.xml". An object owns one document; a node is
// an opaque pointer into it, valid until the node is removed or the document is replaced
// (decode_string, new_root) or destroyed.
//
// Texts handed out (encode_string, get_string, get_attribute, get_all_attribute) are new blocks
// from mem_alloc_zero that the caller frees with mem_free; get_name points into the node.
// Element text is the value of an element's first child when that child is text; the getters
// drop one pair of surrounding double quotes. Setters append a text child (a second set adds a
// second one). Text is escaped when printed; DTDs and entities of a parsed text are not expanded.
#include <cstdint>

#include "runtime/handle.h"

inline constexpr const char k_xml_uid[] = "uid.impl.xml.xml";

// The deepest element nesting decode_string takes (a text nested deeper is refused); real
// messages use fewer than ten levels.
inline constexpr int k_xml_max_nesting = 256;

// The class table, slots in this order.
struct xml_intf_t : bio_interface_t {
    int (*decode_string)(void* self, const char* text);
    char* (*encode_string)(void* self);
    void* (*get_root)(void* self);
    void* (*new_root)(void* self, const char* name, const char* version, const char* encoding,
                      const char* standalone);
    int (*get_int)(void* self, void* node, int def);
    int64_t (*get_int64)(void* self, void* node, int64_t def);
    double (*get_double)(void* self, void* node, double def);
    bool (*get_bool)(void* self, void* node, bool def);
    char* (*get_string)(void* self, void* node);
    int (*get_attribute_int)(void* self, void* node, const char* name, int def);
    int64_t (*get_attribute_int64)(void* self, void* node, const char* name, int64_t def);
    double (*get_attribute_double)(void* self, void* node, const char* name, double def);
    char* (*get_attribute)(void* self, void* node, const char* name);
    char* (*get_all_attribute)(void* self, void* node);
    void (*set_int)(void* self, void* node, int value);
    void (*set_double)(void* self, void* node, double value);
    void (*set_bool)(void* self, void* node, bool value);
    void (*set_string)(void* self, void* node, const char* text);
    void (*set_attribute_int)(void* self, void* node, const char* name, int value);
    void (*set_attribute_int64)(void* self, void* node, const char* name, int64_t value);
    void (*set_attribute_double)(void* self, void* node, const char* name, double value);
    void (*set_attribute)(void* self, void* node, const char* name, const char* text);
    void (*remove_attribute)(void* self, void* node, const char* name);
    void* (*new_child)(void* self, void* node, const char* name, const char* text);
    bool (*remove_child)(void* self, void* parent, void* child);
    void* (*get_parent)(void* self, void* node);
    const char* (*get_name)(void* self, void* node);
    int (*child_count)(void* self, void* node);
    void* (*first_child)(void* self, void* node, const char* name);
    void* (*last_child)(void* self, void* node, const char* name);
    void* (*prev_sibling)(void* self, void* node, const char* name);
    void* (*next_sibling)(void* self, void* node, const char* name);
    void* (*find_all)(void* self, void* node, const char* name, void** start, void** next);
    void (*set_int64)(void* self, void* node, int64_t value);
    void* (*first_element)(void* self, void* node);
    void* (*next_element)(void* self, void* node);
};

// Registers the XML class (at program load, and again from sdk_init; a repeat changes nothing).
void bio_register_xml();

// Client handle of the XML module; its getter does not wait for the registration.
class xml_r : public bio_handle_tt<xml_intf_t, k_xml_uid, bio_getter::no_wait> {
public:
    using bio_handle_tt::bio_handle_tt;

    int decode_string(const char* text) const {
        return call_slot(&xml_intf_t::decode_string, -1, text);
    }
    char* encode_string() const { return call_slot(&xml_intf_t::encode_string, nullptr_text()); }
    void* get_root() const { return call_slot(&xml_intf_t::get_root, no_node()); }
    void* new_root(const char* name, const char* version, const char* encoding,
                   const char* standalone) const {
        return call_slot(&xml_intf_t::new_root, no_node(), name, version, encoding, standalone);
    }

    int get_int(void* node, int def) const {
        return call_slot(&xml_intf_t::get_int, def, node, def);
    }
    int64_t get_int64(void* node, int64_t def) const {
        return call_slot(&xml_intf_t::get_int64, def, node, def);
    }
    double get_double(void* node, double def) const {
        return call_slot(&xml_intf_t::get_double, def, node, def);
    }
    bool get_bool(void* node, bool def) const {
        return call_slot(&xml_intf_t::get_bool, def, node, def);
    }
    char* get_string(void* node) const {
        return call_slot(&xml_intf_t::get_string, nullptr_text(), node);
    }
    int get_attribute_int(void* node, const char* name, int def) const {
        return call_slot(&xml_intf_t::get_attribute_int, def, node, name, def);
    }
    int64_t get_attribute_int64(void* node, const char* name, int64_t def) const {
        return call_slot(&xml_intf_t::get_attribute_int64, def, node, name, def);
    }
    double get_attribute_double(void* node, const char* name, double def) const {
        return call_slot(&xml_intf_t::get_attribute_double, def, node, name, def);
    }
    char* get_attribute(void* node, const char* name) const {
        return call_slot(&xml_intf_t::get_attribute, nullptr_text(), node, name);
    }
    char* get_all_attribute(void* node) const {
        return call_slot(&xml_intf_t::get_all_attribute, nullptr_text(), node);
    }

    void set_int(void* node, int value) const { call_slot_void(&xml_intf_t::set_int, node, value); }
    void set_int64(void* node, int64_t value) const {
        call_slot_void(&xml_intf_t::set_int64, node, value);
    }
    void set_double(void* node, double value) const {
        call_slot_void(&xml_intf_t::set_double, node, value);
    }
    void set_bool(void* node, bool value) const {
        call_slot_void(&xml_intf_t::set_bool, node, value);
    }
    void set_string(void* node, const char* text) const {
        call_slot_void(&xml_intf_t::set_string, node, text);
    }
    void set_attribute_int(void* node, const char* name, int value) const {
        call_slot_void(&xml_intf_t::set_attribute_int, node, name, value);
    }
    void set_attribute_int64(void* node, const char* name, int64_t value) const {
        call_slot_void(&xml_intf_t::set_attribute_int64, node, name, value);
    }
    void set_attribute_double(void* node, const char* name, double value) const {
        call_slot_void(&xml_intf_t::set_attribute_double, node, name, value);
    }
    void set_attribute(void* node, const char* name, const char* text) const {
        call_slot_void(&xml_intf_t::set_attribute, node, name, text);
    }
    void remove_attribute(void* node, const char* name) const {
        call_slot_void(&xml_intf_t::remove_attribute, node, name);
    }

    void* new_child(void* node, const char* name, const char* text) const {
        return call_slot(&xml_intf_t::new_child, no_node(), node, name, text);
    }
    bool remove_child(void* parent, void* child) const {
        return call_slot(&xml_intf_t::remove_child, false, parent, child);
    }
    void* get_parent(void* node) const {
        return call_slot(&xml_intf_t::get_parent, no_node(), node);
    }
    const char* get_name(void* node) const {
        return call_slot(&xml_intf_t::get_name, static_cast<const char*>(nullptr), node);
    }
    int child_count(void* node) const { return call_slot(&xml_intf_t::child_count, -1, node); }
    void* first_child(void* node, const char* name) const {
        return call_slot(&xml_intf_t::first_child, no_node(), node, name);
    }
    void* last_child(void* node, const char* name) const {
        return call_slot(&xml_intf_t::last_child, no_node(), node, name);
    }
    void* prev_sibling(void* node, const char* name) const {
        return call_slot(&xml_intf_t::prev_sibling, no_node(), node, name);
    }
    void* next_sibling(void* node, const char* name) const {
        return call_slot(&xml_intf_t::next_sibling, no_node(), node, name);
    }
    // Resumable search below node for elements named name (ignoring case), in document order.
    // start and next are two words the caller keeps between calls (both null to begin); pass
    // the node returned last each time and stop at null.
    void* find_all(void* node, const char* name, void** start, void** next) const {
        return call_slot(&xml_intf_t::find_all, no_node(), node, name, start, next);
    }
    // The first child element of node, and the next sibling element of node, whatever their
    // names: text and comments in between are stepped over. One step each, so a walk over the
    // children of an element costs their number.
    void* first_element(void* node) const {
        return call_slot(&xml_intf_t::first_element, no_node(), node);
    }
    void* next_element(void* node) const {
        return call_slot(&xml_intf_t::next_element, no_node(), node);
    }

private:
    static constexpr void* no_node() { return nullptr; }
    static constexpr char* nullptr_text() { return nullptr; }
};
