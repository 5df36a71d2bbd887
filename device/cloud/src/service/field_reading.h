#pragma once
// Reading the fields of a reply item into fixed-width records: texts cut to their field's width
// less one and always ended, numbers and flags with their readings for a missing element and for
// an element without text.
#include <cstddef>
#include <cstring>

#include "protocol/xml_cursor.h"
#include "runtime/memory.h"

namespace cloud_fields {

// Every reader takes the XML module's cursor (xml_cursor) or the lean one of the list replies
// (cloud_reply::lean_cursor_t): both move and read alike.

// Copies the current element's text into field (empty when it has none).
template <class Cursor, std::size_t N>
void copy_text(Cursor& at, char (&field)[N]) {
    char* t = at.get_string();
    std::size_t n = t ? std::strlen(t) : 0;
    if (n > N - 1) n = N - 1;
    if (n) std::memcpy(field, t, n);
    field[n] = '\0';
    mem_free(t);
}

// The element `name` under item into field; a missing element leaves the field as it was.
template <class Cursor, std::size_t N>
void text(const Cursor& item, const char* name, char (&field)[N]) {
    Cursor at = item;
    if (at.first_child(name)) copy_text(at, field);
}

// The element `name` under item as a heap text of the device side's allocator (mem_free): null
// when the element is missing or has no text.
template <class Cursor>
char* heap_text(const Cursor& item, const char* name) {
    Cursor at = item;
    return at.first_child(name) ? at.get_string() : nullptr;
}

template <class Cursor>
int number(const Cursor& item, const char* name, int missing, int empty) {
    Cursor at = item;
    return at.first_child(name) ? at.get_int(empty) : missing;
}

// A record's integer field: 0 when the element is missing (the record's zero fill), -1 when it
// has no text.
template <class Cursor>
int record_number(const Cursor& item, const char* name) {
    return number(item, name, 0, -1);
}

template <class Cursor>
bool flag(const Cursor& item, const char* name, bool missing, bool empty) {
    Cursor at = item;
    return at.first_child(name) ? at.get_bool(empty) : missing;
}

}  // namespace cloud_fields
