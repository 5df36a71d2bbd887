#include "core/store_order.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace kx::app {

namespace {

bool isChinese(QChar c) {
    return c.unicode() >= 0x4E01 && c.unicode() <= 0x9FFF;
}

bool holdsChinese(const QString& name) {
    return std::any_of(name.begin(), name.end(), isChinese);
}

// Bytes a URL carries unescaped: letters, digits and "!#$&'()*+,-./:;=?@_~".
const std::array<bool, 256>& unescapedBytes() {
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> t{};
        for (int b = 'a'; b <= 'z'; ++b) t[b] = true;
        for (int b = 'A'; b <= 'Z'; ++b) t[b] = true;
        for (int b = '0'; b <= '9'; ++b) t[b] = true;
        for (const char c : std::string_view("!#$&'()*+,-./:;=?@_~"))
            t[static_cast<unsigned char>(c)] = true;
        return t;
    }();
    return table;
}

using Converter = std::unique_ptr<UConverter, decltype(&ucnv_close)>;

Converter openGb18030() {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open("GB18030", &status), ucnv_close);
    if (U_FAILURE(status)) converter.reset();
    return converter;
}

// Appends the name's GB18030 bytes written as URL text to `store`: bytes outside the characters a
// URL carries unescaped become "%" and two upper-case hex digits. A name the converter refuses
// gives the empty text. `scratch` holds the bytes between names. Returns the length appended.
int appendEscapedGb18030(UConverter* converter, const QString& name, std::vector<char>& scratch,
                         QByteArray& store) {
    int32_t length = 0;
    if (converter) {
        ucnv_reset(converter);
        UErrorCode status = U_ZERO_ERROR;
        scratch.resize(std::size_t(name.size()) * 4 + 4);
        length =
            ucnv_fromUChars(converter, scratch.data(), int32_t(scratch.size()),
                            reinterpret_cast<const UChar*>(name.constData()), name.size(), &status);
        if (U_FAILURE(status)) length = 0;
    }
    const auto& plain = unescapedBytes();
    static const char hex[] = "0123456789ABCDEF";
    const int before = store.size();
    for (int32_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(scratch[std::size_t(i)]);
        if (plain[b]) {
            store.append(char(b));
        } else {
            const char escape[] = {'%', hex[b >> 4], hex[b & 0xF]};
            store.append(escape, 3);
        }
    }
    return store.size() - before;
}

// A key without its escaped bytes' place yet (the shared block may still move).
KXStoreNameKey keyOf(UConverter* converter, const QString& name, std::vector<char>& scratch,
                     QByteArray& store) {
    KXStoreNameKey key;
    key.units = name.constData();
    key.escapedOffset = store.size();
    if (holdsChinese(name)) key.escapedSize = appendEscapedGb18030(converter, name, scratch, store);
    key.length = name.size();
    for (int i = 0; i < std::min(key.length, KXStoreNameKey::kHead); ++i) {
        key.loweredHead[i] = name.at(i).toLower().unicode();
        if (isChinese(name.at(i))) key.chineseHead |= quint8(1u << i);
    }
    std::memcpy(key.escapedHead, store.constData() + key.escapedOffset,
                std::size_t(std::min(key.escapedSize, int(sizeof key.escapedHead))));
    return key;
}

KXOrder orderOf(int comparison) {
    return comparison < 0   ? KXOrder::ascending
           : comparison > 0 ? KXOrder::descending
                            : KXOrder::same;
}

int compareBytes(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

namespace {

template <typename NameAt>
std::vector<KXStoreNameKey> storeNameKeysOf(std::size_t count, const NameAt& nameAt) {
    const Converter converter = openGb18030();
    std::vector<char> scratch;
    QByteArray store;
    std::vector<KXStoreNameKey> keys;
    keys.reserve(count);
    // The names may lie anywhere in the heap, their texts one pointer further: both asked for
    // some names ahead, so the reads of many overlap.
    constexpr std::size_t ahead = 8;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + 2 * ahead < count) __builtin_prefetch(&nameAt(i + 2 * ahead));
        if (i + ahead < count) __builtin_prefetch(nameAt(i + ahead).constData());
        keys.push_back(keyOf(converter.get(), nameAt(i), scratch, store));
    }
    // Every key holds the one block, now that it no longer moves.
    store.squeeze();
    for (KXStoreNameKey& key : keys) key.escapedStore = store;
    return keys;
}

}  // namespace

std::vector<KXStoreNameKey> storeNameKeys(const std::vector<QString>& names) {
    return storeNameKeysOf(names.size(),
                           [&names](std::size_t i) -> const QString& { return names[i]; });
}

std::vector<KXStoreNameKey> storeNameKeys(const std::vector<const QString*>& names) {
    return storeNameKeysOf(names.size(),
                           [&names](std::size_t i) -> const QString& { return *names[i]; });
}

namespace {

// The escaped texts' order, from the inline beginnings when they differ there.
int compareEscaped(const KXStoreNameKey& a, const KXStoreNameKey& b) {
    constexpr int head = int(sizeof a.escapedHead);
    const int n = std::min({a.escapedSize, b.escapedSize, head});
    if (const int c = std::memcmp(a.escapedHead, b.escapedHead, std::size_t(n)); c != 0) return c;
    return compareBytes(a.escaped(), b.escaped());
}

}  // namespace

KXOrder compareStoreNameKeys(const KXStoreNameKey& a, const KXStoreNameKey& b) {
    const int n = std::min(a.length, b.length);
    const int inHead = std::min(n, KXStoreNameKey::kHead);
    for (int i = 0; i < inHead; ++i) {
        const bool chineseA = a.chineseHead >> i & 1u;
        const bool chineseB = b.chineseHead >> i & 1u;
        if (chineseA && !chineseB) return KXOrder::descending;
        if (!chineseA && chineseB) return KXOrder::ascending;
        // Two Chinese units compare the whole names: the same answer at every such position.
        const KXOrder order = chineseA ? orderOf(compareEscaped(a, b))
                                       : orderOf(int(a.loweredHead[i]) - int(b.loweredHead[i]));
        if (order != KXOrder::same) return order;
    }
    const QChar* nameA = a.units;
    const QChar* nameB = b.units;
    for (int i = inHead; i < n; ++i) {
        const bool chineseA = isChinese(nameA[i]);
        const bool chineseB = isChinese(nameB[i]);
        if (chineseA && !chineseB) return KXOrder::descending;
        if (!chineseA && chineseB) return KXOrder::ascending;
        const KXOrder order =
            chineseA
                ? orderOf(compareEscaped(a, b))
                : orderOf(int(nameA[i].toLower().unicode()) - int(nameB[i].toLower().unicode()));
        if (order != KXOrder::same) return order;
    }
    return KXOrder::same;
}

namespace {

// What the sort moves: a key's position and a longer beginning than the key keeps inline, enough
// for most names of a large company (a city and a district, or two words, and a number) to
// compare without reaching the keys.
struct KXStoreNameHead {
    static constexpr int kUnits = 16;
    static constexpr int kEscaped = 32;
    int position = 0;
    int length = 0;
    int escapedSize = 0;
    quint16 chinese = 0;  // bit i: unit i is Chinese
    char16_t lowered[kUnits] = {};
    char escaped[kEscaped] = {};
};

KXStoreNameHead headOf(const KXStoreNameKey& key, int position) {
    KXStoreNameHead head;
    head.position = position;
    head.length = key.length;
    head.escapedSize = key.escapedSize;
    for (int i = 0; i < std::min(key.length, KXStoreNameHead::kUnits); ++i) {
        const QChar c = key.units[i];
        head.lowered[i] = c.toLower().unicode();
        if (isChinese(c)) head.chinese |= quint16(1u << i);
    }
    std::memcpy(head.escaped, key.escaped().data(),
                std::size_t(std::min(head.escapedSize, KXStoreNameHead::kEscaped)));
    return head;
}

// compareStoreNameKeys decided from the beginnings where they suffice, else by the whole keys
// (the same rule from the start, so the same answer).
KXOrder compareStoreNameHeads(const KXStoreNameHead& a, const KXStoreNameHead& b,
                              const std::vector<KXStoreNameKey>& keys) {
    const int n = std::min(a.length, b.length);
    const int inHead = std::min(n, KXStoreNameHead::kUnits);
    for (int i = 0; i < inHead; ++i) {
        const bool chineseA = a.chinese >> i & 1u;
        const bool chineseB = b.chinese >> i & 1u;
        if (chineseA && !chineseB) return KXOrder::descending;
        if (!chineseA && chineseB) return KXOrder::ascending;
        if (chineseA) {
            // The whole escaped texts decide: by their beginnings when those differ.
            const int m = std::min({a.escapedSize, b.escapedSize, KXStoreNameHead::kEscaped});
            if (const int c = std::memcmp(a.escaped, b.escaped, std::size_t(m)); c != 0)
                return orderOf(c);
            if (a.escapedSize <= KXStoreNameHead::kEscaped &&
                b.escapedSize <= KXStoreNameHead::kEscaped) {
                const int c = a.escapedSize < b.escapedSize   ? -1
                              : a.escapedSize > b.escapedSize ? 1
                                                              : 0;
                if (c != 0) return orderOf(c);
                continue;  // the same texts: the next position decides
            }
            return compareStoreNameKeys(keys[std::size_t(a.position)],
                                        keys[std::size_t(b.position)]);
        }
        const KXOrder order = orderOf(int(a.lowered[i]) - int(b.lowered[i]));
        if (order != KXOrder::same) return order;
    }
    if (inHead == n) return KXOrder::same;
    return compareStoreNameKeys(keys[std::size_t(a.position)], keys[std::size_t(b.position)]);
}

}  // namespace

std::vector<int> positionsInStoreOrder(const std::vector<KXStoreNameKey>& keys) {
    std::vector<KXStoreNameHead> heads;
    heads.reserve(keys.size());
    constexpr std::size_t ahead = 8;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i + ahead < keys.size()) __builtin_prefetch(keys[i + ahead].units);
        heads.push_back(headOf(keys[i], int(i)));
    }
    mergeSortBy(heads, [&keys](const KXStoreNameHead& a, const KXStoreNameHead& b) {
        return compareStoreNameHeads(a, b, keys);
    });
    std::vector<int> positions;
    positions.reserve(heads.size());
    for (const KXStoreNameHead& head : heads) positions.push_back(head.position);
    return positions;
}

namespace {

// The store order as an order of byte strings, so that names are sorted once by plain byte
// comparison and the merge sort that gives the final order moves three integers a name.
//
// A name's sort key: each code unit up to the first Chinese one, lower-cased, as one byte (units
// below 0x7F, the unit plus one) or three (0x80 and the unit's two bytes); then, when there is a
// Chinese unit, the byte 0xFF and the whole name's GB18030 bytes, each as the place its URL text
// takes in the order of such texts (a byte that stays as it is, one that becomes "%" and two hex
// digits: 256 places, one byte). Compared byte by byte with the shorter first, two keys give
// what the store order gives for the names, except where one name begins the other before any
// Chinese unit: the store order makes those equal. And two names whose GB18030 bytes are the
// same but which differ elsewhere (a unit the converter cannot write) are compared on by the
// store order; those are left to the general sort.
struct KXStoreSortKeys {
    std::vector<unsigned char> bytes;
    std::vector<std::size_t> start;  // name i: bytes[start[i] .. start[i + 1])
    std::vector<char> hasGb18030;    // name i's key ends in the GB18030 part
    const unsigned char* key(std::size_t i) const { return bytes.data() + start[i]; }
    std::size_t length(std::size_t i) const { return start[i + 1] - start[i]; }
};

// Each byte's place in the order of URL texts: a byte written as itself compares as that
// character against the "%" that begins an escaped byte; escaped bytes compare by their hex
// digits (upper case), that is, by value.
const std::array<unsigned char, 256>& urlTextPlaceOfByte() {
    static const std::array<unsigned char, 256> table = [] {
        const auto& plain = unescapedBytes();
        auto weight = [&plain](int b) {
            if (!plain[std::size_t(b)]) return 0x100 + b;
            return b < '%' ? b : 0x200 + b;
        };
        std::array<int, 256> bytes{};
        for (int b = 0; b < 256; ++b) bytes[std::size_t(b)] = b;
        std::sort(bytes.begin(), bytes.end(),
                  [&weight](int a, int b) { return weight(a) < weight(b); });
        std::array<unsigned char, 256> places{};
        for (int i = 0; i < 256; ++i) places[std::size_t(bytes[std::size_t(i)])] = (unsigned char)i;
        return places;
    }();
    return table;
}

KXStoreSortKeys sortKeysOfStoreNames(const std::vector<const QString*>& names) {
    const Converter converter = openGb18030();
    const auto& places = urlTextPlaceOfByte();
    KXStoreSortKeys keys;
    keys.start.reserve(names.size() + 1);
    keys.hasGb18030.assign(names.size(), 0);
    keys.bytes.reserve(names.size() * 24);  // about a name of a large company
    std::vector<char> scratch;
    constexpr std::size_t ahead = 8;
    for (std::size_t n = 0; n < names.size(); ++n) {
        if (n + 2 * ahead < names.size()) __builtin_prefetch(names[n + 2 * ahead]);
        if (n + ahead < names.size()) __builtin_prefetch(names[n + ahead]->constData());
        keys.start.push_back(keys.bytes.size());
        const QString& name = *names[n];
        const QChar* units = name.constData();
        for (int i = 0; i < name.size(); ++i) {
            const char16_t unit = units[i].unicode();
            if (isChinese(units[i])) {
                keys.bytes.push_back(0xFF);
                keys.hasGb18030[n] = 1;
                int32_t length = 0;
                if (converter) {
                    ucnv_reset(converter.get());
                    UErrorCode status = U_ZERO_ERROR;
                    scratch.resize(std::size_t(name.size()) * 4 + 4);
                    length = ucnv_fromUChars(
                        converter.get(), scratch.data(), int32_t(scratch.size()),
                        reinterpret_cast<const UChar*>(units), name.size(), &status);
                    if (U_FAILURE(status)) length = 0;
                }
                for (int32_t b = 0; b < length; ++b)
                    keys.bytes.push_back(
                        places[static_cast<unsigned char>(scratch[std::size_t(b)])]);
                break;
            }
            const char16_t lowered =
                unit < 0x80 ? (unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit)
                            : units[i].toLower().unicode();
            if (lowered < 0x7F) {
                keys.bytes.push_back((unsigned char)(lowered + 1));
            } else {
                const unsigned char three[] = {0x80, (unsigned char)(lowered >> 8),
                                               (unsigned char)(lowered & 0xFF)};
                keys.bytes.insert(keys.bytes.end(), three, three + 3);
            }
        }
    }
    keys.start.push_back(keys.bytes.size());
    return keys;
}

// A key's first sixteen bytes as two numbers (enough for most names of a large company to differ
// there; the rest is read from the keys when they are the same) and the name's position.
struct KXStoreSortHead {
    quint64 high = 0;
    quint64 low = 0;
    int position = 0;
};

// The byte order of two keys, the shorter first.
int compareSortKeys(const KXStoreSortKeys& keys, std::size_t a, std::size_t b) {
    const std::size_t la = keys.length(a), lb = keys.length(b);
    const std::size_t n = std::min(la, lb);
    if (const int c = n ? std::memcmp(keys.key(a), keys.key(b), n) : 0; c != 0) return c;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// A name's place in the byte order of the keys (names with the same key share it) and the last
// place whose key the name's key begins (its own, unless the key is one that the store order
// makes equal to the longer keys it begins).
struct KXRankedStore {
    int rank = 0;
    int last = 0;
    int position = 0;
};

// Sorts items[from, to), in position order and all within positions [begin, end), as
// mergeSortBy sorts the whole list [begin, end) under the ranks' order, as far as these items go:
// the same splits (the items on each side of the middle position) and, at each merge, the right
// item first only when it comes strictly before the left one. The other names of the list,
// which compare before or after all of these, change nothing in their order.
void mergeRankedStores(std::vector<KXRankedStore>& items, std::vector<KXRankedStore>& scratch,
                       std::size_t from, std::size_t to, int begin, int end) {
    if (to - from < 2) return;
    const int middle = begin + (end - begin) / 2;
    const auto split =
        std::size_t(std::partition_point(
                        items.begin() + std::ptrdiff_t(from), items.begin() + std::ptrdiff_t(to),
                        [middle](const KXRankedStore& s) { return s.position < middle; }) -
                    items.begin());
    mergeRankedStores(items, scratch, from, split, begin, middle);
    mergeRankedStores(items, scratch, split, to, middle, end);
    if (from == split || split == to) return;
    scratch.clear();
    std::size_t left = from, right = split;
    while (left < split && right < to)
        scratch.push_back(items[right].last < items[left].rank ? items[right++] : items[left++]);
    scratch.insert(scratch.end(), items.begin() + std::ptrdiff_t(left),
                   items.begin() + std::ptrdiff_t(split));
    scratch.insert(scratch.end(), items.begin() + std::ptrdiff_t(right),
                   items.begin() + std::ptrdiff_t(to));
    std::copy(scratch.begin(), scratch.end(), items.begin() + std::ptrdiff_t(from));
}

// What the byte sort moves: eight of a key's bytes from `base` on (zero past its end), its length
// and its position. The sort reads the key itself only once every eight bytes of depth, for the
// names still together there, so it walks its own arrays in order instead of the keys.
struct KXStoreRadixItem {
    quint64 chunk = 0;
    std::size_t length = 0;
    int position = 0;
};

quint64 chunkOfKey(const KXStoreSortKeys& keys, std::size_t position, std::size_t from) {
    const std::size_t length = keys.length(position);
    const unsigned char* key = keys.key(position);
    quint64 chunk = 0;
    for (std::size_t b = 0; b < 8; ++b)
        chunk = chunk << 8 | (from + b < length ? key[from + b] : 0u);
    return chunk;
}

// The positions of the keys in their byte order (a key that begins another first), equal keys in
// position order: a stable radix sort from the first byte on, each group of keys that share their
// first bytes split by the next one, linear in the bytes it looks at. Small groups are sorted by
// comparing what is left of their keys.
std::vector<int> positionsInByteOrder(const KXStoreSortKeys& keys) {
    const std::size_t count = keys.start.size() - 1;
    std::vector<KXStoreRadixItem> items(count);
    for (std::size_t i = 0; i < count; ++i)
        items[i] = {chunkOfKey(keys, i, 0), keys.length(i), int(i)};
    std::vector<KXStoreRadixItem> scratch(count);
    struct Group {
        std::size_t from, to;     // items[from, to): keys that share their first `depth` bytes
        std::size_t depth, base;  // the items' chunks hold the bytes from `base` on
    };
    std::vector<Group> groups;
    if (count > 1) groups.push_back({0, count, 0, 0});
    constexpr std::size_t small = 32;
    while (!groups.empty()) {
        Group group = groups.back();
        groups.pop_back();
        const auto first = items.begin() + std::ptrdiff_t(group.from);
        const auto last = items.begin() + std::ptrdiff_t(group.to);
        if (group.to - group.from < small) {
            const std::size_t depth = group.depth;
            std::sort(
                first, last, [&keys, depth](const KXStoreRadixItem& a, const KXStoreRadixItem& b) {
                    const std::size_t la = a.length - depth, lb = b.length - depth;
                    const std::size_t n = std::min(la, lb);
                    const int c = n ? std::memcmp(keys.key(std::size_t(a.position)) + depth,
                                                  keys.key(std::size_t(b.position)) + depth, n)
                                    : 0;
                    if (c != 0) return c < 0;
                    if (la != lb) return la < lb;
                    return a.position < b.position;
                });
            continue;
        }
        if (group.depth == group.base + 8) {
            for (auto item = first; item != last; ++item)
                item->chunk = chunkOfKey(keys, std::size_t(item->position), group.depth);
            group.base = group.depth;
        }
        // Bucket 0: the keys that end here (all the same, kept in position order); then one
        // bucket a byte value.
        const unsigned shift = unsigned(56 - 8 * (group.depth - group.base));
        auto bucketOf = [&group, shift](const KXStoreRadixItem& item) -> std::size_t {
            if (item.length == group.depth) return 0;
            return std::size_t((item.chunk >> shift) & 0xFFu) + 1;
        };
        std::array<std::size_t, 258> start{};
        for (auto item = first; item != last; ++item) ++start[bucketOf(*item) + 1];
        for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        const std::size_t size = group.to - group.from;
        // Every key in one bucket (long shared beginnings): nothing moves.
        const std::size_t firstBucket = bucketOf(*first);
        const bool oneBucket = start[firstBucket + 1] - start[firstBucket] == size;
        if (!oneBucket) {
            std::array<std::size_t, 258> next = start;
            for (auto item = first; item != last; ++item)
                scratch[group.from + next[bucketOf(*item)]++] = *item;
            std::copy(scratch.begin() + std::ptrdiff_t(group.from),
                      scratch.begin() + std::ptrdiff_t(group.to), first);
        }
        for (std::size_t b = 1; b < 257; ++b)
            if (start[b + 1] - start[b] > 1)
                groups.push_back({group.from + start[b], group.from + start[b + 1], group.depth + 1,
                                  group.base});
    }
    std::vector<int> positions;
    positions.reserve(count);
    for (const KXStoreRadixItem& item : items) positions.push_back(item.position);
    return positions;
}

}  // namespace

std::optional<std::vector<int>> positionsInStoreOrderByKeys(
    const std::vector<const QString*>& names) {
    const KXStoreSortKeys keys = sortKeysOfStoreNames(names);
    const std::size_t count = names.size();
    std::vector<KXStoreSortHead> heads(count);
    for (std::size_t i = 0; i < count; ++i) {
        quint64 half[2] = {0, 0};
        const std::size_t length = keys.length(i);
        const unsigned char* key = keys.key(i);
        for (std::size_t b = 0; b < 16; ++b)
            half[b / 8] = half[b / 8] << 8 | (b < length ? key[b] : 0u);
        heads[i] = {half[0], half[1], int(i)};
    }
    // Heads padded with zero bytes: when they are the same, the keys' next bytes tell them apart.
    auto sameHead = [](const KXStoreSortHead& a, const KXStoreSortHead& b) {
        return a.high == b.high && a.low == b.low;
    };
    {
        const std::vector<int> order = positionsInByteOrder(keys);
        std::vector<KXStoreSortHead> sorted;
        sorted.reserve(count);
        for (const int position : order) sorted.push_back(heads[std::size_t(position)]);
        heads = std::move(sorted);
    }
    // Each name's rank; for each rank, the last rank whose key its key begins. The keys the
    // store order makes equal to the longer keys they begin (no GB18030 part) stay open while
    // the keys that follow begin with them: each open key begins the next.
    std::vector<int> rankOf(count);
    std::vector<int> lastOf;
    lastOf.reserve(count);
    std::vector<int> open;             // ranks
    std::vector<std::size_t> openKey;  // a name with that rank
    for (std::size_t i = 0; i < count; ++i) {
        const auto position = std::size_t(heads[i].position);
        if (i > 0 && sameHead(heads[i], heads[i - 1]) &&
            compareSortKeys(keys, position, std::size_t(heads[i - 1].position)) == 0) {
            // The same key with a GB18030 part: the same bytes, so the store order compares the
            // names on when they differ, which the keys cannot answer.
            if (keys.hasGb18030[position] &&
                *names[position] != *names[std::size_t(heads[i - 1].position)])
                return std::nullopt;
            rankOf[position] = int(lastOf.size()) - 1;
            continue;
        }
        const int rank = int(lastOf.size());
        while (!open.empty()) {
            const std::size_t top = openKey.back();
            const std::size_t length = keys.length(top);
            if (length <= keys.length(position) &&
                std::memcmp(keys.key(top), keys.key(position), length) == 0)
                break;
            lastOf[std::size_t(open.back())] = rank - 1;
            open.pop_back();
            openKey.pop_back();
        }
        rankOf[position] = rank;
        lastOf.push_back(rank);
        if (!keys.hasGb18030[position]) {
            open.push_back(rank);
            openKey.push_back(position);
        }
    }
    for (const int r : open) lastOf[std::size_t(r)] = int(lastOf.size()) - 1;
    // The ranks fall into runs, each closed under "begins": a name of one run compares before
    // every name of a later run, whatever the merge sort's splits. So the merge sort orders the
    // runs as their ranks go, and within a run as it would order the run's names alone with the
    // splits it makes over the whole list. Most runs are one rank, in position order.
    std::vector<int> positions;
    positions.reserve(count);
    std::vector<KXRankedStore> run;
    std::vector<KXRankedStore> scratch;
    for (std::size_t i = 0; i < count;) {
        const int first = rankOf[std::size_t(heads[i].position)];
        int reach = lastOf[std::size_t(first)];
        std::size_t end = i + 1;
        for (; end < count; ++end) {
            const int rank = rankOf[std::size_t(heads[end].position)];
            if (rank > reach) break;
            reach = std::max(reach, lastOf[std::size_t(rank)]);
        }
        if (reach == first) {
            for (; i < end; ++i) positions.push_back(heads[i].position);
            continue;
        }
        run.clear();
        for (; i < end; ++i) {
            const int position = heads[i].position;
            const int rank = rankOf[std::size_t(position)];
            run.push_back({rank, lastOf[std::size_t(rank)], position});
        }
        std::sort(run.begin(), run.end(), [](const KXRankedStore& a, const KXRankedStore& b) {
            return a.position < b.position;
        });
        mergeRankedStores(run, scratch, 0, run.size(), 0, int(count));
        for (const KXRankedStore& store : run) positions.push_back(store.position);
    }
    return positions;
}

std::vector<int> positionsInStoreOrder(const std::vector<const QString*>& names) {
    if (auto byKeys = positionsInStoreOrderByKeys(names)) return std::move(*byKeys);
    return positionsInStoreOrder(storeNameKeys(names));
}

KXOrder compareStoreNames(const QString& a, const QString& b) {
    const auto keys = storeNameKeys(std::vector<const QString*>{&a, &b});
    return compareStoreNameKeys(keys[0], keys[1]);
}

}  // namespace kx::app
