// Readers of ".kxv" files: written files read back, hand-built files of versions 1 and 2,
// damaged files, backward reading and positioning in both stored layouts.
#include "media/kxv_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "kxv_test_support.h"

using namespace kxv_test;

namespace {

struct frame_guard {
    playback_frame_info_ f{};
    ~frame_guard() { kxv::frame_free(f.data); }
    void reset() {
        kxv::frame_free(f.data);
        f = {};
    }
};

std::unique_ptr<playback_manage_t> open_reader(const std::string& path, record_file_desc& desc,
                                               int32_t* error = nullptr) {
    int32_t e = 0;
    desc = {};
    auto r = create_playback_manage(path.c_str(), &desc, &e);
    if (error) *error = e;
    return r;
}

std::vector<uint64_t> forward_times(playback_manage_t& r, std::vector<int32_t>* types = nullptr) {
    std::vector<uint64_t> times;
    playback_frame_info_ f{};
    while (r.read_next(&f, false)) {
        times.push_back(f.time_ms);
        if (types) types->push_back(f.type);
    }
    return times;
}

// Delivered type of a stored version-3 type.
int32_t delivered(uint16_t incoming) {
    return incoming == 0 ? 0 : incoming == 1 ? 1 : 2;
}

// The frame read as the i-th: its type, time and bytes.
void expect_frame(const playback_frame_info_& f, int32_t type, uint64_t time, const bytes_t& bytes,
                  size_t i) {
    EXPECT_EQ(f.type, type) << i;
    EXPECT_EQ(f.time_ms, time) << i;
    ASSERT_EQ(size_t(f.length), bytes.size()) << i;
    ASSERT_NE(f.data, nullptr) << i;
    EXPECT_EQ(std::memcmp(f.data, bytes.data(), bytes.size()), 0) << i;
}

}  // namespace

class written_file : public ::testing::TestWithParam<layout> {
protected:
    scratch_dir dir;
    std::string path = dir.file("w.kxv");
    std::vector<stream_frame> frames;
    const uint64_t base = 777'000;

    void write(uint64_t ms) {
        frames = camera_stream(base, ms, GetParam());
        record_file(path, frames);
    }
};

TEST_P(written_file, OpensAsVersion3WithTheWritersFields) {
    write(4000);
    record_file_desc d{};
    auto r = open_reader(path, d);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(d.ver, 3u);
    EXPECT_EQ(d.subver, 0u);
    EXPECT_EQ(d.duration_ms, frames.back().ts - base);
    EXPECT_EQ(d.video_fmt, 1);
    EXPECT_EQ(d.fps, 25u);
    EXPECT_EQ(d.width, 640u);
    EXPECT_EQ(d.height, 360u);
    EXPECT_EQ(d.audio_fmt, 2);
    EXPECT_EQ(d.audio_channels, 1u);
    EXPECT_EQ(d.audio_sample, 8000u);
    EXPECT_STREQ(d.device_sn, "SN0123456789");
    EXPECT_STREQ(d.device_name, "front door");
    EXPECT_EQ(r->get_start_time(), 0u);
}

// Every frame comes back in order with its bytes as delivered, except the last one, whose
// time equals the duration.
TEST_P(written_file, ForwardReadingReturnsEveryFrameAsStored) {
    write(4000);
    record_file_desc d{};
    auto r = open_reader(path, d);
    ASSERT_NE(r, nullptr);
    frame_guard g;
    size_t i = 0;
    for (; r->read_next(&g.f, true); ++i) {
        ASSERT_LT(i, frames.size());
        expect_frame(g.f, delivered(frames[i].type), frames[i].ts - base, frames[i].bytes, i);
        EXPECT_TRUE(g.f.shown);
        g.reset();
    }
    EXPECT_EQ(i, frames.size() - 1);
    EXPECT_FALSE(r->read_next(&g.f, true));
}

// Backward reading walks the record chain: from the end every frame comes back in reverse
// order, audio included; at the first frame there is nothing before it.
TEST_P(written_file, BackwardReadingReturnsEveryFrameInReverse) {
    write(7000);
    record_file_desc d{};
    auto r = open_reader(path, d);
    ASSERT_NE(r, nullptr);
    std::vector<uint64_t> times = forward_times(*r);
    ASSERT_EQ(times.size(), frames.size() - 1);
    // The cursor stands before the last record, which is not delivered.
    frame_guard g;
    ASSERT_FALSE(r->read_next(&g.f, false));
    for (size_t i = times.size(); i-- > 0;) {
        ASSERT_TRUE(r->read_prev(&g.f, true)) << i;
        EXPECT_EQ(g.f.time_ms, times[i]) << i;
        EXPECT_EQ(std::memcmp(g.f.data, frames[i].bytes.data(), frames[i].bytes.size()), 0) << i;
        g.reset();
    }
    EXPECT_FALSE(r->read_prev(&g.f, false));
    ASSERT_TRUE(r->read_next(&g.f, false));  // and forwards again from the start
    EXPECT_EQ(g.f.time_ms, 0u);
    EXPECT_EQ(g.f.type, 1);
    ASSERT_TRUE(r->read_prev(&g.f, false));  // just after the first frame: the first frame
    EXPECT_EQ(g.f.time_ms, 0u);
}

// set_position(50) on a 60 s recording goes to seek index entry 10 (30 000 / 3000).
TEST_P(written_file, PositionGoesToTheIndexEntry) {
    write(60'040);
    record_file_desc d{};
    auto r = open_reader(path, d);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(d.duration_ms, 60'020u);
    auto* v3 = dynamic_cast<playback_manage_v3_t*>(r.get());
    ASSERT_NE(v3, nullptr);
    ASSERT_GE(v3->seek_index().size(), 20u);
    ASSERT_TRUE(r->set_position(50));
    EXPECT_EQ(r->tell(), 224u + v3->seek_index()[10]);
    frame_guard g;
    ASSERT_TRUE(r->read_next(&g.f, false));
    EXPECT_EQ(g.f.type, 1);  // a key frame start
    EXPECT_EQ(g.f.time_ms, 30'000u);

    const uint64_t before = r->tell();
    EXPECT_FALSE(r->set_position(101));
    EXPECT_FALSE(r->set_position(-1));
    EXPECT_EQ(r->tell(), before);

    ASSERT_TRUE(r->set_position(100));  // past the last entry: the last one
    EXPECT_EQ(r->tell(), 224u + v3->seek_index().back());
    ASSERT_TRUE(r->set_position(0));
    EXPECT_EQ(r->tell(), 224u);
}

INSTANTIATE_TEST_SUITE_P(layouts, written_file, ::testing::Values(layout::with_info, layout::bare),
                         [](const auto& info) {
                             return info.param == layout::with_info ? "frame_info" : "bare";
                         });

// ---- versions 1 and 2 -------------------------------------------------------------------

namespace {

struct v12_case {
    const char* name;
    int version;
    bool trailer;
    layout data_layout;
};

void PrintTo(const v12_case& c, std::ostream* os) {
    *os << c.name;
}

// Video every 40 ms for 2 s (key frame every 400 ms) plus one audio frame, stored as given.
bytes_t v12_file(int version, bool trailer, layout l, const bytes_t& header,
                 std::vector<uint64_t>* times = nullptr) {
    bytes_t file = header;
    for (uint64_t t = 0; t <= 2000; t += 40) {
        uint16_t type = t % 400 == 0 ? 1 : 0;
        stream_frame f = make_frame(type, t, 200 + uint32_t(t / 40), uint32_t(t), l);
        put_record_v12(file, version, type, 5000 + t, f.bytes);
        if (times) times->push_back(5000 + t);
        if (t == 1000) {
            stream_frame a = make_frame(2, t, 31, 1, l);
            put_record_v12(file, version, 2, 5000 + t + 10, a.bytes);
            if (times) times->push_back(5000 + t + 10);
        }
    }
    if (trailer) put_trailer(file, uint32_t(file.size()));
    return file;
}

}  // namespace

class old_versions : public ::testing::TestWithParam<v12_case> {
protected:
    scratch_dir dir;
    std::string path = dir.file("old.kxv");
    bytes_t header() const {
        return GetParam().version == 1 ? header256("2016-03-01 10:00:00", "2016-03-01 10:01:00", 0)
                                       : header224("kxv v2.0", 0, 0, 0);
    }
};

TEST_P(old_versions, OpenAndReadBothWays) {
    const v12_case& c = GetParam();
    std::vector<uint64_t> times;
    write_file(path, v12_file(c.version, c.trailer, c.data_layout, header(), &times));
    record_file_desc d{};
    int32_t error = 0;
    auto r = open_reader(path, d, &error);
    ASSERT_NE(r, nullptr) << error;
    EXPECT_EQ(d.ver, uint32_t(c.version));
    EXPECT_EQ(d.subver, 0u);
    // Version 1 takes the two time texts (one minute); version 2 without times and seconds
    // measures the frames (first head to the last video frame).
    EXPECT_EQ(d.duration_ms, c.version == 1 ? 60'000u : 2000u);
    EXPECT_STREQ(d.device_sn, c.version == 1 ? "SN-V1" : "SN-V2");
    EXPECT_STREQ(d.device_name, c.version == 1 ? "cashier" : "lobby");
    EXPECT_EQ(r->get_start_time(), 5000u);

    std::vector<int32_t> types;
    EXPECT_EQ(forward_times(*r, &types), times);
    EXPECT_EQ(types[0], 1);
    frame_guard g;
    for (size_t i = times.size(); i-- > 0;) {
        ASSERT_TRUE(r->read_prev(&g.f, false)) << i;
        EXPECT_EQ(g.f.time_ms, times[i]) << i;
    }
    EXPECT_FALSE(r->read_prev(&g.f, false));

    // Positioning by data size lands on the start of a video frame.
    ASSERT_TRUE(r->set_position(50));
    ASSERT_TRUE(r->read_next(&g.f, false));
    EXPECT_TRUE(g.f.type == 0 || g.f.type == 1);
    EXPECT_NEAR(double(g.f.time_ms), 6000.0, 120.0);
    ASSERT_TRUE(r->read_prev(&g.f, false));  // the same frame again
    const uint64_t t = g.f.time_ms;
    ASSERT_TRUE(r->read_next(&g.f, false));
    EXPECT_EQ(g.f.time_ms, t);
    EXPECT_FALSE(r->set_position(100.5));
}

INSTANTIATE_TEST_SUITE_P(files, old_versions,
                         ::testing::Values(v12_case{"v1_trailer", 1, true, layout::bare},
                                           v12_case{"v1_plain", 1, false, layout::bare},
                                           v12_case{"v1_info", 1, true, layout::with_info},
                                           v12_case{"v2_trailer", 2, true, layout::bare},
                                           v12_case{"v2_plain", 2, false, layout::with_info}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(kxv_reader, OldVersionDurationSources) {
    scratch_dir dir;
    const std::string path = dir.file("d.kxv");
    struct row {
        bytes_t header;
        uint64_t duration;
    } rows[] = {
        {header256("2016-03-01 10:00:00", "2016-03-01 10:01:00", 7), 60'000},
        {header256("2016-03-01 10:01:00", "2016-03-01 10:00:00", 7), 7000},  // end before start
        {header256("2016-03-01 10:00:0", "2016-03-01 10:01:00", 7), 7000},   // malformed text
        {header256("", "", 0), 2000},                                        // from the frames
        {header224("kxv v2.0", 100, 4100, 9), 4000},
        {header224("kxv v2.0", 0, 0, 9), 9000},
    };
    for (const row& r : rows) {
        const int version = r.header.size() == 256 ? 1 : 2;
        write_file(path, v12_file(version, true, layout::bare, r.header));
        record_file_desc d{};
        int32_t error = 0;
        auto reader = open_reader(path, d, &error);
        ASSERT_NE(reader, nullptr) << error;
        EXPECT_EQ(d.duration_ms, r.duration);
    }
}

// ---- damaged files ----------------------------------------------------------------------

namespace {

struct damage_case {
    const char* name;
    std::function<void(bytes_t&)> damage;
    int32_t error;  // 0: opens
};

bytes_t good_v3_file(const std::string& path) {
    std::vector<stream_frame> frames = camera_stream(50'000, 10'000, layout::with_info);
    record_file(path, frames);
    return read_file(path);
}

void set_u32(bytes_t& b, size_t at, uint32_t v) {
    kxv::store_u32(b.data() + at, v);
}

void PrintTo(const damage_case& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace

class damaged_v3 : public ::testing::TestWithParam<damage_case> {};

// Each damaged file opens or fails with the right code; whatever opens can be read forwards,
// backwards and positioned without reading out of bounds (checked under AddressSanitizer).
TEST_P(damaged_v3, FailsCleanlyOrReadsSafely) {
    scratch_dir dir;
    const std::string path = dir.file("bad.kxv");
    bytes_t b = good_v3_file(path);
    GetParam().damage(b);
    write_file(path, b);
    record_file_desc d{};
    int32_t error = -7;
    auto r = open_reader(path, d, &error);
    EXPECT_EQ(error, GetParam().error);
    if (GetParam().error != 0) {
        EXPECT_EQ(r, nullptr);
        return;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_LT(std::strlen(d.device_name), 68u);
    EXPECT_LT(std::strlen(d.device_sn), 68u);
    frame_guard g;
    int n = 0;
    while (r->read_next(&g.f, true) && n < 100'000) {
        EXPECT_GT(g.f.length, 0);
        g.reset();
        ++n;
    }
    for (int i = 0; i < 50 && r->read_prev(&g.f, true); ++i) g.reset();
    for (double p : {0.0, 33.3, 50.0, 99.0, 100.0}) {
        EXPECT_TRUE(r->set_position(p));
        for (int i = 0; i < 5 && r->read_next(&g.f, true); ++i) g.reset();
        for (int i = 0; i < 5 && r->read_prev(&g.f, true); ++i) g.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(
    files, damaged_v3,
    ::testing::Values(
        damage_case{"short_of_32", [](bytes_t& b) { b.resize(31); }, 0x40b00005},
        damage_case{"no_version_marker", [](bytes_t& b) { std::memcpy(b.data(), "kxv-v3.0", 8); },
                    0x40b00003},
        damage_case{"version_4", [](bytes_t& b) { b[5] = '4'; }, 0x40b00003},
        damage_case{"header_cut", [](bytes_t& b) { b.resize(100); }, 0x40b00003},
        damage_case{"only_header", [](bytes_t& b) { b.resize(224); }, 0x40b00003},
        damage_case{"never_completed", [](bytes_t& b) { std::memset(b.data() + 68, 0, 16); },
                    0x40b00003},
        damage_case{"index_size_beyond_file",
                    [](bytes_t& b) { set_u32(b, b.size() - 4, 0xFFFFFFF0u); }, 0x40b00003},
        damage_case{"index_larger_than_data",
                    [](bytes_t& b) { set_u32(b, b.size() - 4, uint32_t(b.size() - 224) & ~3u); },
                    0x40b00003},
        damage_case{"index_size_unaligned", [](bytes_t& b) { set_u32(b, b.size() - 4, 6); },
                    0x40b00003},
        damage_case{"index_entries_out_of_range",
                    [](bytes_t& b) {
                        uint32_t s = kxv::load_u32(b.data() + b.size() - 4);
                        for (uint32_t i = 0; i < s; i += 4)
                            set_u32(b, b.size() - 4 - s + i, 0x7FFFFFF1u);
                    },
                    0},
        damage_case{"index_entries_inside_records",
                    [](bytes_t& b) {
                        uint32_t s = kxv::load_u32(b.data() + b.size() - 4);
                        for (uint32_t i = 0; i < s; i += 4)
                            set_u32(b, b.size() - 4 - s + i, 4 + 8 * i);
                    },
                    0},
        damage_case{"empty_index",
                    [](bytes_t& b) {
                        uint32_t s = kxv::load_u32(b.data() + b.size() - 4);
                        b.erase(b.end() - 4 - s, b.end() - 4);
                        set_u32(b, b.size() - 4, 0);
                    },
                    0},
        damage_case{"texts_without_terminator",
                    [](bytes_t& b) { std::memset(b.data() + 88, 'x', 136); }, 0},
        damage_case{"huge_length_in_the_middle",
                    [](bytes_t& b) { set_u32(b, 224 + 12, 0xFFFFFFF0u); }, 0},
        damage_case{"length_past_the_end_in_the_middle",
                    [](bytes_t& b) { set_u32(b, 224 + 12, uint32_t(b.size())); }, 0},
        damage_case{"garbage_in_the_middle",
                    [](bytes_t& b) {
                        for (size_t i = 3000; i < 9000; ++i) b[i] = uint8_t(i * 31);
                    },
                    0},
        damage_case{"zeros_in_the_middle",
                    [](bytes_t& b) { std::memset(b.data() + 5000, 0, 4000); }, 0},
        damage_case{"start_codes_everywhere",
                    [](bytes_t& b) {
                        for (size_t i = 2000; i + 4 < 20000; i += 5)
                            std::memcpy(b.data() + i, kxv::k_start_code, 4);
                    },
                    0},
        damage_case{"cut_in_a_record",
                    [](bytes_t& b) {
                        // keep the tail (index and size) but drop bytes in the middle of the data
                        bytes_t tail(b.end() - 200, b.end());
                        b.resize(b.size() / 2 + 3);
                        b.insert(b.end(), tail.begin(), tail.end());
                    },
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(kxv_reader, DamagedRecordIsSkippedToTheNextFrameInBothLayouts) {
    for (layout l : {layout::with_info, layout::bare}) {
        scratch_dir dir;
        const std::string path = dir.file("skip.kxv");
        std::vector<stream_frame> frames = camera_stream(9000, 2000, l, 400, false);
        record_file(path, frames);
        bytes_t b = read_file(path);
        // Damage the head of the 5th record: its length runs past the data.
        size_t at = 224;
        for (int i = 0; i < 4; ++i) at += 16 + kxv::round_up4(kxv::load_u32(b.data() + at + 12));
        set_u32(b, at + 12, 0x00FFFFFF);
        write_file(path, b);
        record_file_desc d{};
        auto r = open_reader(path, d);
        ASSERT_NE(r, nullptr);
        std::vector<uint64_t> times = forward_times(*r);
        ASSERT_EQ(times.size(), frames.size() - 2);  // the damaged one and the last one
        EXPECT_EQ(times[3], 40u);
        EXPECT_EQ(times[4], 120u);  // the next frame after the damaged one at 80
        // And backwards across the damage: the sound records before it lead on.
        frame_guard g;
        std::vector<uint64_t> back;
        while (r->read_prev(&g.f, false)) back.push_back(g.f.time_ms);
        std::vector<uint64_t> expected(times.rbegin(), times.rend());
        EXPECT_EQ(back, expected);
    }
}

TEST(kxv_reader, FileShortenedWhileReadingEndsTheReading) {
    scratch_dir dir;
    const std::string path = dir.file("shrink.kxv");
    std::vector<stream_frame> frames = camera_stream(9000, 120'000, layout::with_info);
    record_file(path, frames);
    record_file_desc d{};
    auto r = open_reader(path, d);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(::truncate(path.c_str(), 300'000), 0);
    frame_guard g;
    int n = 0;
    while (r->read_next(&g.f, true)) {
        g.reset();
        ++n;
    }
    EXPECT_GT(n, 0);
    EXPECT_LT(size_t(n), frames.size() - 1);
    // Positioning past the cut falls back to an index entry whose record is still there.
    EXPECT_TRUE(r->set_position(90));
    EXPECT_LT(r->tell(), 300'000u);
    int more = 0;
    for (; r->read_next(&g.f, true); ++more) g.reset();
    EXPECT_LT(more, n);
}

TEST(kxv_reader, FactoryErrors) {
    scratch_dir dir;
    record_file_desc d{};
    int32_t error = 0;
    EXPECT_EQ(create_playback_manage(dir.file("missing.kxv").c_str(), &d, &error), nullptr);
    EXPECT_EQ(error, 0x40b00004);
    EXPECT_EQ(create_playback_manage(nullptr, &d, &error), nullptr);
    EXPECT_EQ(error, 0x40b00004);
    const std::string path = dir.file("x.kxv");
    good_v3_file(path);
    EXPECT_EQ(create_playback_manage(path.c_str(), nullptr, &error), nullptr);
    EXPECT_EQ(error, 0x40b00003);  // open_file's own code is not handed on
    playback_manage_v3_t v3;
    EXPECT_EQ(v3.open_file(nullptr, &d), 0x40b00002);
    EXPECT_EQ(v3.open_file(path.c_str(), nullptr), 0x40b00002);
}

TEST(kxv_reader, VersionMarker) {
    auto major = [](const char* text) {
        unsigned char m[32] = {};
        std::memcpy(m, text, std::min<size_t>(32, std::strlen(text)));
        return kxv_major_version(m, 32);
    };
    EXPECT_EQ(major("kxv v3.0"), 3);
    EXPECT_EQ(major("kxv v1.2"), 1);
    EXPECT_EQ(major("old file v2"), 2);
    EXPECT_EQ(major("kxvv3.0"), -1);
    EXPECT_EQ(major("kxv vx"), -1);
    EXPECT_EQ(major("0123456789012345678901234567890 v"), -1);  // the digit would be outside
}

TEST(kxv_reader, FrameDataOnlyWhenAsked) {
    scratch_dir dir;
    const std::string path = dir.file("data.kxv");
    std::vector<stream_frame> frames = camera_stream(9000, 1000, layout::with_info);
    record_file(path, frames);
    record_file_desc d{};
    auto r = open_reader(path, d);
    ASSERT_NE(r, nullptr);
    frame_guard a, b;
    ASSERT_TRUE(r->read_next(&a.f, false));
    EXPECT_EQ(a.f.data, nullptr);
    ASSERT_TRUE(r->read_next(&a.f, true));
    ASSERT_TRUE(r->read_next(&b.f, true));
    EXPECT_NE(a.f.data, b.f.data);  // a new buffer per call
    EXPECT_EQ(std::memcmp(b.f.data, frames[2].bytes.data(), frames[2].bytes.size()), 0);
}

// ---- frames across the read window's edges --------------------------------------------------

namespace {

struct expected_frame {
    int32_t type;
    uint64_t time;
    bytes_t bytes;
};

// Large and small bodies in turn, so records start, end and straddle at many places around the
// reader's 2 MiB window, some bodies over 1 MiB and one larger than the window; about 14 MB in
// all.
std::vector<stream_frame> mixed_size_frames(uint64_t base) {
    static constexpr uint32_t sizes[] = {131'075,   38,     6'001,  40'003,
                                         1'100'003, 33'001, 70'001, 600'007};
    std::vector<stream_frame> out;
    for (uint32_t i = 0; i < 48; ++i) {
        const uint32_t n = i == 21 ? 2'300'001 : sizes[i % std::size(sizes)];
        const uint16_t type = n == 38 ? 6 : i % 8 == 0 ? 1 : 0;
        out.push_back(make_frame(type, base + uint64_t(i) * 500, n, i, layout::with_info));
    }
    return out;
}

void expect_frame(const playback_frame_info_& f, const expected_frame& e, size_t i) {
    expect_frame(f, e.type, e.time, e.bytes, i);
}

size_t index_of_time(const std::vector<expected_frame>& frames, uint64_t time) {
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].time == time) return i;
    return frames.size();
}

}  // namespace

// Version 3 as the writer makes it (padded records), versions 2 and 1 built by hand (no padding,
// no index; version 1 with its shorter heads): every frame reads back byte for byte forwards,
// backwards, and in both directions from several positions.
class window_edges : public ::testing::TestWithParam<int> {
protected:
    scratch_dir dir;
    std::string path = dir.file("edges.kxv");
    std::vector<expected_frame> frames;  // as the reader delivers them

    void SetUp() override {
        const uint64_t base = 90'000;
        std::vector<stream_frame> stream = mixed_size_frames(base);
        if (GetParam() == 3) {
            record_file(path, stream);
            // The last frame's time is the duration, where reading ends.
            for (size_t i = 0; i + 1 < stream.size(); ++i)
                frames.push_back({delivered(stream[i].type), stream[i].ts - base, stream[i].bytes});
        } else {
            const int version = GetParam();
            bytes_t file = version == 1 ? header256("2016-03-01 10:00:00", "2016-03-01 10:01:00", 0)
                                        : header224("kxv v2.0", 0, 0, 0);
            for (const stream_frame& f : stream) {
                const uint32_t type = f.type == 6 ? 2 : f.type;
                put_record_v12(file, version, type, f.ts, f.bytes);
                frames.push_back({int32_t(type), f.ts, f.bytes});
            }
            write_file(path, file);
        }
    }
};

TEST_P(window_edges, EveryFrameReadsBackWholeInBothDirections) {
    record_file_desc d{};
    auto r = open_reader(path, d);
    ASSERT_NE(r, nullptr);
    frame_guard g;
    size_t i = 0;
    for (; r->read_next(&g.f, true); ++i) {
        ASSERT_LT(i, frames.size());
        expect_frame(g.f, frames[i], i);
        g.reset();
    }
    EXPECT_EQ(i, frames.size());
    // Version 3 stops before its last record, which the reading still stands at.
    if (GetParam() == 3) {
        ASSERT_FALSE(r->read_next(&g.f, false));
    }
    for (i = frames.size(); i-- > 0;) {
        ASSERT_TRUE(r->read_prev(&g.f, true)) << i;
        expect_frame(g.f, frames[i], i);
        g.reset();
    }
    EXPECT_FALSE(r->read_prev(&g.f, true));
}

TEST_P(window_edges, PositionedReadingGoesBothWaysFromThere) {
    record_file_desc d{};
    auto r = open_reader(path, d);
    ASSERT_NE(r, nullptr);
    frame_guard g;
    for (double percent : {0.0, 13.0, 37.5, 50.0, 71.0, 96.0}) {
        SCOPED_TRACE(percent);
        ASSERT_TRUE(r->set_position(percent));
        ASSERT_TRUE(r->read_next(&g.f, true));
        const size_t at = index_of_time(frames, g.f.time_ms);
        ASSERT_LT(at, frames.size());
        expect_frame(g.f, frames[at], at);
        g.reset();
        size_t next = at + 1;  // forwards a few, then back past where it started
        for (; next < frames.size() && next < at + 4; ++next) {
            ASSERT_TRUE(r->read_next(&g.f, true)) << next;
            expect_frame(g.f, frames[next], next);
            g.reset();
        }
        for (size_t k = next; k-- > (at >= 3 ? at - 3 : 0);) {
            ASSERT_TRUE(r->read_prev(&g.f, true)) << k;
            expect_frame(g.f, frames[k], k);
            g.reset();
        }
    }
}

namespace {

struct held_frame {
    playback_frame_info_ f;
    size_t index;
};

// Frames still held, byte for byte as expected (version 3: the padding after the data zeroed).
void expect_held(const std::vector<held_frame>& held, const std::vector<expected_frame>& frames,
                 bool padded) {
    for (const held_frame& h : held) {
        expect_frame(h.f, frames[h.index], h.index);
        if (padded && h.f.data) {
            const size_t end = kxv::round_up4(size_t(h.f.length));
            for (size_t k = size_t(h.f.length); k < end; ++k)
                EXPECT_EQ(h.f.data[k], 0) << h.index << " padding byte " << k;
        }
    }
}

}  // namespace

// Frames read forwards lie in the reader's read blocks: held across many window loads, past
// backward reading (own buffers) and forward reading again, and past the reader's end, they keep
// their bytes; slices and own buffers alike are freed in any order on another thread.
TEST_P(window_edges, HeldFramesKeepTheirBytesAndAreFreedAnywhere) {
    record_file_desc d{};
    auto r = open_reader(path, d);
    ASSERT_NE(r, nullptr);
    std::vector<held_frame> held;
    playback_frame_info_ f{};
    for (size_t i = 0; r->read_next(&f, true); ++i) {
        ASSERT_LT(i, frames.size());
        held.push_back({f, i});
    }
    ASSERT_EQ(held.size(), frames.size());
    const size_t half = frames.size() / 2;
    for (size_t i = frames.size(); i-- > half;) {
        ASSERT_TRUE(r->read_prev(&f, true)) << i;
        held.push_back({f, i});
    }
    for (size_t i = half; i < frames.size(); ++i) {
        ASSERT_TRUE(r->read_next(&f, true)) << i;
        held.push_back({f, i});
    }
    expect_held(held, frames, GetParam() == 3);
    r.reset();
    expect_held(held, frames, GetParam() == 3);

    std::shuffle(held.begin(), held.end(), std::mt19937(GetParam()));
    std::thread([&held] {
        for (held_frame& h : held) kxv::frame_free(h.f.data);
    }).join();
}

// A consumer on another thread checks and frees the frames while the reader goes on, over
// several readers of the file: a block is loaded again only once no frame of it is alive.
TEST_P(window_edges, FramesFreedOnAnotherThreadWhileReadingGoesOn) {
    constexpr size_t k_in_flight = 6;
    constexpr auto k_bound = std::chrono::seconds(20);
    std::mutex lock;
    std::condition_variable changed;
    std::deque<held_frame> queue;
    bool done = false;
    size_t checked = 0, wrong = 0;
    std::thread consumer([&] {
        for (;;) {
            held_frame h{};
            {
                std::unique_lock<std::mutex> l(lock);
                if (!changed.wait_for(l, k_bound, [&] { return done || !queue.empty(); })) return;
                if (queue.empty()) return;
                h = queue.front();
                queue.pop_front();
            }
            changed.notify_all();
            const bytes_t& want = frames[h.index].bytes;
            const bool same = size_t(h.f.length) == want.size() &&
                              std::memcmp(h.f.data, want.data(), want.size()) == 0;
            kxv::frame_free(h.f.data);
            std::lock_guard<std::mutex> l(lock);
            ++checked;
            wrong += same ? 0 : 1;
        }
    });
    // The thread is joined whatever happens here: a failure ends the reading, not the program.
    size_t sent = 0;
    bool produced = true;
    for (int pass = 0; produced && pass < 3; ++pass) {
        record_file_desc d{};
        auto r = open_reader(path, d);
        produced = r != nullptr;
        playback_frame_info_ f{};
        for (size_t i = 0; produced && r->read_next(&f, true); ++i) {
            std::unique_lock<std::mutex> l(lock);
            produced = i < frames.size() &&
                       changed.wait_for(l, k_bound, [&] { return queue.size() < k_in_flight; });
            if (!produced) {
                kxv::frame_free(f.data);
                break;
            }
            queue.push_back({f, i});
            ++sent;
            l.unlock();
            changed.notify_all();
        }
    }
    {
        std::lock_guard<std::mutex> l(lock);
        done = true;
    }
    changed.notify_all();
    consumer.join();
    EXPECT_TRUE(produced);
    EXPECT_EQ(sent, 3 * frames.size());
    EXPECT_EQ(checked, sent);
    EXPECT_EQ(wrong, 0u);
}

namespace {

// The bytes a decoder may read past a frame's data: reading them must stay inside the frame's
// memory (the address sanitizer reports it otherwise). Own buffers hold zeros there.
unsigned readable_tail(const playback_frame_info_& f) {
    constexpr size_t k_tail = 64;
    unsigned sum = 0;
    const auto* tail = reinterpret_cast<const volatile unsigned char*>(f.data + f.length);
    for (size_t k = 0; k < k_tail; ++k) sum += tail[k];
    return sum;
}

}  // namespace

// Forwards (slices of the window, or own buffers for frames larger than it) and backwards (own
// buffers), every frame's data is followed by 64 readable bytes.
TEST_P(window_edges, EveryFrameIsFollowedBySixtyFourReadableBytes) {
    record_file_desc d{};
    auto r = open_reader(path, d);
    ASSERT_NE(r, nullptr);
    frame_guard g;
    size_t i = 0;
    for (; r->read_next(&g.f, true); ++i) {
        ASSERT_NE(g.f.data, nullptr) << i;
        const unsigned tail = readable_tail(g.f);  // file bytes for a slice, zeros otherwise
        if (size_t(g.f.length) > 2 * 0x100000) {
            EXPECT_EQ(tail, 0u) << i;
        }
        g.reset();
    }
    ASSERT_EQ(i, frames.size());
    while (i-- > 0) {
        ASSERT_TRUE(r->read_prev(&g.f, true)) << i;
        EXPECT_EQ(readable_tail(g.f), 0u) << i;
        g.reset();
    }
}

TEST(kxv_frame_buffers, OwnBuffersAreFollowedBySixtyFourZeroBytes) {
    for (size_t size : {size_t(0), size_t(1), size_t(63), size_t(4096)}) {
        for (bool filled : {false, true}) {
            auto* p = static_cast<char*>(filled ? kxv::frame_alloc_filled(size, size)
                                                : kxv::frame_alloc(size));
            ASSERT_NE(p, nullptr) << size;
            playback_frame_info_ f{};
            f.data = p;
            f.length = int32_t(size);
            EXPECT_EQ(readable_tail(f), 0u) << size << (filled ? " filled" : "");
            kxv::frame_free(p);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(versions, window_edges, ::testing::Values(3, 2, 1),
                         [](const auto& info) { return "v" + std::to_string(info.param); });
