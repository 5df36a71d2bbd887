// QR codes: zbar reads them, libqrencode makes them.
#include <qrencode.h>
#include <zbar.h>

#include <cstring>
#include <memory>

#include "platform/camera.h"

namespace platform {

// Returns the text of each QR symbol zbar finds, read as UTF-8. A null image, a scan that fails
// and a picture without codes all give an empty list, so a caller cannot tell them apart.
QStringList decodeQrCodes(const QImage& image) {
    using namespace zbar;  // zbar.h puts its C interface in this namespace for C++
    QStringList codes;
    if (image.isNull()) return codes;
    // zbar reads 8-bit grey ("Y800"), rows packed without padding.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const int w = grey.width(), h = grey.height();
    // QImage pads scan lines to a multiple of four bytes: a grey image 5 pixels wide has rows 8
    // bytes apart. Rows are therefore copied one by one; a single copy of the whole image would
    // shift each row against the one above.
    QByteArray packed(w * h, '\0');
    for (int r = 0; r < h; ++r)
        std::memcpy(packed.data() + static_cast<qsizetype>(r) * w, grey.constScanLine(r),
                    static_cast<size_t>(w));

    std::unique_ptr<zbar_image_scanner_t, decltype(&zbar_image_scanner_destroy)> scanner(
        zbar_image_scanner_create(), zbar_image_scanner_destroy);
    // Order matters: ZBAR_NONE applies the setting to all symbologies, so everything is switched
    // off first and QR alone is switched on after it.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> zimage(zbar_image_create(),
                                                                        zbar_image_destroy);
    zbar_image_set_format(zimage.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(zimage.get(), static_cast<unsigned>(w), static_cast<unsigned>(h));
    // The null cleanup handler leaves the bytes with packed, which is declared before zimage and
    // so outlives it.
    zbar_image_set_data(zimage.get(), packed.constData(), static_cast<unsigned long>(packed.size()),
                        nullptr);
    if (zbar_scan_image(scanner.get(), zimage.get()) <= 0) return codes;
    for (const zbar_symbol_t* s = zbar_image_first_symbol(zimage.get()); s != nullptr;
         s = zbar_symbol_next(s)) {
        if (zbar_symbol_get_type(s) != ZBAR_QRCODE) continue;
        codes << QString::fromUtf8(zbar_symbol_get_data(s),
                                   static_cast<int>(zbar_symbol_get_data_length(s)));
    }
    return codes;
}

// Draws each module as a square of moduleSize pixels. The result is a null image when moduleSize
// is outside 1 to 64 or the library cannot encode the text.
QImage qrCodeImage(const QString& text, int moduleSize) {
    if (moduleSize < 1 || moduleSize > 64) return {};
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library pick the smallest symbol that holds the data.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(utf8.size(), reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                          QR_ECLEVEL_M),
        QRcode_free);
    if (!code) return {};
    constexpr int quiet = 4;
    // The light margin of 4 modules goes on both sides: a code 21 modules wide at 4 pixels each
    // gives (21 + 8) * 4 = 116 pixels.
    const int side = (code->width + 2 * quiet) * moduleSize;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit says dark or light; the other bits of the byte describe the
            // module's role.
            if ((code->data[y * code->width + x] & 1) == 0) continue;
            for (int dy = 0; dy < moduleSize; ++dy) {
                uchar* row = image.scanLine((y + quiet) * moduleSize + dy);
                std::memset(row + (x + quiet) * moduleSize, 0, static_cast<size_t>(moduleSize));
            }
        }
    return image;
}

}  // namespace platform
