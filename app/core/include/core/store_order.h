#pragma once
// The order of stores by name, and a merge sort that stays defined under it: the order is not
// transitive (names that begin with Chinese characters compare by their whole GB18030 bytes,
// other names position by position), so a sort that relies on a strict weak order could misbehave.
#include <QString>
#include <functional>
#include <vector>

namespace kx::app {

enum class KXOrder { ascending = -1, same = 0, descending = 1 };

// Compares two store names position by position over the shorter length: a non-Chinese code
// unit comes before a Chinese one (U+4E01..U+9FFF); two Chinese ones compare the whole names'
// percent-escaped GB18030 bytes; two others compare lower-cased, by code point. A name that
// begins another compares the same.
KXOrder compareStoreNames(const QString& a, const QString& b);

// A stable top-down merge sort: `compare` is called only on elements of the input, any answer
// it gives leaves a permutation of the input, and equal elements keep their order.
template <typename T>
void mergeSort(std::vector<T>& items, const std::function<KXOrder(const T&, const T&)>& compare) {
    if (items.size() < 2) return;
    std::vector<T> scratch(items.size());
    std::function<void(std::size_t, std::size_t)> sort = [&](std::size_t begin, std::size_t end) {
        if (end - begin < 2) return;
        const std::size_t middle = begin + (end - begin) / 2;
        sort(begin, middle);
        sort(middle, end);
        std::size_t left = begin, right = middle, out = begin;
        while (left < middle && right < end)
            scratch[out++] = compare(items[right], items[left]) == KXOrder::ascending
                                 ? items[right++]
                                 : items[left++];
        while (left < middle) scratch[out++] = items[left++];
        while (right < end) scratch[out++] = items[right++];
        std::copy(scratch.begin() + begin, scratch.begin() + end, items.begin() + begin);
    };
    sort(0, items.size());
}

}  // namespace kx::app
