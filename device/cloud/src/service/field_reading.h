#pragma once
// Reading the fields of a reply item into fixed-width records: texts cut to their field's width
// less one and always ended, numbers and flags with their readings for a missing element and for
// an element without text.
#include <cstddef>
#include <cstring>

#include "protocol/xml_cursor.h"
#include "runtime/memory.h"

namespace cloud_fields {

// Copies the current element's text into field (empty when it has none).
template <std::size_t N>
void copy_text(xml_cursor& at, char (&field)[N]) {
    char* t = at.get_string();
    std::size_t n = t ? std::strlen(t) : 0;
    if (n > N - 1) n = N - 1;
    if (n) std::memcpy(field, t, n);
    field[n] = '\0';
    mem_free(t);
}

// The element `name` under item into field; a missing element leaves the field as it was.
template <std::size_t N>
void text(const xml_cursor& item, const char* name, char (&field)[N]) {
    xml_cursor at = item;
    if (at.first_child(name)) copy_text(at, field);
}

// The element `name` under item as a heap text of the device side's allocator (mem_free): null
// when the element is missing or has no text.
inline char* heap_text(const xml_cursor& item, const char* name) {
    xml_cursor at = item;
    return at.first_child(name) ? at.get_string() : nullptr;
}

inline int number(const xml_cursor& item, const char* name, int missing, int empty) {
    xml_cursor at = item;
    return at.first_child(name) ? at.get_int(empty) : missing;
}

// A record's integer field: 0 when the element is missing (the record's zero fill), -1 when it
// has no text.
inline int record_number(const xml_cursor& item, const char* name) {
    return number(item, name, 0, -1);
}

inline bool flag(const xml_cursor& item, const char* name, bool missing, bool empty) {
    xml_cursor at = item;
    return at.first_child(name) ? at.get_bool(empty) : missing;
}

}  // namespace cloud_fields
