#pragma once
// The list replies (groups, devices, transfer services and configurations, shared devices,
// alarms, notices) are read by the lean reader wherever it can (everything a well-formed reply
// in UTF-8 holds), and through the XML module's document otherwise; one reader, written for
// either cursor, does the work.
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "cloud/cloud_codes.h"
#include "protocol/xml_cursor.h"
#include "service/lean_reply.h"
#include "service/reply_budget.h"
#include "service/reply_reading.h"

namespace cloud_reply {

// Calls read(cursor, levels) with the cursor on op's result element (levels false, the cursor
// then unusable, when a level is missing or the text does not parse) and returns its code.
// Either document lives only while the list is read, and stands beside the records the reader
// makes and what the client keeps: it is held to what is left of the list's budget to hold, and
// held from it (hold), so that a text whose document would cost more is refused as the records
// would be (cloud_err_over_budget), and the records then have what the document leaves.
template <class Read>
int read_list_reply(const char* text, const char* op, reply_budget_t& budget, Read read) {
    {
        lean_document_t lean;
        switch (lean.parse(text, budget.left_to_hold())) {
            case lean_document_t::parse_t::read: {
                budget.hold(1, lean.held_bytes(), op);  // no more than was left: it was read
                lean_cursor_t doc(lean);
                const bool levels = open_result(doc, op);
                return read(doc, levels);
            }
            case lean_document_t::parse_t::over_budget:
                log_document_refused(op, reply_length(text), budget.left_to_hold());
                return cloud_err_over_budget;
            case lean_document_t::parse_t::not_lean:
                break;
        }
    }
    if (text && !budget.hold(mark_count(text), document_limits_t::k_bytes_per_mark, op))
        return cloud_err_over_budget;
    xml_cursor doc;
    const bool levels = text && doc.decode(text) == 0 && descend_to_result(doc, op);
    return read(doc, levels);
}

// A list's entries are the child elements of its element that carry the entry's name (every
// child element, for a list whose items are taken whatever they are called). Text, comments and
// elements of other names among them are no entries: they are neither counted nor read. Each
// entry is one distinct element, visited once, so a list is counted and read in one pass over
// its children each.

inline bool is_entry(const xml_cursor& at, const char* name) {
    const char* own = at.name();
    return !name || (own && std::string_view(own) == name);
}

inline bool is_entry(const lean_cursor_t& at, const char* name) {
    return !name || at.name() == name;
}

// Moves at from a list's element to its first entry named name (any, for null); false, at left
// where it was, when the list has none.
template <class Cursor>
bool first_entry(Cursor& at, const char* name) {
    Cursor walk = at;
    for (bool found = walk.first_element(); found; found = walk.next_element()) {
        if (is_entry(walk, name)) {
            at = walk;
            return true;
        }
    }
    return false;
}

// Moves at from an entry to the next entry of the same list; false, at left where it was, after
// the last.
template <class Cursor>
bool next_entry(Cursor& at, const char* name) {
    Cursor walk = at;
    while (walk.next_element()) {
        if (is_entry(walk, name)) {
            at = walk;
            return true;
        }
    }
    return false;
}

// Calls visit(entry) for each entry named name (any, for null) of the list whose element list
// stands on, in order; a visit that returns false ends the walk (and the call returns false).
template <class Cursor, class Visit>
bool for_each_entry(const Cursor& list, const char* name, Visit&& visit) {
    Cursor entry = list;
    for (bool more = first_entry(entry, name); more; more = next_entry(entry, name)) {
        if constexpr (std::is_same_v<decltype(visit(entry)), bool>) {
            if (!visit(entry)) return false;
        } else {
            visit(entry);
        }
    }
    return true;
}

// The number of entries named name (any, for null) of the list whose element list stands on.
template <class Cursor>
std::size_t count_entries(const Cursor& list, const char* name) {
    std::size_t n = 0;
    for_each_entry(list, name, [&n](const Cursor&) { ++n; });
    return n;
}

}  // namespace cloud_reply
