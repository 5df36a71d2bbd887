#include "channel_list.h"

#include <cstdlib>
#include <string_view>

namespace cloud {

namespace {

// The longest prefix of text of at most max bytes that does not split a UTF-8 sequence.
std::size_t utf8_cut(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text.size();
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

channel_item_t parse_item(std::string_view item) {
    const std::size_t colon = item.find(':');
    std::string number(item.substr(0, colon).substr(0, k_channel_number_chars));
    std::string name;
    if (colon != std::string_view::npos) {
        for (char c : item.substr(colon + 1)) {
            if (c != ':') name.push_back(c);
        }
        name.resize(utf8_cut(name, k_channel_name_bytes));
    }
    return {std::atoi(number.c_str()), std::move(name)};
}

}  // namespace

std::vector<channel_item_t> parse_channel_list(const char* channel) {
    std::vector<channel_item_t> items;
    if (!channel) return items;
    std::string_view rest(channel);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        if (!item.empty()) items.push_back(parse_item(item));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return items;
}

}  // namespace cloud
