// Decoding the simulators' clip through codec_video_decode_frame (handle check, a new picture per
// frame, the codec's padded copy, yuv_release) in turns with plain libavcodec send/receive on the
// same access units, already padded, with one decoding thread; on a small clip and on a 720p
// clip at a camera's 2 Mbit/s. Both must give a picture for every unit, every time.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "interleaved.h"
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

// Our side: the call interface's decoder, one pass over the units per call.
class decoder_calls_t {
public:
    explicit decoder_calls_t(const std::vector<kx::sim::clip_frame_t>& units) : units_(units) {
        sdk_init();
        if (codec_video_open(1, &decoder_) != 0) decoder_ = nullptr;
    }
    ~decoder_calls_t() {
        if (decoder_) codec_video_close(decoder_);
    }
    decoder_calls_t(const decoder_calls_t&) = delete;
    decoder_calls_t& operator=(const decoder_calls_t&) = delete;

    bool open() const { return decoder_ != nullptr; }
    void operator()() {
        for (const auto& unit : units_) {
            void* picture = nullptr;
            if (codec_video_decode_frame(decoder_, unit.bytes.data(), int(unit.bytes.size()),
                                         &picture) != 0)
                continue;
            YUV_PICTURE planes;
            yuv_get_picture(picture, &planes);
            benchmark::DoNotOptimize(planes.y[0]);
            yuv_release(picture);
            ++pictures_;
        }
    }
    int64_t pictures() const { return pictures_; }

private:
    const std::vector<kx::sim::clip_frame_t>& units_;
    void* decoder_ = nullptr;
    int64_t pictures_ = 0;
};

void BM_DecoderCalls_vs_Libavcodec(benchmark::State& state) {
    const auto& units = clip(int(state.range(0)), int(state.range(1)));
    decoder_calls_t ours(units);
    kx::bench::plain_h264_decoder_t ref;
    if (!ours.open() || !ref.open(units)) return state.SkipWithError("no decoder");
    kx::bench::interleaved(state, std::ref(ours), std::ref(ref));
    const int64_t want = state.iterations() * static_cast<int64_t>(units.size());
    if (ours.pictures() != want || ref.pictures() != want)
        return state.SkipWithError("a decoder lost pictures");
    state.SetItemsProcessed(ours.pictures());
}

}  // namespace

BENCHMARK(BM_DecoderCalls_vs_Libavcodec)
    ->Args({320, 240})
    ->Args({1280, 720})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
