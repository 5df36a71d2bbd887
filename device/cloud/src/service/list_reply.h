#pragma once
// The list replies (groups, devices, transfer services and configurations, shared devices,
// alarms, notices) are read by the lean reader wherever it can (everything a well-formed reply
// in UTF-8 holds), and through the XML module's document otherwise; one reader, written for
// either cursor, does the work.
//
// How replies are read, and what they may make the client keep.
//
// Replies are read with two guarantees. A list's entries are the child elements of its result that
// carry the entry's name (every child element, for the share list, the alarms, the notices, a
// shared device's tags and the update's files, whose items have any name); text, comments and
// elements of other names are neither counted nor read, and each entry is one element visited once
// (`service/list_reply.h`: `first_entry`, `next_entry`, `count_entries`), so every list is read in
// one pass over its children. What a reply makes its reader keep is bounded by what it carries and
// by what its client keeps: every list reader counts its entries first and takes what they will
// cost from the reply's budget (`service/reply_budget.h`: 48 bytes per reply byte, 4 MiB at least,
// room for the densest genuine lists: a recorder's channel items and a group list's device ids
// each become a tree node of some 420 bytes, and a page of a thousand shared devices, whose
// fixed-width records take 3.7 KB each whatever they hold), held to what the client's other kept
// results leave of its limit (`service/kept_budget.h`: the setting `kept_limit`, 384 MiB by
// default), refusing a reply that asks for more with 0x40800012 before anything of it is kept. The
// client's budget has a place for each kept result (the tree's groups and devices, the places of
// nodes the tree let go of and keeps for its next lists, the relay records, the shared devices,
// the alarms, the notices, the kept texts and the lists of refreshes under way); a reply that
// replaces a kept result takes that result's place. An entry is charged the fixed part of what it
// becomes (a tree node with its index slots and record, a channel node, a placed device, a kept
// relay record and the copy of its service's servers each configured device keeps, a fixed-width
// share or alarm record and its place in its list; the tree's figures are
// `device_tree_updates_t::k_*_bytes`) and a list its texts, which are copies of the reply's own
// (twice for the device list, whose serials and channel names are kept twice). Each charge is a
// bound on every build: a record or text in a heap block of its own is charged the block's
// overhead (`k_heap_block_bytes`, a page for a large block), and the memory tests compare the
// charges with the allocator's count (the sanitizer's, or the C library's with the blocks its
// thread caches keep aside for reuse left out). A 100,000-device account's lists are charged 296
// MiB together (its device list 5.5 bytes a byte, 209 MiB of its 38 MiB), within the client's 384
// MiB. A channel list names each channel number once however often the text repeats it. Every size
// worked out from a count goes through the allocator's checked `mem_alloc_zero_array`. What a
// reader holds while it reads counts too: the document a reply is parsed into and the reader's
// working lists are held from the same budget as its records (`reply_budget_t::hold`), beside them
// and beside everything the client keeps until then, so a reply is refused before its reading
// takes more. The lists are read by the lean reader (sixteen bytes a node, its tables' growth held
// to the budget as it parses), which reads everything a well-formed reply in UTF-8 holds
// (character and entity references, line ends, comments, CDATA, any number of attributes) exactly
// as the XML module does; a list it leaves to the XML module's document (a few hundred bytes a
// node) is read only when its '<' count, at 256 bytes each, fits the list's budget beside its
// records. Any other reply goes to the document only when its '<' count fits the larger of 32 MiB
// and eight times its size at 256 bytes each, and what the client's limit leaves
// (`document_fits`); the document goes once its reader is done. So a reply of millions of empty
// elements is refused after one scan of its bytes, or within its budget, instead of after
// gigabytes of nodes. The XML module reads line ends as XML does (a carriage return, alone or
// before a line feed, is one line feed). And the caller gets exactly one result: the readers
// deliver through `done.result<Sig>()`, which marks the delivery, and a reader that throws before
// it delivered is run again with an error code, which every reader delivers with its empty values.
// The transport frames a reply by its Content-Length, or, without one, at its blank line (or an
// earlier envelope or page end).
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
