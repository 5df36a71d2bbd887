#pragma once
// Helpers of the recording tests: a scratch folder, stream frames in both stored layouts, and
// hand-built files of every version.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/kxv_format.h"
#include "media/local_record.h"

namespace kxv_test {

using bytes_t = std::vector<unsigned char>;

// A scratch folder per test, removed afterwards.
class scratch_dir {
public:
    scratch_dir() {
        char name[] = "/tmp/kxv_test_XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The device that is always full; tests that need it are skipped where it is missing.
#define KX_REQUIRE_DEV_FULL()                                                                      \
    do {                                                                                           \
        std::error_code ec_;                                                                       \
        if (!std::filesystem::is_character_file("/dev/full", ec_)) GTEST_SKIP() << "no /dev/full"; \
    } while (0)

inline bytes_t read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes_t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const bytes_t& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline void put_u32(bytes_t& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put_u64(bytes_t& b, uint64_t v) {
    put_u32(b, uint32_t(v));
    put_u32(b, uint32_t(v >> 32));
}
inline void put_u16(bytes_t& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// The two layouts stored frame data may have: as a session delivers it (16-byte frame
// information, then the payload), or the bare payload beginning with the start code.
enum class layout { with_info, bare };

// One frame of a stream: incoming type, camera time stamp and the bytes as delivered.
struct stream_frame {
    uint16_t type;
    uint64_t ts;
    bytes_t bytes;
};

// Payload of `n` bytes: video begins with the start code; audio holds no start code.
inline bytes_t payload(uint16_t type, uint32_t n, uint32_t seed) {
    bytes_t p(n);
    for (uint32_t i = 0; i < n; ++i) p[i] = uint8_t(0x20 + (seed * 7 + i * 13) % 0xD0);
    if ((type == 0 || type == 1) && n >= 5) {
        std::memcpy(p.data(), kxv::k_start_code, 4);
        p[4] = type == 1 ? 0x65 : 0x41;
    }
    return p;
}

inline stream_frame make_frame(uint16_t type, uint64_t ts, uint32_t payload_size, uint32_t seed,
                               layout l = layout::with_info) {
    stream_frame f{type, ts, {}};
    if (l == layout::with_info) {
        put_u16(f.bytes, 1);  // channel
        put_u16(f.bytes, 1);  // info word
        put_u16(f.bytes, 2);  // stream type
        put_u16(f.bytes, type);
        put_u64(f.bytes, ts);
    }
    bytes_t p = payload(type, payload_size, seed);
    f.bytes.insert(f.bytes.end(), p.begin(), p.end());
    return f;
}

inline record_frame_t as_record(stream_frame& f) {
    record_frame_t r{};
    r.info.channel = 1;
    r.info.info_word = 1;
    r.info.stream_type = 2;
    r.info.frame_type = f.type;
    r.info.timestamp = f.ts;
    r.length = uint32_t(f.bytes.size());
    r.data = f.bytes.data();
    return r;
}

inline _LOCAL_RECORD_PARAM_INL record_param(const std::string& path) {
    _LOCAL_RECORD_PARAM_INL p{};
    EXPECT_TRUE(set_record_path(p, path.c_str()));
    p.video_fmt = 1;
    p.video_fps = 25;
    p.video_width = 640;
    p.video_height = 360;
    p.audio_fmt = 2;
    p.audio_channel = 1;
    p.audio_sample = 8000;
    p.record_type = 1;
    std::strcpy(p.device_sn, "SN0123456789");
    std::strcpy(p.device_name, "front door");
    return p;
}

// A camera stream: video every 40 ms with a key frame (three pieces) every `gop_ms`, Speex
// audio (type 6) every 20 ms between them, odd and even lengths.
inline std::vector<stream_frame> camera_stream(uint64_t base, uint64_t ms, layout l,
                                               uint64_t gop_ms = 2000, bool audio = true) {
    std::vector<stream_frame> out;
    uint32_t seed = 0;
    for (uint64_t t = 0; t < ms; t += 40) {
        if (t % gop_ms == 0) {
            for (uint32_t piece = 0; piece < 3; ++piece)
                out.push_back(make_frame(1, base + t, 1201 + piece * 2, seed++, l));
        } else {
            out.push_back(make_frame(0, base + t, 301 + uint32_t(t / 40) % 7, seed++, l));
        }
        if (audio)
            out.push_back(make_frame(6, base + t + 20, 38 + uint32_t(t / 40) % 3, seed++, l));
    }
    return out;
}

// Records frames into a finished ".kxv" file; returns the record() codes.
inline std::vector<int32_t> record_file(const std::string& path,
                                        std::vector<stream_frame>& frames) {
    local_record_t writer;
    EXPECT_EQ(writer.init(record_param(path)), 0);
    std::vector<int32_t> codes;
    for (auto& f : frames) {
        record_frame_t r = as_record(f);
        uint32_t seconds = 0;
        codes.push_back(writer.record(&r, &seconds));
    }
    EXPECT_EQ(writer.uninit(), 0);
    return codes;
}

// A header of versions 2 and 3, with the stream fields of record_param().
inline bytes_t header224(const char* magic, uint64_t first, uint64_t last, uint32_t seconds,
                         const char* sn = "SN-V2", const char* name = "lobby",
                         uint32_t record_type = 0) {
    bytes_t h(224, 0);
    std::memcpy(h.data(), magic, std::strlen(magic));
    const uint32_t fields[] = {224, 1, 25, 640, 360, 2, 1, 8000, seconds};
    for (size_t i = 0; i < std::size(fields); ++i) kxv::store_u32(h.data() + 32 + 4 * i, fields[i]);
    kxv::store_u64(h.data() + 68, first);
    kxv::store_u64(h.data() + 76, last);
    kxv::store_u32(h.data() + 84, record_type);
    std::strcpy(reinterpret_cast<char*>(h.data() + 88), sn);
    std::strcpy(reinterpret_cast<char*>(h.data() + 156), name);
    return h;
}

// A header of version 1 (256 bytes) with its two time texts.
inline bytes_t header256(const char* start_text, const char* end_text, uint32_t seconds) {
    bytes_t h(256, 0);
    std::memcpy(h.data(), "kxv v1.0", 8);
    const uint32_t fields[] = {1, 15, 352, 288, 0, 1, 8000, seconds};
    for (size_t i = 0; i < std::size(fields); ++i) kxv::store_u32(h.data() + 36 + 4 * i, fields[i]);
    std::strcpy(reinterpret_cast<char*>(h.data() + 68), start_text);
    std::strcpy(reinterpret_cast<char*>(h.data() + 92), end_text);
    std::strcpy(reinterpret_cast<char*>(h.data() + 120), "SN-V1");
    std::strcpy(reinterpret_cast<char*>(h.data() + 188), "cashier");
    return h;
}

// A record of versions 1 (12-byte head, 32-bit time) and 2 (16-byte head), no padding.
inline void put_record_v12(bytes_t& file, int version, uint32_t type, uint64_t ms,
                           const bytes_t& data) {
    put_u32(file, type);
    if (version == 1) {
        put_u32(file, uint32_t(ms));
    } else {
        put_u64(file, ms);
    }
    put_u32(file, uint32_t(data.size()));
    file.insert(file.end(), data.begin(), data.end());
}

inline void put_trailer(bytes_t& file, uint32_t data_end) {
    bytes_t t(32, 0);
    std::memcpy(t.data(), "kxv end", 7);
    file.insert(file.end(), t.begin(), t.end());
    put_u32(file, data_end);
}

}  // namespace kxv_test
