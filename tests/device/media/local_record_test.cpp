// The ".kxv" writer: the bytes it produces, the frames it refuses and how it fails.
#include "media/local_record.h"

#include <signal.h>
#include <sys/resource.h>

#include <thread>

#include "kxv_test_support.h"
#include "media/kxv_reader.h"

using namespace kxv_test;

namespace {

// The header the writer must produce for record_param(), completed with the given times.
bytes_t expected_header(uint64_t first, uint64_t last) {
    return header224("kxv v3.0", first, last, uint32_t((last - first) / 1000), "SN0123456789",
                     "front door", 1);
}

// One video frame at camera time 10 000 + t (a key frame every 2 s).
int32_t feed(local_record_t& writer, uint64_t t, uint32_t size) {
    stream_frame f = make_frame(t % 2000 ? 0 : 1, 10'000 + t, size, uint32_t(t));
    record_frame_t r = as_record(f);
    uint32_t seconds = 0;
    return writer.record(&r, &seconds);
}

struct writer_fixture : ::testing::Test {
    scratch_dir dir;
    std::string path = dir.file("rec.kxv");
    local_record_t writer;

    int32_t put(uint16_t type, uint64_t ts, uint32_t size, uint32_t* seconds = nullptr) {
        stream_frame f = make_frame(type, ts, size, uint32_t(ts), layout::bare);
        record_frame_t r = as_record(f);
        uint32_t s = 0;
        int32_t rc = writer.record(&r, &s);
        if (seconds) *seconds = s;
        return rc;
    }
    // Stored types of the records in a finished file, in order.
    std::vector<uint32_t> stored_types() {
        bytes_t b = read_file(path);
        uint32_t index_bytes = kxv::load_u32(b.data() + b.size() - 4);
        size_t end = b.size() - 4 - index_bytes;
        std::vector<uint32_t> types;
        for (size_t at = 224; at < end;) {
            types.push_back(kxv::load_u32(b.data() + at));
            at += 16 + kxv::round_up4(kxv::load_u32(b.data() + at + 12));
        }
        return types;
    }
};

}  // namespace

TEST_F(writer_fixture, RecordingWithoutFramesIsExactly228Bytes) {
    ASSERT_EQ(writer.init(record_param(path)), 0);
    ASSERT_EQ(writer.uninit(), 0);
    bytes_t b = read_file(path);
    ASSERT_EQ(b.size(), 228u);
    bytes_t expected = expected_header(0, 0);
    expected.insert(expected.end(), 4, 0);  // index size 0
    EXPECT_EQ(b, expected);
}

// Thirty seconds of a camera stream, with one frame of another audio type and one frame
// stamped before the first: the file is the header, every accepted frame as delivered with its
// 16-byte frame information and zero padding, and one index entry per 3 s at the latest key
// frame start.
TEST_F(writer_fixture, ThirtySecondStreamIsByteExact) {
    const uint64_t base = 5'000'000;
    std::vector<stream_frame> frames = camera_stream(base, 30'000, layout::with_info);
    frames.insert(frames.begin() + 40, make_frame(7, base + 700, 33, 1));  // rejected type
    frames.insert(frames.begin() + 90, make_frame(5, base - 5, 21, 2));    // before the first
    std::vector<int32_t> codes = record_file(path, frames);

    bytes_t records;
    std::vector<uint32_t> index;
    uint64_t index_point = 0, last = 0;
    uint32_t latest_key = 0;
    bool run = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        const stream_frame& f = frames[i];
        if (f.type == 7 || f.ts < base) {
            EXPECT_EQ(codes[i], 0x40b00002) << i;
            continue;
        }
        ASSERT_EQ(codes[i], 0) << i;
        uint32_t stored = f.type;
        if (f.type == 0) run = false;
        if (f.type == 1) {
            stored = run ? 2 : 1;
            run = true;
        }
        if (stored == 1) latest_key = uint32_t(records.size());
        if (f.ts >= index_point + 3000) {
            index.push_back(latest_key);
            index_point = f.ts;
        }
        put_u32(records, stored);
        put_u64(records, f.ts - base);
        put_u32(records, uint32_t(f.bytes.size()));
        records.insert(records.end(), f.bytes.begin(), f.bytes.end());
        records.insert(records.end(), kxv::round_up4(f.bytes.size()) - f.bytes.size(), 0);
        last = f.ts;
    }
    EXPECT_GE(index.size(), 9u);
    EXPECT_LE(index.size(), 11u);

    bytes_t expected = expected_header(base, last);
    expected.insert(expected.end(), records.begin(), records.end());
    for (uint32_t e : index) put_u32(expected, e);
    put_u32(expected, uint32_t(index.size() * 4));
    bytes_t actual = read_file(path);
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
    EXPECT_EQ(kxv::load_u32(actual.data() + 64), 29u);
}

TEST_F(writer_fixture, KeyFrameRunsAreMarkedFirstAndFurther) {
    ASSERT_EQ(writer.init(record_param(path)), 0);
    // 1 1 (audio) 1 0 1 : an audio frame inside a run does not end it.
    for (auto [type, ts] : std::vector<std::pair<uint16_t, uint64_t>>{
             {1, 4000}, {1, 4000}, {6, 4010}, {1, 4000}, {0, 4040}, {1, 4080}})
        ASSERT_EQ(put(type, ts, 9), 0);
    ASSERT_EQ(writer.uninit(), 0);
    EXPECT_EQ(stored_types(), (std::vector<uint32_t>{1, 2, 6, 2, 0, 1}));
}

TEST_F(writer_fixture, DataIsPaddedToFourBytes) {
    ASSERT_EQ(writer.init(record_param(path)), 0);
    ASSERT_EQ(put(1, 100, 5), 0);
    ASSERT_EQ(put(0, 140, 8), 0);
    ASSERT_EQ(writer.uninit(), 0);
    bytes_t b = read_file(path);
    EXPECT_EQ(kxv::load_u32(b.data() + 224 + 12), 5u);
    EXPECT_EQ(b[224 + 16 + 5], 0);
    EXPECT_EQ(b[224 + 16 + 7], 0);
    EXPECT_EQ(kxv::load_u32(b.data() + 224 + 24), 0u);  // next record: stored type 0
    EXPECT_EQ(kxv::load_u32(b.data() + 224 + 24 + 12), 8u);
    EXPECT_EQ(b.size(), 224u + 24 + 24 + 4);  // no index entry: times below 3000
}

TEST_F(writer_fixture, RefusedFramesLeaveTheFileAndStateUnchanged) {
    ASSERT_EQ(writer.init(record_param(path)), 0);
    uint32_t seconds = 99;
    ASSERT_EQ(put(1, 10'000, 100, &seconds), 0);
    EXPECT_EQ(seconds, 0u);
    ASSERT_EQ(put(0, 12'500, 100, &seconds), 0);
    EXPECT_EQ(seconds, 2u);  // 2.5 s recorded
    EXPECT_EQ(put(7, 13'000, 100, &seconds), 0x40b00002);
    EXPECT_EQ(seconds, 2u);
    EXPECT_EQ(put(0, 9'999, 100, &seconds), 0x40b00002);  // before the first frame
    EXPECT_EQ(seconds, 2u);

    record_frame_t r{};
    r.info.frame_type = 0;
    r.info.timestamp = 13'000;
    EXPECT_EQ(writer.record(nullptr, &seconds), 0x40b00002);
    EXPECT_EQ(writer.record(&r, &seconds), 0x40b00002);  // no data
    unsigned char byte = 0;
    r.data = &byte;
    EXPECT_EQ(writer.record(&r, nullptr), 0x40b00002);
    r.length = 0;  // a stored length of 0 would end every reader early
    EXPECT_EQ(writer.record(&r, &seconds), 0x40b00002);
    r.length = kxv::k_max_frame_bytes + 1;
    EXPECT_EQ(writer.record(&r, &seconds), 0x40b00002);

    ASSERT_EQ(put(0, 13'040, 100, &seconds), 0);  // the next valid frame is written
    ASSERT_EQ(writer.uninit(), 0);
    EXPECT_EQ(stored_types(), (std::vector<uint32_t>{1, 0, 0}));
}

TEST_F(writer_fixture, StateErrors) {
    uint32_t seconds = 7;
    EXPECT_EQ(put(0, 100, 10, &seconds), 0x40b00004);
    EXPECT_EQ(seconds, 0u);
    EXPECT_EQ(writer.uninit(), 0x40b00001);
    EXPECT_EQ(writer.rewrite_video_param(1, 2, 3, 4), 0x40b00001);
    EXPECT_EQ(writer.rewrite_audio_param(1, 2, 3), 0x40b00001);
    ASSERT_EQ(writer.init(record_param(path)), 0);
    EXPECT_EQ(writer.init(record_param(path)), 0x40b00001);
    ASSERT_EQ(writer.uninit(), 0);
    bytes_t done = read_file(path);
    EXPECT_EQ(writer.uninit(), 0x40b00001);  // the second changes nothing
    EXPECT_EQ(read_file(path), done);
    EXPECT_EQ(put(0, 100, 10, &seconds), 0x40b00004);
}

TEST_F(writer_fixture, DurationIsRoundedDown) {
    ASSERT_EQ(writer.init(record_param(path)), 0);
    ASSERT_EQ(put(1, 1000, 10), 0);
    ASSERT_EQ(put(0, 3999, 10), 0);
    ASSERT_EQ(writer.uninit(), 0);
    bytes_t b = read_file(path);
    EXPECT_EQ(kxv::load_u32(b.data() + 64), 2u);
    EXPECT_EQ(kxv::load_u64(b.data() + 68), 1000u);
    EXPECT_EQ(kxv::load_u64(b.data() + 76), 3999u);
}

TEST_F(writer_fixture, FirstFrameAtCameraTimeOverThreeSecondsIsIndexEntryZero) {
    ASSERT_EQ(writer.init(record_param(path)), 0);
    ASSERT_EQ(put(1, 3000, 10), 0);
    ASSERT_EQ(writer.uninit(), 0);
    bytes_t b = read_file(path);
    ASSERT_EQ(b.size(), 224u + 28 + 4 + 4);
    EXPECT_EQ(kxv::load_u64(b.data() + 224 + 4), 0u);
    EXPECT_EQ(kxv::load_u32(b.data() + b.size() - 8), 0u);  // entry 0: offset 0
    EXPECT_EQ(kxv::load_u32(b.data() + b.size() - 4), 4u);
}

// Audio alone: an entry points at the latest audio frame once the (never set) video records
// are older than the previous index point; the first entries still give the key offset 0.
TEST_F(writer_fixture, AudioOnlyIndexPointsAtAudio) {
    ASSERT_EQ(writer.init(record_param(path)), 0);
    for (uint64_t t = 0; t <= 7000; t += 500) ASSERT_EQ(put(5, 10'000 + t, 30), 0);
    ASSERT_EQ(writer.uninit(), 0);
    bytes_t b = read_file(path);
    uint32_t n = kxv::load_u32(b.data() + b.size() - 4) / 4;
    ASSERT_EQ(n, 3u);  // at 0, 3000, 6000 ms
    const uint32_t record = 16 + 32;
    const uint32_t expected[] = {0, 0, 12 * record};
    for (uint32_t k = 0; k < n; ++k)
        EXPECT_EQ(kxv::load_u32(b.data() + b.size() - 4 - 4 * n + 4 * k), expected[k]) << k;
}

TEST_F(writer_fixture, RewrittenParametersReachTheHeader) {
    ASSERT_EQ(writer.init(record_param(path)), 0);
    ASSERT_EQ(writer.rewrite_video_param(9, 30, 1920, 1080), 0);
    ASSERT_EQ(writer.rewrite_audio_param(2, 16000, 4), 0);  // channels, sample rate, format
    ASSERT_EQ(writer.uninit(), 0);
    bytes_t b = read_file(path);
    EXPECT_EQ(kxv::load_u32(b.data() + 36), 9u);
    EXPECT_EQ(kxv::load_u32(b.data() + 40), 30u);
    EXPECT_EQ(kxv::load_u32(b.data() + 44), 1920u);
    EXPECT_EQ(kxv::load_u32(b.data() + 48), 1080u);
    EXPECT_EQ(kxv::load_u32(b.data() + 52), 4u);
    EXPECT_EQ(kxv::load_u32(b.data() + 56), 2u);
    EXPECT_EQ(kxv::load_u32(b.data() + 60), 16000u);
}

TEST_F(writer_fixture, LongTextsAreCutToTheirFields) {
    _LOCAL_RECORD_PARAM_INL p = record_param(path);
    std::memset(p.device_sn, 'S', sizeof(p.device_sn));  // no terminator at all
    std::memset(p.device_name, 'N', sizeof(p.device_name));
    ASSERT_EQ(writer.init(p), 0);
    ASSERT_EQ(writer.uninit(), 0);
    bytes_t b = read_file(path);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data() + 88), 67), std::string(67, 'S'));
    EXPECT_EQ(b[88 + 67], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data() + 156), 67), std::string(67, 'N'));
    EXPECT_EQ(b[156 + 67], 0);
}

TEST(local_record, PathTooLongForTheRecordIsRefused) {
    _LOCAL_RECORD_PARAM_INL p{};
    EXPECT_TRUE(set_record_path(p, std::string(255, 'a').c_str()));
    EXPECT_FALSE(set_record_path(p, std::string(256, 'a').c_str()));
    EXPECT_EQ(p.file_path[0], '\0');
    EXPECT_FALSE(set_record_path(p, nullptr));
    EXPECT_FALSE(set_record_path(p, ""));

    local_record_t writer;
    std::memset(p.file_path, 'a', sizeof(p.file_path));  // no terminator inside the field
    EXPECT_EQ(writer.init(p), 0x40b00002);
    std::memset(p.file_path, 0, sizeof(p.file_path));
    EXPECT_EQ(writer.init(p), 0x40b00002);
}

TEST(local_record, FolderThatDoesNotExistCannotBeCreated) {
    local_record_t writer;
    EXPECT_EQ(writer.init(record_param("/nonexistent-folder/x.kxv")), 0x40b0000b);
    uint32_t seconds = 5;
    stream_frame f = make_frame(1, 5000, 10, 0);
    record_frame_t r = as_record(f);
    EXPECT_EQ(writer.record(&r, &seconds), 0x40b00004);
}

TEST(local_record, FullDeviceFailsAtOnce) {
    KX_REQUIRE_DEV_FULL();
    local_record_t writer;
    EXPECT_EQ(writer.init(record_param("/dev/full")), 0x40b0000c);
    uint32_t seconds = 0;
    stream_frame f = make_frame(1, 5000, 10, 0);
    record_frame_t r = as_record(f);
    EXPECT_EQ(writer.record(&r, &seconds), 0x40b00004);
}

// The disk fills up in the middle of a recording: record() reports it, uninit() reports it,
// and the file is left saying "not complete", so no reader takes it for a finished recording.
TEST(local_record, DiskFullMidwayNeverGivesACompleteFile) {
    scratch_dir dir;
    const std::string path = dir.file("full.kxv");
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    int32_t failure = 0;
    int32_t end = 0;
    {
        local_record_t writer;
        EXPECT_EQ(writer.init(record_param(path)), 0);
        for (uint64_t t = 0; t < 60'000 && failure == 0; t += 40) failure = feed(writer, t, 4000);
        end = writer.uninit();
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(failure, 0x40b0000c);
    EXPECT_EQ(end, 0x40b0000c);
    bytes_t b = read_file(path);
    ASSERT_GE(b.size(), 224u);
    EXPECT_EQ(kxv::load_u64(b.data() + 68), 0u);  // first and last time never written
    EXPECT_EQ(kxv::load_u64(b.data() + 76), 0u);
    record_file_desc desc{};
    int32_t error = 0;
    EXPECT_EQ(create_playback_manage(path.c_str(), &desc, &error), nullptr);
    EXPECT_EQ(error, 0x40b00003);
}

// Index offsets are 32-bit: a recording that reaches the limit refuses further frames and is
// still completed as a readable file.
TEST(local_record, DataLimitRefusesFramesButCompletes) {
    scratch_dir dir;
    const std::string path = dir.file("limit.kxv");
    local_record_t writer(2000);
    ASSERT_EQ(writer.init(record_param(path)), 0);
    int32_t rc = 0;
    int written = 0;
    for (uint64_t t = 0; rc == 0; t += 40, ++written) rc = feed(writer, t, 100);
    EXPECT_EQ(rc, 0x40b0000c);
    EXPECT_EQ(writer.uninit(), 0);
    record_file_desc desc{};
    int32_t error = 0;
    auto reader = create_playback_manage(path.c_str(), &desc, &error);
    ASSERT_NE(reader, nullptr) << error;
    playback_frame_info_ f{};
    int read = 0;
    while (reader->read_next(&f, false)) ++read;
    EXPECT_EQ(read, written - 2);  // the frame at the duration is not delivered
}

TEST(local_record, DestroyingAnOpenWriterCompletesTheFile) {
    scratch_dir dir;
    const std::string path = dir.file("dtor.kxv");
    {
        local_record_t writer;
        ASSERT_EQ(writer.init(record_param(path)), 0);
        for (uint64_t t = 0; t <= 4000; t += 40) ASSERT_EQ(feed(writer, t, 50), 0);
    }
    bytes_t b = read_file(path);
    EXPECT_EQ(kxv::load_u64(b.data() + 68), 10'000u);
    EXPECT_EQ(kxv::load_u64(b.data() + 76), 14'000u);
    EXPECT_EQ(kxv::load_u32(b.data() + b.size() - 4), 8u);  // entries at 10 000 and 13 000
}

// Frames keep arriving on another thread while the recording is stopped: every frame is
// either wholly in the file before the index or refused.
TEST(local_record, StopWhileFramesArriveLeavesAConsistentFile) {
    scratch_dir dir;
    const std::string path = dir.file("race.kxv");
    local_record_t writer;
    ASSERT_EQ(writer.init(record_param(path)), 0);
    std::atomic<int> accepted{0};
    std::atomic<bool> first{false};
    std::thread feeder([&] {
        for (uint64_t t = 0; t < 20'000; t += 40) {
            stream_frame f = make_frame(t % 2000 ? 0 : 1, 10'000 + t, 333, 0);
            record_frame_t r = as_record(f);
            uint32_t seconds = 0;
            int32_t rc = writer.record(&r, &seconds);
            if (rc == 0) ++accepted;
            first = true;
            if (rc == 0x40b00004) break;
        }
    });
    while (!first) std::this_thread::yield();
    EXPECT_EQ(writer.uninit(), 0);
    feeder.join();
    record_file_desc desc{};
    int32_t error = 0;
    auto reader = create_playback_manage(path.c_str(), &desc, &error);
    if (accepted < 2) return;  // a single frame gives duration 0: nothing to read
    ASSERT_NE(reader, nullptr) << error;
    playback_frame_info_ f{};
    int read = 0;
    while (reader->read_next(&f, false)) ++read;
    EXPECT_EQ(read, accepted - 1);
}
