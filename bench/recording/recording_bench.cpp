// The ".kxv" writer and readers beside plain stdio on the same bytes: record() time per frame
// (median and 99th percentile) and the sustained write rate next to fwrite; a forward scan of a
// large recording interleaved with a plain read; opening and positioning.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interleaved.h"
#include "media/kxv_reader.h"
#include "media/local_record.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct frame {
    uint16_t type;
    uint64_t ts;
    std::vector<unsigned char> bytes;
};

// Frame sizes of a stream: a key frame in three pieces every 2 s, the other video frames, Speex
// audio every 20 ms.
struct stream_sizes {
    size_t key_piece;
    size_t video;
};
constexpr stream_sizes k_camera{20'001, 6'001};       // a camera's main stream, ~1.4 Mbit/s
constexpr stream_sizes k_high_rate{150'001, 60'001};  // a high-rate stream, ~13 Mbit/s

// One minute of a camera stream: 25 fps video (by default a 60 KB key frame in three pieces
// every 2 s, 6 KB otherwise) and Speex audio every 20 ms, each frame with its 16-byte
// information.
std::vector<frame> minute_of_stream(stream_sizes sizes = k_camera) {
    std::vector<frame> out;
    auto add = [&](uint16_t type, uint64_t ts, size_t n) {
        frame f{type, ts, std::vector<unsigned char>(16 + n)};
        std::memcpy(f.bytes.data() + 6, &type, 2);
        std::memcpy(f.bytes.data() + 8, &ts, 8);
        for (size_t i = 16; i < f.bytes.size(); ++i) f.bytes[i] = uint8_t(i * 131);
        f.bytes[16] = f.bytes[17] = f.bytes[18] = 0;
        f.bytes[19] = 1;
        out.push_back(std::move(f));
    };
    const uint64_t base = 1'000'000;
    for (uint64_t t = 0; t < 60'000; t += 40) {
        if (t % 2000 == 0) {
            for (int i = 0; i < 3; ++i) add(1, base + t, sizes.key_piece);
        } else {
            add(0, base + t, sizes.video + t % 7);
        }
        add(6, base + t + 0, 38);
        add(6, base + t + 20, 38);
    }
    return out;
}

std::string scratch(const char* name) {
    return std::string("/tmp/kx_bench_") + name;
}

_LOCAL_RECORD_PARAM_INL param_for(const std::string& path) {
    _LOCAL_RECORD_PARAM_INL p{};
    set_record_path(p, path.c_str());
    p.video_fmt = 1;
    p.video_fps = 25;
    return p;
}

void report_latencies(benchmark::State& state, std::vector<double>& ns) {
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    state.counters["median_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
}

// record() for every frame of a minute of stream, each call timed.
void BM_record_per_frame(benchmark::State& state) {
    static const std::vector<frame> stream = minute_of_stream();
    const std::string path = scratch("record.kxv");
    std::vector<double> ns;
    int64_t bytes = 0;
    for (auto _ : state) {
        local_record_t writer;
        writer.init(param_for(path));
        for (const frame& f : stream) {
            record_frame_t r{};
            r.info.frame_type = f.type;
            r.info.timestamp = f.ts;
            r.length = uint32_t(f.bytes.size());
            r.data = const_cast<unsigned char*>(f.bytes.data());
            uint32_t seconds = 0;
            const auto t0 = clock_type::now();
            writer.record(&r, &seconds);
            ns.push_back(std::chrono::duration<double, std::nano>(clock_type::now() - t0).count());
            bytes += int64_t(f.bytes.size());
        }
        writer.uninit();
    }
    state.SetBytesProcessed(bytes);
    report_latencies(state, ns);
    ::unlink(path.c_str());
}
BENCHMARK(BM_record_per_frame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same record heads, data and padding with plain buffered fwrite.
void BM_fwrite_same_bytes(benchmark::State& state) {
    static const std::vector<frame> stream = minute_of_stream();
    const std::string path = scratch("fwrite.bin");
    std::vector<double> ns;
    int64_t bytes = 0;
    static const unsigned char zeros[4] = {};
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        unsigned char header[224] = {};
        std::fwrite(header, 1, sizeof(header), f);
        for (const frame& fr : stream) {
            unsigned char head[16] = {};
            const uint32_t type = fr.type, len = uint32_t(fr.bytes.size());
            std::memcpy(head, &type, 4);
            std::memcpy(head + 4, &fr.ts, 8);
            std::memcpy(head + 12, &len, 4);
            const auto t0 = clock_type::now();
            std::fwrite(head, 1, 16, f);
            std::fwrite(fr.bytes.data(), 1, len, f);
            std::fwrite(zeros, 1, (4 - len % 4) % 4, f);
            ns.push_back(std::chrono::duration<double, std::nano>(clock_type::now() - t0).count());
            bytes += len;
        }
        std::fclose(f);
    }
    state.SetBytesProcessed(bytes);
    report_latencies(state, ns);
    ::unlink(path.c_str());
}
BENCHMARK(BM_fwrite_same_bytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A recording of `minutes` of the stream, made once per kind for the reading benchmarks.
std::string make_recording(const char* name, stream_sizes sizes, uint64_t minutes) {
    const std::string p = scratch(name);
    std::vector<frame> stream = minute_of_stream(sizes);
    local_record_t writer;
    writer.init(param_for(p));
    for (uint64_t minute = 0; minute < minutes; ++minute) {
        for (frame& f : stream) {
            record_frame_t r{};
            r.info.frame_type = f.type;
            r.info.timestamp = f.ts + minute * 60'000;
            r.length = uint32_t(f.bytes.size());
            r.data = f.bytes.data();
            uint32_t seconds = 0;
            writer.record(&r, &seconds);
        }
    }
    writer.uninit();
    return p;
}

// A recording made once and removed when the program ends.
struct scratch_recording {
    std::string path;
    ~scratch_recording() { ::unlink(path.c_str()); }
};

// About 10 minutes of the camera stream, 108 MB.
const std::string& large_file() {
    static const scratch_recording file{make_recording("large.kxv", k_camera, 10)};
    return file.path;
}

// One minute of the high-rate stream, about 100 MB: frames of 60 and 150 KB.
const std::string& high_rate_file() {
    static const scratch_recording file{make_recording("high_rate.kxv", k_high_rate, 1)};
    return file.path;
}

// User and system CPU time of this thread, in seconds: the kernel's page-cache copy is the same
// work on both sides, so the split shows what the reader itself adds.
struct cpu_split {
    double user = 0, system = 0;
    static cpu_split now() {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
        return {seconds(u.ru_utime), seconds(u.ru_stime)};
    }
};

template <class Fn>
auto split_timed(Fn fn, cpu_split& total) {
    return [fn, &total]() mutable {
        const cpu_split a = cpu_split::now();
        fn();
        const cpu_split b = cpu_split::now();
        total.user += b.user - a.user;
        total.system += b.system - a.system;
    };
}

// A forward scan with data of the whole recording beside the same file read start to end in
// 1 MiB blocks, interleaved; both in wall and in CPU time, the CPU time also split into user
// and system time.
// Argument 0: the camera stream's recording; 1: the high-rate one.
void BM_ForwardScan_vs_PlainRead(benchmark::State& state) {
    const std::string& path = state.range(0) == 0 ? large_file() : high_rate_file();
    int64_t scanned = 0, read = 0;  // bytes of frame data, bytes of file
    bool ok = true;
    auto scan = [&] {
        record_file_desc d{};
        int32_t error = 0;
        auto reader = create_playback_manage(path.c_str(), &d, &error);
        if (!reader) {
            ok = false;
            return;
        }
        playback_frame_info_ f{};
        int frames = 0;
        while (reader->read_next(&f, true)) {
            scanned += f.length;
            kxv::frame_free(f.data);
            ++frames;
        }
        ok = ok && frames > 0;
    };
    std::vector<unsigned char> block(1 << 20);
    auto plain = [&] {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            ok = false;
            return;
        }
        size_t n;
        while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) read += int64_t(n);
        std::fclose(f);
    };
    cpu_split scan_cpu, plain_cpu;
    kx::bench::interleaved(state, split_timed(scan, scan_cpu), split_timed(plain, plain_cpu),
                           kx::bench::ratio_clock::wall);
    if (!ok) return state.SkipWithError("the recording could not be read");
    if (const double n = double(state.iterations()); n > 0) {
        state.counters["ours_user_us"] = scan_cpu.user / n * 1e6;
        state.counters["ours_system_us"] = scan_cpu.system / n * 1e6;
        state.counters["reference_user_us"] = plain_cpu.user / n * 1e6;
        state.counters["reference_system_us"] = plain_cpu.system / n * 1e6;
    }
    // Files per second of the scan over those of the plain read (0.9 or more is the aim).
    auto inverse = [](double r) { return r > 0 ? 1 / r : 0.0; };
    state.counters["rate_vs_reference"] = inverse(state.counters["ratio_wall"]);
    state.counters["rate_vs_reference_cpu"] = inverse(state.counters["ratio_cpu"]);
    state.SetBytesProcessed(scanned);
}
BENCHMARK(BM_ForwardScan_vs_PlainRead)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_open(benchmark::State& state) {
    const std::string& path = large_file();
    for (auto _ : state) {
        record_file_desc d{};
        int32_t error = 0;
        auto reader = create_playback_manage(path.c_str(), &d, &error);
        benchmark::DoNotOptimize(reader.get());
    }
}
BENCHMARK(BM_open)->Unit(benchmark::kMicrosecond);

// Positioning through the seek index, then reading the frame there.
void BM_seek_and_read(benchmark::State& state) {
    const std::string& path = large_file();
    record_file_desc d{};
    int32_t error = 0;
    auto reader = create_playback_manage(path.c_str(), &d, &error);
    double percent = 0;
    for (auto _ : state) {
        percent = percent + 37.3 > 100 ? percent + 37.3 - 100 : percent + 37.3;
        reader->set_position(percent);
        playback_frame_info_ f{};
        reader->read_next(&f, true);
        kxv::frame_free(f.data);
    }
}
BENCHMARK(BM_seek_and_read)->Unit(benchmark::kMicrosecond);

// Backward reading over the record chain (frame stepping), one frame per iteration.
void BM_read_backwards(benchmark::State& state) {
    const std::string& path = large_file();
    record_file_desc d{};
    int32_t error = 0;
    auto reader = create_playback_manage(path.c_str(), &d, &error);
    reader->set_position(100);
    for (auto _ : state) {
        playback_frame_info_ f{};
        if (!reader->read_prev(&f, false)) reader->set_position(100);
    }
}
BENCHMARK(BM_read_backwards)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
