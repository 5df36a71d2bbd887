#pragma once
// The ids a list names, as the tree's list updates ask about them: once for each node or id they
// walk, so that a list end stays linear in the company's size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cloud {

// Ids of a company lie close together, so the set is a bit per id from the lowest to the highest
// when that span is not much wider than the list, and the sorted ids otherwise.
class id_set_t {
public:
    id_set_t(const int32_t* ids, std::size_t count) {
        if (!ids || count == 0) return;
        const auto [lo, hi] = std::minmax_element(ids, ids + count);
        const int64_t span = int64_t(*hi) - int64_t(*lo) + 1;
        if (span <= int64_t(count) * 8 + 1024) {
            low_ = *lo;
            bits_.assign(std::size_t(span), false);
            for (std::size_t i = 0; i < count; ++i)
                bits_[std::size_t(int64_t(ids[i]) - low_)] = true;
            return;
        }
        sorted_.assign(ids, ids + count);
        if (!std::is_sorted(sorted_.begin(), sorted_.end()))
            std::sort(sorted_.begin(), sorted_.end());
    }

    bool contains(int32_t id) const {
        if (!bits_.empty()) {
            const int64_t at = int64_t(id) - low_;
            return at >= 0 && at < int64_t(bits_.size()) && bits_[std::size_t(at)];
        }
        return std::binary_search(sorted_.begin(), sorted_.end(), id);
    }

private:
    int64_t low_ = 0;
    std::vector<bool> bits_;
    std::vector<int32_t> sorted_;
};

}  // namespace cloud
