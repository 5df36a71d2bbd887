// Decoding one clip through codec_video_t (padded copy of each unit, a picture that keeps its
// frame) beside plain libavcodec send/receive on the same units, already padded.
#include <benchmark/benchmark.h>

#include "plain_h264_decode.h"

#include <algorithm>
#include <map>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "h264_test_clip.h"
#include "media/codec_video.h"

namespace {

const kx::test::test_clip_t& clip(int width, int height) {
    static std::map<std::pair<int, int>, kx::test::test_clip_t> clips;
    auto it = clips.find({width, height});
    if (it == clips.end()) {
        kx::test::clip_options_t options;
        options.width = width;
        options.height = height;
        options.frames = 50;
        options.gop = 25;
        options.crf = 23;
        it = clips.emplace(std::make_pair(width, height), kx::test::make_h264_clip(options)).first;
    }
    return it->second;
}

void codec_video_decode(benchmark::State& state) {
    const auto& units =
        clip(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))).units;
    kx::codec_video_t codec;
    if (codec.init() != 0) state.SkipWithError("no decoder");
    int64_t pictures = 0;
    for (auto _ : state) {
        for (const auto& unit : units) {
            kx::yuv_t picture;
            if (codec.decode(picture, unit.bytes.data(), static_cast<int32_t>(unit.bytes.size())) ==
                0) {
                benchmark::DoNotOptimize(picture.ydata()[0]);
                ++pictures;
            }
        }
    }
    state.SetItemsProcessed(pictures);
}

void libavcodec_decode(benchmark::State& state) {
    const auto& units =
        clip(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))).units;
    kx::bench::plain_h264_decode(state, units);
}

}  // namespace

// On a shared machine the fastest repetition is the steadiest figure of the two to compare.
double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

BENCHMARK(codec_video_decode)
    ->Args({320, 240})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK(libavcodec_decode)
    ->Args({320, 240})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

BENCHMARK_MAIN();
