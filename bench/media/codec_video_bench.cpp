// H.264 decoding through codec_video_t beside plain libavcodec, both fed the same H.264 data
// (ours takes each camera unit with its frame head, the reference the unit's payload), on a
// small clip and on a 720p clip at a camera's 2 Mbit/s; and the four-view page's budget: 100
// decodes and 100 conversions to 32-bit pixels per second of 720p, as a fraction of one core,
// beside plain libavcodec with libyuv doing the same.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "h264_test_clip.h"
#include "interleaved.h"
#include "media/codec_video.h"
#include "media/yuv.h"
#include "plain_h264_decode.h"

namespace {

constexpr size_t head_bytes = 16;

struct clip_kind_t {
    int width, height, bitrate_kbps;
};

// range(0): 0 a small 320 x 240 clip, 1 720p at 2 Mbit/s with a textured scene.
clip_kind_t kind_of(int64_t index) {
    return index == 0 ? clip_kind_t{320, 240, 0} : clip_kind_t{1280, 720, 2000};
}

const kx::test::test_clip_t& clip(const clip_kind_t& kind) {
    static std::map<int, kx::test::test_clip_t> clips;
    auto it = clips.find(kind.width);
    if (it == clips.end()) {
        kx::test::clip_options_t options;
        options.width = kind.width;
        options.height = kind.height;
        options.frames = 50;
        options.gop = 25;
        options.crf = 23;
        options.bitrate_kbps = kind.bitrate_kbps;
        options.textured = kind.bitrate_kbps > 0;
        it = clips.emplace(kind.width, kx::test::make_h264_clip(options)).first;
    }
    return it->second;
}

// Bits per second of the clip's H.264 data at 25 pictures a second.
double clip_kbps(const kx::test::test_clip_t& c) {
    size_t bytes = 0;
    for (const auto& unit : c.units) bytes += unit.bytes.size() - head_bytes;
    return static_cast<double>(bytes) * 8 / (static_cast<double>(c.sources.size()) / 25.0) / 1000;
}

// Our decoder; each decoded picture goes to `use` (may be empty).
struct kx_decoder_t {
    const kx::test::test_clip_t& clip;
    std::function<void(const kx::yuv_t&)> use;
    kx::codec_video_t codec;
    int64_t pictures = 0;

    kx_decoder_t(const kx::test::test_clip_t& c, std::function<void(const kx::yuv_t&)> u)
        : clip(c), use(std::move(u)) {}

    bool open() { return codec.init() == 0; }
    void operator()() {
        for (const auto& unit : clip.units) {
            kx::yuv_t picture;
            if (codec.decode(picture, unit.bytes.data(), static_cast<int32_t>(unit.bytes.size())) !=
                0)
                continue;
            ++pictures;
            if (use) use(picture);
            benchmark::DoNotOptimize(picture.ydata()[0]);
        }
    }
};

using plain_decoder_t = kx::bench::plain_h264_decoder_t;

// Both sides must hand out a picture for every source picture of the clip, every time.
bool all_pictures(benchmark::State& state, const kx::test::test_clip_t& c, int64_t ours,
                  int64_t reference) {
    const int64_t want = state.iterations() * static_cast<int64_t>(c.sources.size());
    if (ours == want && reference == want) return true;
    state.SkipWithError("a decoder lost pictures");
    return false;
}

void BM_Decode_vs_Libavcodec(benchmark::State& state) {
    const auto& c = clip(kind_of(state.range(0)));
    kx_decoder_t ours(c, {});
    plain_decoder_t ref;
    // The reference gets the same H.264 data without the frame head.
    if (!ours.open() || !ref.open(c.units, head_bytes)) return state.SkipWithError("no decoder");
    kx::bench::interleaved(state, std::ref(ours), std::ref(ref));
    if (!all_pictures(state, c, ours.pictures, ref.pictures())) return;
    state.SetItemsProcessed(ours.pictures);
    state.counters["clip_kbps"] = clip_kbps(c);
}

// A four-view page shows four 720p cameras at 25 pictures a second: 100 decodes and 100
// conversions per second. `core_fraction` is the share of one core that takes (below 0.2 leaves
// room for drawing on a small phone).
void BM_FourViewBudget720p_vs_LibavcodecLibyuv(benchmark::State& state) {
    const auto& c = clip(kind_of(1));
    std::vector<uint8_t> ours_rgb(static_cast<size_t>(c.width) * c.height * 4);
    std::vector<uint8_t> ref_rgb(ours_rgb.size());
    kx_decoder_t ours(c, [&](const kx::yuv_t& picture) {
        picture.yuv2rgb(ours_rgb.data(), c.width * 4, BITMAP_FORMAT_RGB32, false);
        benchmark::DoNotOptimize(ours_rgb.data());
    });
    plain_decoder_t ref([&](const AVFrame& f) {
        libyuv::I420ToARGB(f.data[0], f.linesize[0], f.data[1], f.linesize[1], f.data[2],
                           f.linesize[2], ref_rgb.data(), c.width * 4, c.width, c.height);
        benchmark::DoNotOptimize(ref_rgb.data());
    });
    if (!ours.open() || !ref.open(c.units, head_bytes)) return state.SkipWithError("no decoder");
    kx::bench::interleaved(state, std::ref(ours), std::ref(ref));
    if (!all_pictures(state, c, ours.pictures, ref.pictures())) return;
    state.SetItemsProcessed(ours.pictures);
    // ours_us is the CPU time of one pass over the clip.
    const double per_picture_s =
        state.counters["ours_us"] * 1e-6 / static_cast<double>(c.sources.size());
    const double ref_per_picture_s =
        state.counters["reference_us"] * 1e-6 / static_cast<double>(c.sources.size());
    state.counters["core_fraction"] = per_picture_s * 100;
    state.counters["reference_core_fraction"] = ref_per_picture_s * 100;
    state.counters["clip_kbps"] = clip_kbps(c);
}

}  // namespace

BENCHMARK(BM_Decode_vs_Libavcodec)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourViewBudget720p_vs_LibavcodecLibyuv)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
