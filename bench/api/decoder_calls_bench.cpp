// Decoding the simulators' clip through codec_video_decode_frame (handle check, a new picture per
// frame, the codec's padded copy, yuv_release) beside plain libavcodec send/receive on the same
// access units, already padded, with one decoding thread.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plain_h264_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "api/codec_calls.h"
#include "api/picture_calls.h"
#include "api/sdk.h"
#include "sim/clip.h"

namespace {

const std::vector<kx::sim::clip_frame_t>& clip(int width, int height) {
    static std::map<std::pair<int, int>, std::vector<kx::sim::clip_frame_t>> clips;
    auto it = clips.find({width, height});
    if (it == clips.end()) {
        kx::sim::clip_params_t params;
        params.width = width;
        params.height = height;
        params.frames = 50;
        params.gop = 25;
        params.bitrate_kbps = width > 640 ? 2000 : 300;
        it = clips
                 .emplace(std::make_pair(width, height),
                          kx::sim::split_access_units(kx::sim::encode_test_clip(params)))
                 .first;
    }
    return it->second;
}

void decoder_calls(benchmark::State& state) {
    const auto& units = clip(int(state.range(0)), int(state.range(1)));
    sdk_init();
    void* decoder = nullptr;
    if (codec_video_open(1, &decoder) != 0) state.SkipWithError("no decoder");
    int64_t pictures = 0;
    for (auto _ : state) {
        for (const auto& unit : units) {
            void* picture = nullptr;
            if (codec_video_decode_frame(decoder, unit.bytes.data(), int(unit.bytes.size()),
                                         &picture) == 0) {
                YUV_PICTURE planes;
                yuv_get_picture(picture, &planes);
                benchmark::DoNotOptimize(planes.y[0]);
                yuv_release(picture);
                ++pictures;
            }
        }
    }
    state.SetItemsProcessed(pictures);
    codec_video_close(decoder);
}

void plain_libavcodec(benchmark::State& state) {
    const auto& units = clip(int(state.range(0)), int(state.range(1)));
    kx::bench::plain_h264_decode(state, units);
}

}  // namespace

BENCHMARK(decoder_calls)->Args({320, 240})->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(plain_libavcodec)->Args({320, 240})->Args({1280, 720})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
