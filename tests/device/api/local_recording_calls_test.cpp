// Local recording and playback calls: a stream recorded through local_record_* plays back
// through local_playback_* with its description filled in; argument, name and handle checks;
// closing beside other calls and from the frame callback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/local_playback_calls.h"
#include "api/local_record_calls.h"
#include "api/sdk.h"
#include "kxv_test_support.h"
#include "media/local_playback.h"
#include "media/local_record.h"
#include "packed_value.h"

namespace {

using kxv_test::scratch_dir;  // a scratch folder per test, removed afterwards

// One frame as a session delivers it: the 16-byte head, then the payload.
struct frame_bytes {
    _FRAME_DATA frame{};
    std::vector<uint8_t> bytes;
};

frame_bytes make_frame(uint16_t type, uint64_t ts, uint32_t payload, uint8_t fill) {
    frame_bytes f;
    f.frame.info = {1, 1, 2, type, ts};
    f.bytes.resize(16 + payload, fill);
    std::memcpy(f.bytes.data(), &f.frame.info, 16);
    if (type <= 1) {  // video payloads begin with a start code
        const uint8_t start[] = {0, 0, 0, 1, uint8_t(type == 1 ? 0x65 : 0x41)};
        std::memcpy(f.bytes.data() + 16, start, sizeof(start));
    }
    f.frame.length = uint32_t(f.bytes.size());
    f.frame.data = f.bytes.data();
    return f;
}

// `ms` of camera stream: video every 40 ms (a key frame in two pieces at 0), audio in between.
std::vector<frame_bytes> camera_stream(uint64_t base, uint64_t ms) {
    std::vector<frame_bytes> out;
    for (uint64_t t = 0; t < ms; t += 40) {
        if (t == 0) {
            out.push_back(make_frame(1, base, 501, 0x11));
            out.push_back(make_frame(1, base, 333, 0x12));
        } else {
            out.push_back(make_frame(0, base + t, 121 + uint32_t(t / 40) % 5, 0x20));
        }
        out.push_back(make_frame(6, base + t + 20, 38, 0x30));
    }
    return out;
}

_LOCAL_RECORD_PARAM record_param(const std::string& path) {
    _LOCAL_RECORD_PARAM p{};
    std::snprintf(p.file_name, sizeof(p.file_name), "%s", path.c_str());
    p.video_fmt = 1;
    p.video_fps = 25;
    p.video_width = 320;
    p.video_height = 240;
    p.audio_fmt = 2;
    p.audio_channel = 1;
    p.audio_sample = 8000;
    p.record_type = 1;
    std::strcpy(p.device_sn, "SN0123456789");
    std::strcpy(p.device_name, "front door");
    return p;
}

// Records `ms` of stream into path; the recorded seconds of the last write.
uint32_t record_stream(const std::string& path, uint64_t ms) {
    _LOCAL_RECORD_PARAM p = record_param(path);
    void* recorder = nullptr;
    EXPECT_EQ(local_record_start(&p, &recorder), 0);
    uint32_t seconds = 0;
    for (auto& f : camera_stream(1700000000000ull, ms)) {
        EXPECT_EQ(local_record_write(recorder, &f.frame, &seconds), 0);
    }
    EXPECT_EQ(local_record_stop(recorder), 0);
    return seconds;
}

// Frames a local player delivered, and a bounded wait for the end frame.
struct collector_t {
    std::mutex m;
    std::condition_variable cv;
    std::vector<_PLAYBACK_FRAME> frames;     // data pointers not kept (valid only in the call)
    std::vector<std::vector<uint8_t>> data;  // copies of the frames' bytes
    bool ended = false;

    static void on_frame(void* user, _PLAYBACK_FRAME* frame) {
        auto* self = static_cast<collector_t*>(user);
        std::lock_guard g(self->m);
        _PLAYBACK_FRAME copy = *frame;
        const char* bytes = copy.data;
        self->data.emplace_back(bytes, bytes + (bytes ? copy.length : 0));
        copy.data = nullptr;
        self->frames.push_back(copy);
        if (frame->type == 0 && frame->length == 0 && frame->time_ms == 0 && !frame->data) {
            self->ended = true;
        }
        self->cv.notify_all();
    }
    bool wait_end(int ms = 10000) {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return ended; });
    }
    size_t count() {
        std::lock_guard g(m);
        return frames.size();
    }
    bool wait_more_than(size_t n, int ms) {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return frames.size() > n; });
    }
};

// Opens a recording for push playback (null on failure); its description lands in *io.
void* open_player(const std::string& path, _LOCAL_RECORD_PARAM* io = nullptr) {
    _LOCAL_RECORD_PARAM local{};
    if (!io) io = &local;
    std::snprintf(io->file_name, sizeof(io->file_name), "%s", path.c_str());
    void* player = nullptr;
    EXPECT_EQ(local_playback_open(io, &player, local_playback_push_mode), 0);
    return player;
}

// Opens a recording and starts delivering its frames to `got`.
void* play(const std::string& path, collector_t& got) {
    void* player = open_player(path);
    EXPECT_EQ(local_playback_set_callback(player, &collector_t::on_frame, &got), 0);
    EXPECT_EQ(local_playback_start(player), 0);
    return player;
}

class LocalRecordingCalls : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sdk_init(), 0); }
    void TearDown() override {
        EXPECT_EQ(type_counter_t<local_record_t>::count(), 0);
        EXPECT_EQ(type_counter_t<local_playback_t>::count(), 0);
    }
    scratch_dir dir_;
};

TEST_F(LocalRecordingCalls, WriteReportsWholeRecordedSeconds) {
    EXPECT_EQ(record_stream(dir_.file("a.kxv"), 2520), 2u);  // 2.5 s of stream
}

TEST_F(LocalRecordingCalls, StartRefusesBadArgumentsAndNames) {
    _LOCAL_RECORD_PARAM p = record_param(dir_.file("a.kxv"));
    void* recorder = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(local_record_start(nullptr, &recorder), 0x1000003);
    EXPECT_EQ(local_record_start(&p, nullptr), 0x1000003);

    // 255 characters fit the writer's path field; 256 would be cut, so they are refused.
    std::string longest = dir_.file("");
    longest += std::string(255 - longest.size() - 4, 'n') + ".kxv";
    ASSERT_EQ(longest.size(), 255u);
    std::string too_long = longest.substr(0, longest.size() - 4) + "n.kxv";
    _LOCAL_RECORD_PARAM q = record_param(too_long);
    recorder = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(local_record_start(&q, &recorder), 0x1000003);
    EXPECT_EQ(recorder, nullptr);
    EXPECT_FALSE(std::filesystem::exists(too_long.substr(0, 255)));

    // A name that fills the field without a terminator is not read past the field.
    std::memset(q.file_name, 'x', sizeof(q.file_name));
    EXPECT_EQ(local_record_start(&q, &recorder), 0x1000003);
    EXPECT_EQ(recorder, nullptr);

    // Device texts without terminator are cut inside their fields.
    _LOCAL_RECORD_PARAM r = record_param(longest);
    std::memset(r.device_sn, 'S', sizeof(r.device_sn));
    std::memset(r.device_name, 'N', sizeof(r.device_name));
    ASSERT_EQ(local_record_start(&r, &recorder), 0);
    EXPECT_EQ(local_record_stop(recorder), 0);
    EXPECT_TRUE(std::filesystem::exists(longest));
}

TEST_F(LocalRecordingCalls, StartInAMissingFolderFailsWithANullHandle) {
    _LOCAL_RECORD_PARAM p = record_param(dir_.file("no/such/folder/a.kxv"));
    void* recorder = reinterpret_cast<void*>(0x1);
    // The writer's 0x40b0000b (file not created) without its top bits.
    EXPECT_EQ(local_record_start(&p, &recorder), 0xb0000b);
    EXPECT_EQ(recorder, nullptr);
}

TEST_F(LocalRecordingCalls, WriteAndStopChecksAndAStoppedRecorder) {
    _LOCAL_RECORD_PARAM p = record_param(dir_.file("a.kxv"));
    void* recorder = nullptr;
    ASSERT_EQ(local_record_start(&p, &recorder), 0);
    frame_bytes f = make_frame(1, 1000, 100, 0x11);
    uint32_t seconds = 0;
    EXPECT_EQ(local_record_write(nullptr, &f.frame, &seconds), 0x1000003);
    EXPECT_EQ(local_record_write(recorder, nullptr, &seconds), 0x1000003);
    EXPECT_EQ(local_record_write(recorder, &f.frame, nullptr), 0x1000003);
    EXPECT_EQ(local_record_write(recorder, &f.frame, &seconds), 0);

    EXPECT_EQ(local_record_stop(nullptr), 0x1000003);
    EXPECT_EQ(local_record_stop(recorder), 0);
    EXPECT_EQ(local_record_stop(recorder), -1);
    EXPECT_EQ(local_record_write(recorder, &f.frame, &seconds), -1);
}

TEST_F(LocalRecordingCalls, FramesAreStoredAsDeliveredAndRefusalsPassOn) {
    const std::string path = dir_.file("w.kxv");
    _LOCAL_RECORD_PARAM p = record_param(path);
    void* recorder = nullptr;
    ASSERT_EQ(local_record_start(&p, &recorder), 0);
    uint32_t seconds = 0;
    frame_bytes first = make_frame(1, 10'000, 100, 0x11);
    frame_bytes later = make_frame(0, 12'500, 100, 0x22);
    ASSERT_EQ(local_record_write(recorder, &first.frame, &seconds), 0);
    ASSERT_EQ(local_record_write(recorder, &later.frame, &seconds), 0);
    EXPECT_EQ(seconds, 2u);
    // The writer's 0x40b00002 (a frame it does not store) without its top bits.
    frame_bytes other = make_frame(7, 12'540, 100, 0x33);
    EXPECT_EQ(local_record_write(recorder, &other.frame, &seconds), 0xb00002);
    frame_bytes early = make_frame(0, 9'000, 100, 0x44);
    EXPECT_EQ(local_record_write(recorder, &early.frame, &seconds), 0xb00002);
    EXPECT_EQ(local_record_stop(recorder), 0);
    // Header, two records of a 16-byte head and the 116 bytes as delivered, one index entry and
    // the index size.
    EXPECT_EQ(std::filesystem::file_size(path), 224u + 2 * (16 + 116) + 4 + 4);
}

TEST_F(LocalRecordingCalls, StopWhileTheFrameThreadWritesIsSafe) {
    _LOCAL_RECORD_PARAM p = record_param(dir_.file("a.kxv"));
    void* recorder = nullptr;
    ASSERT_EQ(local_record_start(&p, &recorder), 0);
    std::vector<frame_bytes> stream = camera_stream(5000, 4000);
    std::atomic<int> written{0};
    std::thread frames([&] {
        for (auto& f : stream) {
            uint32_t seconds = 0;
            int rc = local_record_write(recorder, &f.frame, &seconds);
            if (rc == -1) return;  // stopped
            written.fetch_add(1);
        }
    });
    while (written.load() < 10) std::this_thread::yield();
    EXPECT_EQ(local_record_stop(recorder), 0);
    frames.join();

    // The file was completed: it opens.
    void* player = open_player(p.file_name);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(local_playback_close(player), 0);
}

TEST_F(LocalRecordingCalls, ARecordingPlaysBackThroughTheCalls) {
    const std::string path = dir_.file("a.kxv");
    record_stream(path, 400);

    _LOCAL_RECORD_PARAM io{};
    void* player = open_player(path, &io);
    ASSERT_NE(player, nullptr);
    EXPECT_GE(by_value(io.ver), 1u);
    EXPECT_EQ(by_value(io.subver), 0u);
    EXPECT_EQ(by_value(io.time_cost), 380u);
    EXPECT_EQ(by_value(io.video_fmt), 1);
    EXPECT_EQ(by_value(io.video_fps), 25u);
    EXPECT_EQ(by_value(io.video_width), 320u);
    EXPECT_EQ(by_value(io.video_height), 240u);
    EXPECT_EQ(by_value(io.audio_fmt), 2);
    EXPECT_EQ(by_value(io.audio_channel), 1u);
    EXPECT_EQ(by_value(io.audio_sample), 8000u);
    EXPECT_STREQ(io.device_sn, "SN0123456789");
    EXPECT_STREQ(io.device_name, "front door");

    collector_t got;
    ASSERT_EQ(local_playback_set_callback(player, &collector_t::on_frame, &got), 0);
    ASSERT_EQ(local_playback_start(player), 0);
    ASSERT_TRUE(got.wait_end());
    EXPECT_EQ(local_playback_close(player), 0);

    // The key frame in two pieces, 9 more video frames and 9 audio frames, then the end frame:
    // the last frame (audio at 380 ms, stamped at the recording's length) ends the reading.
    std::lock_guard g(got.m);
    ASSERT_EQ(got.frames.size(), 21u);
    int video = 0, key = 0, audio = 0;
    uint64_t last = 0;
    for (size_t i = 0; i + 1 < got.frames.size(); ++i) {
        const _PLAYBACK_FRAME& f = got.frames[i];
        video += f.type == 0;
        key += f.type == 1;
        audio += f.type == 2;
        EXPECT_GT(by_value(f.length), 0);
        EXPECT_GE(by_value(f.time_ms), last);
        last = f.time_ms;
    }
    EXPECT_EQ(key, 2);
    EXPECT_EQ(video, 9);
    EXPECT_EQ(audio, 9);
    EXPECT_EQ(by_value(got.frames.front().time_ms), 0u);
    // Frames come back as they were delivered to the recorder: frame head first.
    ASSERT_EQ(got.data.front().size(), 16u + 501u);
    EXPECT_EQ(got.data.front()[6], 1);  // the head's frame type
}

TEST_F(LocalRecordingCalls, PlaybackChecksArgumentsAndClosedHandles) {
    const std::string path = dir_.file("a.kxv");
    record_stream(path, 200);
    _LOCAL_RECORD_PARAM io{};
    std::strcpy(io.file_name, path.c_str());
    void* player = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(local_playback_open(nullptr, &player, local_playback_push_mode), 0x1000003);
    EXPECT_EQ(local_playback_open(&io, nullptr, local_playback_push_mode), 0x1000003);

    _LOCAL_RECORD_PARAM unterminated{};
    std::memset(unterminated.file_name, 'x', sizeof(unterminated.file_name));
    EXPECT_EQ(local_playback_open(&unterminated, &player, local_playback_push_mode), 0x1000003);
    EXPECT_EQ(player, nullptr);

    // The reader's codes without their top bits; the record is left as it was.
    _LOCAL_RECORD_PARAM missing{};
    std::strcpy(missing.file_name, dir_.file("none.kxv").c_str());
    missing.video_width = 77;
    EXPECT_EQ(local_playback_open(&missing, &player, local_playback_push_mode), 0xb00004);
    EXPECT_EQ(player, nullptr);
    EXPECT_EQ(by_value(missing.video_width), 77u);
    {
        std::ofstream text(dir_.file("text.kxv"));
        text << "this is not a recording, only some text of more than 32 bytes";
    }
    std::strcpy(missing.file_name, dir_.file("text.kxv").c_str());
    EXPECT_EQ(local_playback_open(&missing, &player, local_playback_push_mode), 0xb00003);
    EXPECT_EQ(player, nullptr);

    player = open_player(path);
    ASSERT_NE(player, nullptr);
    collector_t got;
    EXPECT_EQ(local_playback_set_callback(player, nullptr, &got), 0x1000003);
    EXPECT_EQ(local_playback_set_callback(nullptr, &collector_t::on_frame, &got), 0x1000003);
    EXPECT_EQ(local_playback_start(nullptr), 0x1000003);
    EXPECT_EQ(local_playback_stop(nullptr), 0x1000003);
    EXPECT_EQ(local_playback_close(nullptr), 0x1000003);

    EXPECT_EQ(local_playback_close(player), 0);
    EXPECT_EQ(local_playback_close(player), -1);
    EXPECT_EQ(local_playback_set_callback(player, &collector_t::on_frame, &got), -1);
    EXPECT_EQ(local_playback_start(player), -1);
    EXPECT_EQ(local_playback_stop(player), -1);

    // -1 is for an empty box only: a player with nothing to start or stop (pull mode) answers 0.
    _LOCAL_RECORD_PARAM pull{};
    std::snprintf(pull.file_name, sizeof(pull.file_name), "%s", path.c_str());
    ASSERT_EQ(local_playback_open(&pull, &player, static_cast<_PLAYBACK_MODE>(1)), 0);
    EXPECT_EQ(local_playback_start(player), 0);
    EXPECT_EQ(local_playback_stop(player), 0);
    EXPECT_EQ(local_playback_close(player), 0);
}

TEST_F(LocalRecordingCalls, NoFrameArrivesAfterClose) {
    const std::string path = dir_.file("a.kxv");
    record_stream(path, 2000);
    collector_t got;
    void* player = play(path, got);
    ASSERT_TRUE(got.wait_more_than(3, 5000));
    ASSERT_EQ(local_playback_close(player), 0);
    const size_t at_close = got.count();
    EXPECT_FALSE(got.wait_more_than(at_close, 200));  // frames come every 20 ms when playing
}

TEST_F(LocalRecordingCalls, CloseBesideOtherCallsOnTheSamePlayer) {
    const std::string path = dir_.file("a.kxv");
    record_stream(path, 1000);
    for (int round = 0; round < 5; ++round) {
        collector_t got;
        void* player = play(path, got);
        std::atomic<int> calls{0};
        std::thread user([&] {
            for (;;) {
                int rc = calls.fetch_add(1) % 2 ? local_playback_stop(player)
                                                : local_playback_start(player);
                if (rc == -1) return;
                ASSERT_EQ(rc, 0);
            }
        });
        while (calls.load() < 20) std::this_thread::yield();
        EXPECT_EQ(local_playback_close(player), 0);
        user.join();
    }
}

// Closing from the frame callback cannot end the player's own thread: it is refused and the
// handle stays usable.
struct closer_in_callback_t {
    void* player = nullptr;
    std::atomic<int> result{1};
    collector_t seen;
    static void on_frame(void* user, _PLAYBACK_FRAME* frame) {
        auto* self = static_cast<closer_in_callback_t*>(user);
        int expected = 1;
        if (self->result.load() == 1) {
            int rc = local_playback_close(self->player);
            self->result.compare_exchange_strong(expected, rc);
        }
        collector_t::on_frame(&self->seen, frame);
    }
};

TEST_F(LocalRecordingCalls, CloseFromTheFrameCallbackIsRefusedAndTheHandleStays) {
    const std::string path = dir_.file("a.kxv");
    record_stream(path, 200);
    closer_in_callback_t c;
    c.player = open_player(path);
    ASSERT_EQ(local_playback_set_callback(c.player, &closer_in_callback_t::on_frame, &c), 0);
    ASSERT_EQ(local_playback_start(c.player), 0);
    ASSERT_TRUE(c.seen.wait_end());
    EXPECT_NE(c.result.load(), 0);
    EXPECT_NE(c.result.load(), -1);
    EXPECT_EQ(local_playback_close(c.player), 0);
}

}  // namespace
