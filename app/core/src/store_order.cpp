#include "core/store_order.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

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

// The name's GB18030 bytes written as URL text: bytes outside the characters a URL carries
// unescaped become "%" and two upper-case hex digits. A name the converter refuses gives the
// empty text.
QByteArray escapedGb18030(UConverter* converter, const QString& name) {
    QByteArray bytes;
    if (converter) {
        ucnv_reset(converter);
        UErrorCode status = U_ZERO_ERROR;
        bytes.resize(name.size() * 4 + 4);
        const int32_t length =
            ucnv_fromUChars(converter, bytes.data(), bytes.size(),
                            reinterpret_cast<const UChar*>(name.utf16()), name.size(), &status);
        bytes.resize(U_SUCCESS(status) ? length : 0);
    }
    static const char hex[] = "0123456789ABCDEF";
    const auto& plain = unescapedBytes();
    QByteArray text;
    text.reserve(bytes.size() * 3);
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (plain[b]) {
            text += byte;
        } else {
            text += '%';
            text += hex[b >> 4];
            text += hex[b & 0xF];
        }
    }
    return text;
}

KXStoreNameKey keyOf(UConverter* converter, const QString& name) {
    KXStoreNameKey key;
    key.name = name;
    key.lowered.resize(name.size());
    QChar* out = key.lowered.data();
    for (const QChar c : name) *out++ = c.toLower();
    if (holdsChinese(name)) key.escaped = escapedGb18030(converter, name);
    key.length = name.size();
    for (int i = 0; i < std::min(key.length, KXStoreNameKey::kHead); ++i) {
        key.loweredHead[i] = key.lowered.at(i).unicode();
        if (isChinese(name.at(i))) key.chineseHead |= quint8(1u << i);
    }
    std::memcpy(key.escapedHead, key.escaped.constData(),
                std::size_t(std::min(key.escaped.size(), int(sizeof key.escapedHead))));
    return key;
}

KXOrder orderOf(int comparison) {
    return comparison < 0   ? KXOrder::ascending
           : comparison > 0 ? KXOrder::descending
                            : KXOrder::same;
}

int compareBytes(const QByteArray& a, const QByteArray& b) {
    const int n = std::min(a.size(), b.size());
    const int c = n ? std::memcmp(a.constData(), b.constData(), std::size_t(n)) : 0;
    if (c != 0) return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

std::vector<KXStoreNameKey> storeNameKeys(const std::vector<QString>& names) {
    const Converter converter = openGb18030();
    std::vector<KXStoreNameKey> keys;
    keys.reserve(names.size());
    for (const QString& name : names) keys.push_back(keyOf(converter.get(), name));
    return keys;
}

namespace {

// The escaped texts' order, from the inline beginnings when they differ there.
int compareEscaped(const KXStoreNameKey& a, const KXStoreNameKey& b) {
    constexpr int head = int(sizeof a.escapedHead);
    const int n = std::min({a.escaped.size(), b.escaped.size(), head});
    if (const int c = std::memcmp(a.escapedHead, b.escapedHead, std::size_t(n)); c != 0) return c;
    return compareBytes(a.escaped, b.escaped);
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
    const QChar* nameA = a.name.constData();
    const QChar* nameB = b.name.constData();
    for (int i = inHead; i < n; ++i) {
        const bool chineseA = isChinese(nameA[i]);
        const bool chineseB = isChinese(nameB[i]);
        if (chineseA && !chineseB) return KXOrder::descending;
        if (!chineseA && chineseB) return KXOrder::ascending;
        const KXOrder order =
            chineseA ? orderOf(compareEscaped(a, b))
                     : orderOf(int(a.lowered.at(i).unicode()) - int(b.lowered.at(i).unicode()));
        if (order != KXOrder::same) return order;
    }
    return KXOrder::same;
}

KXOrder compareStoreNames(const QString& a, const QString& b) {
    const auto keys = storeNameKeys({a, b});
    return compareStoreNameKeys(keys[0], keys[1]);
}

}  // namespace kx::app
