#include "core/store_order.h"

#include <unicode/ucnv.h>

#include <memory>

namespace kx::app {

namespace {

bool isChinese(QChar c) {
    return c.unicode() >= 0x4E01 && c.unicode() <= 0x9FFF;
}

// The name's GB18030 bytes written as URL text: bytes outside the characters a URL carries
// unescaped become "%" and two upper-case hex digits.
QString escapedGb18030(const QString& name) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open("GB18030", &status),
                                                                 ucnv_close);
    QByteArray bytes;
    if (U_SUCCESS(status)) {
        bytes.resize(name.size() * 4 + 4);
        const int32_t length =
            ucnv_fromUChars(converter.get(), bytes.data(), bytes.size(),
                            reinterpret_cast<const UChar*>(name.utf16()), name.size(), &status);
        bytes.resize(U_SUCCESS(status) ? length : 0);
    }
    static const QByteArray unescaped = QByteArrayLiteral("!#$&'()*+,-./:;=?@_~");
    QString text;
    text.reserve(bytes.size() * 3);
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            (b < 0x80 && unescaped.contains(byte)))
            text += QLatin1Char(byte);
        else
            text += QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

KXOrder orderOf(int comparison) {
    return comparison < 0   ? KXOrder::ascending
           : comparison > 0 ? KXOrder::descending
                            : KXOrder::same;
}

}  // namespace

KXOrder compareStoreNames(const QString& a, const QString& b) {
    const int n = std::min(a.size(), b.size());
    QString escapedA, escapedB;  // made at the first pair of Chinese units
    for (int i = 0; i < n; ++i) {
        const bool chineseA = isChinese(a.at(i));
        const bool chineseB = isChinese(b.at(i));
        if (chineseA && !chineseB) return KXOrder::descending;
        if (!chineseA && chineseB) return KXOrder::ascending;
        KXOrder order;
        if (chineseA) {
            if (escapedA.isNull()) {
                escapedA = escapedGb18030(a);
                escapedB = escapedGb18030(b);
            }
            order = orderOf(escapedA.compare(escapedB));
        } else {
            order = orderOf(int(a.at(i).toLower().unicode()) - int(b.at(i).toLower().unicode()));
        }
        if (order != KXOrder::same) return order;
    }
    return KXOrder::same;
}

}  // namespace kx::app
