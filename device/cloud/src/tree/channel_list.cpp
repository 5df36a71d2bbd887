#include "channel_list.h"

#include <cstdlib>
#include <string_view>
#include <unordered_map>

namespace cloud {

namespace {

// The longest prefix of text of at most max bytes that does not split a UTF-8 sequence.
std::size_t utf8_cut(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text.size();
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

void parse_item(std::string_view item, channel_item_t& out) {
    const std::size_t colon = item.find(':');
    char number[k_channel_number_chars + 1] = {};
    const std::string_view digits = item.substr(0, colon).substr(0, k_channel_number_chars);
    digits.copy(number, digits.size());
    out.number = std::atoi(number);
    out.name.clear();
    if (colon != std::string_view::npos) {
        for (char c : item.substr(colon + 1)) {
            if (c != ':') out.name.push_back(c);
        }
        out.name.resize(utf8_cut(out.name, k_channel_name_bytes));
    }
}

}  // namespace

void parse_channel_list(const char* channel, std::vector<channel_item_t>& items) {
    std::size_t used = 0;
    // The place of each number, made once the numbers stop ascending (a device lists its
    // channels in order, each once).
    std::unordered_map<int32_t, std::size_t> place;
    std::string_view rest(channel ? channel : "");
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        if (!item.empty()) {
            if (used == items.size()) items.emplace_back();
            channel_item_t& read = items[used];
            parse_item(item, read);
            if (place.empty() && (used == 0 || read.number > items[used - 1].number)) {
                ++used;
            } else {
                if (place.empty())
                    for (std::size_t i = 0; i < used; ++i) place.emplace(items[i].number, i);
                const auto [at, added] = place.try_emplace(read.number, used);
                if (added)
                    ++used;
                else
                    items[at->second].name.swap(read.name);  // the later item names it
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // The items past the list keep their strings' room for the next call.
    items.resize(used);
}

std::vector<channel_item_t> parse_channel_list(const char* channel) {
    std::vector<channel_item_t> items;
    parse_channel_list(channel, items);
    return items;
}

}  // namespace cloud
