// A decoded picture the device side hands the live view: any size and strides, planes of what
// the input holds. A picture is packed only when it is no larger than a camera sends, into a
// buffer of exactly its size; the planes are never read past their rows; never a crash.
//   input: width (u16), height (u16), the three strides (u16 each), the planes' bytes
#include <algorithm>
#include <vector>

#include "fuzz_input.h"
#include "video/i420_packing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    kx::app::KXYuvPlanes p;
    p.width = in.u16();
    p.height = in.u16();
    p.yStride = in.u16();
    p.uStride = in.u16();
    p.vStride = in.u16();
    const std::string_view rest = in.rest();
    // The planes as a decoder gives them: rows `stride` apart, as many as the picture has. A
    // picture the input cannot hold is one no decoder hands over.
    const auto need = [](int stride, int rows) {
        return size_t(std::max(0, stride)) * size_t(rows);
    };
    const int ch = (p.height + 1) / 2;
    const size_t y = need(p.yStride, p.height), u = need(p.uStride, ch), v = need(p.vStride, ch);
    if (y + u + v > rest.size() || y == 0) return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(rest.data());
    p.y = bytes;
    p.u = u ? bytes + y : nullptr;
    p.v = v ? bytes + y + u : nullptr;
    std::vector<uint8_t> out;
    const qint64 packed = kx::app::packI420(p, out);
    const qint64 expected = kx::app::i420BufferSize(p.width, p.height);
    if (packed != 0 && (packed != expected || out.size() != size_t(packed))) __builtin_trap();
    if (packed == 0 && !out.empty()) __builtin_trap();
    return 0;
}
