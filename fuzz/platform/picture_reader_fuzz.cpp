// A picture from outside (a peer's thumbnail, a server's reply, a file), read as every use of the
// app reads one: the size its header declares checked first, then decoded at the size it is
// shown. The reader gives a picture or a reason, never both and never neither; a picture it
// gives is no larger than it declared, than the bounds allow or than the box it is shown in
// (turned with the picture when the header turns it), and what the decoding was judged to hold
// before it began covers at least the picture it gave. Under ASan the heap is counted too: a
// reading never holds more than its decoding's bound (and a little for the reader itself).
//   input: flags (u8: turn as the header asks, a box), the box's sides (u8 each, when a box),
//   the picture's bytes
#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QLoggingCategory>
#include <cstdlib>

#include "fuzz_input.h"
#include "platform/picture_reader.h"
#include "test_support/declared_png.h"
#include "test_support/heap_peak.h"

namespace {

[[noreturn]] void broken(const char* what) {
    fprintf(stderr, "picture reading broke its promise: %s\n", what);
    std::abort();
}

// What the reader holds besides the decoding: its copy of the head, the reasons, Qt's buffers.
constexpr qint64 kReaderBytes = 4 << 20;

qint64 area(const QSize& size) {
    return qint64(size.width()) * qint64(size.height());
}

// Small bounds: a decode of at most a quarter of a million pixels and some megabytes.
platform::PictureLimits smallLimits() {
    platform::PictureLimits limits;
    limits.maxPixels = 512 * 512;
    limits.maxSide = 2048;
    limits.maxFileBytes = 1 << 20;
    limits.maxDecodeBytes = 8 << 20;
    return limits;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The decoders of the kinds Qt does not build in are plugins, found through the application.
    static QCoreApplication app(*argc, *argv);
    // Nearly every input is refused, each with a warning that would only slow the fuzzer.
    QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
    // The heap's count starts before the first reading.
    (void)kx::test::heap_peak::available();
    // Qt loads its decoders on their first use and keeps them: not counted against a reading.
    for (const QByteArray& kind : {kx::test::pngDeclaring(1, 1), kx::test::jpegDeclaring(1, 1),
                                   kx::test::gifDeclaring(1, 1), kx::test::bmpDeclaring(1, 1)})
        platform::readPictureData(kind, smallLimits());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const uint8_t flags = in.u8();
    platform::PictureLimits limits = smallLimits();
    limits.autoTransform = flags & 1;
    if (flags & 2) {
        const int width = in.u8(), height = in.u8();
        limits.shownSize = QSize(width, height);
    }
    const std::string_view rest = in.rest();
    const QByteArray bytes(rest.data(), int(rest.size()));

    QString why;
    QImage picture;
    {
        kx::test::heap_peak heap;
        picture = platform::readPictureData(bytes, limits, &why);
        if (kx::test::heap_peak::available() && heap.peak() > limits.maxDecodeBytes + kReaderBytes)
            broken("a reading that held more than its decoding's bound");
    }
    if (picture.isNull() == why.isEmpty()) broken("a picture and a reason, or neither");
    if (picture.isNull()) return 0;

    // What the header declares, as the reader saw it.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(limits.autoTransform);
    const QSize declared = reader.size();
    if (!declared.isValid() || area(declared) > limits.maxPixels ||
        declared.width() > limits.maxSide || declared.height() > limits.maxSide)
        broken("a picture read past the declared bounds");
    const bool turned = limits.autoTransform &&
                        reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize readSize = platform::pictureReadSize(declared, limits, turned);
    if (picture.size() != readSize && picture.size() != readSize.transposed())
        broken("a picture of another size than it is read at");
    if (area(picture.size()) > area(declared)) broken("a picture larger than it declared");
    const QSize box = turned ? limits.shownSize.transposed() : limits.shownSize;
    if (!box.isEmpty() && (readSize.width() > box.width() || readSize.height() > box.height()))
        broken("a picture larger than its box");
    const qint64 judged =
        platform::pictureDecodeBytes(reader.format(), bytes.left(512 * 1024), declared, readSize);
    if (judged > limits.maxDecodeBytes) broken("a picture read past its decoding's bound");
    if (picture.sizeInBytes() > judged) broken("a picture holding more than was judged");
    return 0;
}
