#pragma once
// A device's or a channel's record kept in one block with its texts: the record first, its texts
// packed behind it. A list refresh compares a device's seventeen texts in one or two neighbouring
// cache lines instead of seventeen separate allocations, and a device that goes frees one block.
//
// The record stays where it is for the node's whole life (callers hold it through the node
// record); texts that no longer fit the block's room go together into one spill allocation.
// A text pointer that someone else put into the record (neither in the block nor in the spill)
// is the record's all the same and is freed with it.
#include <cstddef>

#include "cloud/tree/records.h"

namespace cloud {

// A new block holding a copy of from (an empty record when from is null); throws std::bad_alloc.
_WebDeviceInfo* new_record_block(const _WebDeviceInfo* from);
_WebChannelInfo* new_record_block(const _WebChannelInfo* from);

// Copies from into the block's record: numbers as given, texts as copies (an unchanged text
// set stays as it is and nothing is written). Throws std::bad_alloc, leaving the record as it
// was, when a spill cannot be had.
void set_record_block(_WebDeviceInfo* record, const _WebDeviceInfo& from);
void set_record_block(_WebChannelInfo* record, const _WebChannelInfo& from);

// Frees the block with every text of its record.
void free_record_block(_WebDeviceInfo* record);
void free_record_block(_WebChannelInfo* record);

}  // namespace cloud
