#pragma once
// Reading one shared device's tags, apart from the share list's reader so that a test or a fuzz
// target can hand it a count of its own (the count the reply's child elements would give).
#include <cstddef>

#include "cloud/web_records.h"
#include "protocol/xml_cursor.h"
#include "service/reply_budget.h"

namespace cloud_share {

// tags stands on the entry's "Tags" element. Fills r's tag array with the texts of its children,
// count of them at most, the array taken from budget. False, leaving r without tags, when the
// budget refuses count tags or no memory is left.
bool read_tags(xml_cursor tags, std::size_t count, cloud_reply::reply_budget_t& budget,
               _ShareDeviceInfo& r);

}  // namespace cloud_share
