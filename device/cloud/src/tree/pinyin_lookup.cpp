// Finding a code point's entry in the generated readings.
#include <cstdint>
#include <vector>

#include "pinyin_table.h"

namespace cloud {

namespace {

// Where each entry starts; made once, on first use, and never changed.
const std::vector<uint32_t>& entry_starts() {
    static const std::vector<uint32_t> starts = [] {
        std::vector<uint32_t> s;
        s.reserve(pinyin_entries);
        uint32_t at = 0;
        while (s.size() < pinyin_entries && at < pinyin_readings_size) {
            s.push_back(at);
            while (at < pinyin_readings_size && pinyin_readings[at] != '\0') ++at;
            ++at;
        }
        return s;
    }();
    return starts;
}

}  // namespace

std::string_view pinyin_table(char32_t code_point) {
    if (code_point < pinyin_first || code_point > pinyin_last) return {};
    const std::vector<uint32_t>& starts = entry_starts();
    const std::size_t n = code_point - pinyin_first;
    if (n >= starts.size()) return {};
    return std::string_view(pinyin_readings + starts[n]);
}

char pinyin_initial(char32_t code_point) {
    std::string_view r = pinyin_table(code_point);
    return r.empty() ? '\0' : r.front();
}

}  // namespace cloud
