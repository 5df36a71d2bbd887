#include "core/store_order.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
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

KXOrder compareStoreNames(const QString& a, const QString& b) {
    const auto keys = storeNameKeys(std::vector<const QString*>{&a, &b});
    return compareStoreNameKeys(keys[0], keys[1]);
}

}  // namespace kx::app
