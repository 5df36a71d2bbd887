#pragma once
// A device's channel list, "n:name,n:name": items separated by ',' (empty ones skipped); in each
// item every ':' is dropped, the characters before the first one are the number (at most 4 of
// them, read as atoi reads them) and the characters after it the name (at most 255 bytes, cut at
// a character boundary). An item without ':' is a number with an empty name. A number listed
// again keeps its first place and takes the later item's name (what the channel nodes show), so
// the items are never more than there are numbers, however long the text.
#include <cstdint>
#include <string>
#include <vector>

namespace cloud {

struct channel_item_t {
    int32_t number;
    std::string name;
};

inline constexpr std::size_t k_channel_number_chars = 4;
inline constexpr std::size_t k_channel_name_bytes = 255;
// The channel numbers there are (0 to 9999): a device has no more channel nodes.
inline constexpr std::size_t k_channel_numbers = 10000;

std::vector<channel_item_t> parse_channel_list(const char* channel);
// The same into items, whose strings keep their room between calls (a device list parses one
// channel list per recorder).
void parse_channel_list(const char* channel, std::vector<channel_item_t>& items);

}  // namespace cloud
