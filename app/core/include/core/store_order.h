#pragma once
// The order of stores by name, and a merge sort that stays defined under it: the order is not
// transitive (names that begin with Chinese characters compare by their whole GB18030 bytes,
// other names position by position), so a sort that relies on a strict weak order could misbehave.
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kx::app {

enum class KXOrder { ascending = -1, same = 0, descending = 1 };

// Compares two store names position by position over the shorter length: a non-Chinese code
// unit comes before a Chinese one (U+4E01..U+9FFF); two Chinese ones compare the whole names'
// percent-escaped GB18030 bytes; two others compare lower-cased, by code point. A name that
// begins another compares the same.
KXOrder compareStoreNames(const QString& a, const QString& b);

// A name made ready for the store order once, so that sorting many names encodes each name a
// single time instead of twice per comparison. Comparing two keys gives exactly what
// compareStoreNames gives for their names.
struct KXStoreNameKey {
    // The caller's text, by address (the keys hold no reference to it, so making and dropping
    // many keys counts no references); units past the head are lower-cased when a comparison
    // reaches them.
    const QChar* units = nullptr;
    // The percent-escaped GB18030 bytes; made only for names that hold a Chinese unit, the only
    // ones ever compared by them. The keys made together keep their bytes in one shared block
    // (`escapedStore`, which each of them holds), not in one allocation per name.
    QByteArray escapedStore;
    int escapedOffset = 0;
    int escapedSize = 0;
    std::string_view escaped() const {
        return {escapedStore.constData() + escapedOffset, std::size_t(escapedSize)};
    }
    // The beginning of the above kept inline, so that most comparisons of a large sort decide
    // without reaching the texts (a cache miss each).
    static constexpr int kHead = 6;
    int length = 0;
    char16_t loweredHead[kHead] = {};
    quint8 chineseHead = 0;  // bit i: unit i is Chinese
    char escapedHead[8] = {};
};

// Makes the keys of `names` in order with one converter. The keys point into the names' texts:
// keep the names alive and unchanged while the keys are used.
std::vector<KXStoreNameKey> storeNameKeys(const std::vector<QString>& names);
std::vector<KXStoreNameKey> storeNameKeys(const std::vector<const QString*>& names);
KXOrder compareStoreNameKeys(const KXStoreNameKey& a, const KXStoreNameKey& b);

// The positions of `keys` in the store order: exactly what mergeSortBy gives over the positions
// with compareStoreNameKeys, but the sort moves small copies of each key's beginning, so most
// comparisons read neighbouring memory instead of two keys anywhere in the heap.
std::vector<int> positionsInStoreOrder(const std::vector<KXStoreNameKey>& keys);

// The positions of `names` in the store order: the same as above for the keys of the names, but
// the names are sorted once as byte strings and the merge sort moves three integers a name.
std::vector<int> positionsInStoreOrder(const std::vector<const QString*>& names);
// The same, or nothing for the rare names the byte strings cannot order (two names that differ
// though their GB18030 bytes are the same); positionsInStoreOrder then takes the general way.
std::optional<std::vector<int>> positionsInStoreOrderByKeys(
    const std::vector<const QString*>& names);

// A stable top-down merge sort: `compare` is called only on elements of the input, any answer
// it gives leaves a permutation of the input, and equal elements keep their order.
template <typename T, typename Compare>
void mergeSortBy(std::vector<T>& items, const Compare& compare) {
    if (items.size() < 2) return;
    // The top-down merge sort with its two arrays taking turns (each level merges from one into
    // the other, so nothing is copied back): the same splits and merges, so the same order, as
    // merging into a scratch array and copying each run back.
    std::vector<T> other(items);
    struct Sorter {
        const Compare& compare;
        // Sorts [begin, end) into `to`, reading `from`; both hold the run's items on entry.
        void sort(std::vector<T>& from, std::vector<T>& to, std::size_t begin, std::size_t end) {
            if (end - begin < 2) return;
            const std::size_t middle = begin + (end - begin) / 2;
            sort(to, from, begin, middle);
            sort(to, from, middle, end);
            std::size_t left = begin, right = middle, out = begin;
            while (left < middle && right < end)
                to[out++] = compare(from[right], from[left]) == KXOrder::ascending ? from[right++]
                                                                                   : from[left++];
            while (left < middle) to[out++] = from[left++];
            while (right < end) to[out++] = from[right++];
        }
    };
    Sorter{compare}.sort(other, items, 0, items.size());
}

template <typename T>
void mergeSort(std::vector<T>& items, const std::function<KXOrder(const T&, const T&)>& compare) {
    mergeSortBy(items, compare);
}

}  // namespace kx::app
