#pragma once
// Reading one shared device's tags, apart from the share list's reader so that a test or a fuzz
// target can hand it a count of its own (the count of the "Tags" element's child elements, which
// are its tags whatever their names).
#include <cstddef>
#include <cstdint>

#include "cloud/web_records.h"
#include "protocol/xml_cursor.h"
#include "runtime/memory.h"
#include "service/field_reading.h"
#include "service/reply_budget.h"

namespace cloud_share {

using share_tag_t = char[1024];

// What a kept shared device costs besides its tags: its record in a heap block of its own and its
// place in the kept list (which grows by doubling).
inline constexpr std::size_t k_share_record_bytes =
    sizeof(_ShareDeviceInfo) + cloud_reply::k_heap_block_bytes + 2 * sizeof(_ShareDeviceInfo*);

// tags stands on the entry's "Tags" element (of either cursor). Takes the array of count tags,
// one heap block, from budget (nothing when the element has no child elements); false when the
// budget refuses it.
template <class Cursor>
bool take_tags(Cursor tags, std::size_t count, cloud_reply::reply_budget_t& budget) {
    if (count == 0 || !tags.first_element()) return true;
    return count <= static_cast<std::size_t>(INT32_MAX) &&
           budget.take(count, sizeof(share_tag_t), "GetShareDevice tags") &&
           budget.take(1, cloud_reply::block_overhead(count * sizeof(share_tag_t)),
                       "GetShareDevice tags");
}

// Fills r's tag array with the texts of its child elements, count of them at most. False,
// leaving r without tags, when no memory is left.
template <class Cursor>
bool fill_tags(Cursor tags, std::size_t count, _ShareDeviceInfo& r) {
    if (count == 0 || !tags.first_element()) return true;
    if (count > static_cast<std::size_t>(INT32_MAX)) return false;
    auto* block = static_cast<share_tag_t*>(mem_alloc_zero_array(count, sizeof(share_tag_t)));
    if (!block) return false;
    r.tags = block;
    std::size_t filled = 0;
    while (filled < count) {
        cloud_fields::copy_text(tags, block[filled++]);
        if (!tags.next_element()) break;
    }
    r.tag_count = static_cast<int32_t>(filled);
    return true;
}

// Both: false, leaving r without tags, when the budget refuses count tags or no memory is left.
bool read_tags(xml_cursor tags, std::size_t count, cloud_reply::reply_budget_t& budget,
               _ShareDeviceInfo& r);

}  // namespace cloud_share
