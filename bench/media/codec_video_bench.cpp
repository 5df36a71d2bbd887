// H.264 decoding through codec_video_t beside plain libavcodec, both fed the same H.264 data
// (ours takes each camera unit with its frame head, the reference the unit's payload), on a
// small clip and on 720p clips at a camera's 2 Mbit/s; and the four-view page's budget: 100
// decodes and 100 conversions to 32-bit pixels per second, as a fraction of one core, beside
// plain libavcodec with libyuv doing the same, for 720p main streams and a sub stream.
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
    kx::test::scene_t scene;
    const char* label;
};

// range(0) picks the clip. A camera's main stream is 720p at 2 Mbit/s; its sub stream, which the
// four-view page asks for unless told otherwise, is smaller.
constexpr clip_kind_t clip_kinds[] = {
    {320, 240, 0, kx::test::scene_t::pattern, "small pattern"},
    {1280, 720, 2000, kx::test::scene_t::moving_texture, "720p moving texture (heaviest)"},
    {1280, 720, 2000, kx::test::scene_t::store, "720p store camera"},
    {640, 360, 512, kx::test::scene_t::store, "360p store camera sub stream"},
};

const clip_kind_t& kind_of(int64_t index) {
    return clip_kinds[index];
}

const kx::test::test_clip_t& clip(const clip_kind_t& kind) {
    static std::map<const clip_kind_t*, kx::test::test_clip_t> clips;
    auto it = clips.find(&kind);
    if (it == clips.end()) {
        kx::test::clip_options_t options;
        options.width = kind.width;
        options.height = kind.height;
        options.frames = 50;
        options.gop = 25;
        options.crf = 23;
        options.bitrate_kbps = kind.bitrate_kbps;
        options.scene = kind.scene;
        it = clips.emplace(&kind, kx::test::make_h264_clip(options)).first;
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
    state.SetLabel(kind_of(state.range(0)).label);
}

// A four-view page shows four cameras at 25 pictures a second: 100 decodes and 100 conversions
// per second. `core_fraction` is the share of one core that takes (below 0.2 leaves room for
// drawing on a small phone).
void BM_FourViewBudget_vs_LibavcodecLibyuv(benchmark::State& state) {
    const auto& c = clip(kind_of(state.range(0)));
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
    state.SetLabel(kind_of(state.range(0)).label);
}

}  // namespace

BENCHMARK(BM_Decode_vs_Libavcodec)
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourViewBudget_vs_LibavcodecLibyuv)
    ->DenseRange(1, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
