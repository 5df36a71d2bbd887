// Video units from a camera through the H.264 wrapper: whole frames, key frames in pieces cut
// anywhere, parameter sets alone, each unit as the stream hands it on (a 16-byte frame head,
// then the Annex B bytes). Every picture handed out is read whole.
//   input: units, each a u16 length and its bytes
#include <string_view>

#include "fuzz_input.h"
#include "media/codec_video.h"
#include "media/yuv.h"
#include "quiet_log.h"

namespace {

void read_picture(kx::yuv_t& picture) {
    const auto& p = picture.picture();
    if (!p.y || p.width <= 0 || p.height <= 0) return;
    volatile unsigned sink = 0;
    for (int32_t row = 0; row < p.height; ++row) sink = sink + p.y[row * p.y_stride + p.width - 1];
    for (int32_t row = 0; row < (p.height + 1) / 2; ++row) {
        sink = sink + p.u[row * p.u_stride + (p.width + 1) / 2 - 1];
        sink = sink + p.v[row * p.v_stride + (p.width + 1) / 2 - 1];
    }
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    kx::codec_video_t codec;
    if (codec.init() != 0) return 0;
    for (int n = 0; n < 64 && !in.empty(); ++n) {
        const std::string_view unit = in.bytes(in.u16());
        kx::yuv_t picture;
        if (codec.decode(picture, unit.data(), static_cast<int32_t>(unit.size())) == 0)
            read_picture(picture);
    }
    codec.clean();
    return 0;
}
