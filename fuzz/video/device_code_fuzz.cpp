// A QR code the camera read, split into the serial number and key that go to the service: a
// code is split only when it is no longer than a camera's code and is plain text, and then into
// exactly its two parts; never a crash.
//   input: the code's text as UTF-8
#include <QString>

#include "fuzz_input.h"
#include "video/bind_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const std::string_view bytes = in.rest();
    const QString text = QString::fromUtf8(bytes.data(), int(bytes.size()));
    const auto code = kx::app::splitDeviceCode(text);
    if (!code) return 0;
    if (text.size() > kx::app::kMostDeviceCodeLength ||
        code->sn + QLatin1Char(':') + code->key != text || code->sn.contains(QLatin1Char(':')))
        __builtin_trap();
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            __builtin_trap();
    return 0;
}
