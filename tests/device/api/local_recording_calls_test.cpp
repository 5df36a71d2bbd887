// Local recording and local playback calls: a stream recorded through local_record_write and
// played back through local_playback_open/set_callback/start, with the argument and handle
// checks of each call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "api/local_playback_calls.h"
#include "api/local_record_calls.h"
#include "api/sdk.h"
#include "media/local_playback.h"
#include "media/local_record.h"
#include "packed_value.h"

namespace {

class LocalRecordingCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sdk_init(), 0);
        char name[] = "/tmp/kx_api_rec_XXXXXX";
        dir_ = ::mkdtemp(name);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        EXPECT_EQ(type_counter_t<local_record_t>::count(), 0);
        EXPECT_EQ(type_counter_t<local_playback_t>::count(), 0);
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }

    static _LOCAL_RECORD_PARAM param_for(const std::string& file) {
        _LOCAL_RECORD_PARAM p;
        std::memset(&p, 0, sizeof(p));
        std::strncpy(p.file_name, file.c_str(), sizeof(p.file_name) - 1);
        p.video_fmt = 1;
        p.video_fps = 25;
        p.video_width = 704;
        p.video_height = 576;
        p.audio_fmt = 2;
        p.audio_channel = 1;
        p.audio_sample = 8000;
        p.record_type = 3;
        std::strcpy(p.device_sn, "KX0000000042");
        std::strcpy(p.device_name, "back office");
        return p;
    }

    // A frame as a session delivers it: 16-byte information, then the payload.
    struct frame_bytes {
        std::vector<unsigned char> bytes;
        _FRAME_DATA frame;
    };
    static frame_bytes make(uint16_t type, uint64_t ts, uint32_t payload) {
        frame_bytes f;
        f.bytes.assign(16 + payload, 0);
        _FRAME_INFO info{1, 1, 2, type, ts};
        std::memcpy(f.bytes.data(), &info, 16);
        for (uint32_t i = 0; i < payload; ++i) f.bytes[16 + i] = uint8_t(ts + i);
        if (type <= 1) f.bytes[19] = 1;  // start code 00 00 00 01
        std::memset(&f.frame, 0, sizeof(f.frame));
        f.frame.info = info;
        f.frame.length = uint32_t(f.bytes.size());
        f.frame.data = f.bytes.data();
        return f;
    }

    // Records video every 40 ms (a key frame every second) and audio between, for `ms`.
    void record(const std::string& file, uint64_t ms) {
        _LOCAL_RECORD_PARAM p = param_for(file);
        void* recorder = nullptr;
        ASSERT_EQ(local_record_start(&p, &recorder), 0);
        ASSERT_NE(recorder, nullptr);
        for (uint64_t t = 0; t <= ms; t += 40) {
            frame_bytes v = make(t % 1000 ? 0 : 1, 900'000 + t, 200 + uint32_t(t % 13));
            uint32_t seconds = 99;
            ASSERT_EQ(local_record_write(recorder, &v.frame, &seconds), 0);
            EXPECT_EQ(seconds, t / 1000);
            frame_bytes a = make(6, 900'000 + t + 20, 38);
            if (t < ms) {
                ASSERT_EQ(local_record_write(recorder, &a.frame, &seconds), 0);
            }
        }
        ASSERT_EQ(local_record_stop(recorder), 0);
    }

    std::string dir_;
};

TEST_F(LocalRecordingCalls, StartChecksItsArguments) {
    _LOCAL_RECORD_PARAM p = param_for(path("a.kxv"));
    void* recorder = reinterpret_cast<void*>(1);
    EXPECT_EQ(local_record_start(nullptr, &recorder), 0x1000003);
    EXPECT_EQ(local_record_start(&p, nullptr), 0x1000003);

    _LOCAL_RECORD_PARAM missing = param_for("/nonexistent-folder/a.kxv");
    EXPECT_EQ(local_record_start(&missing, &recorder), 0xb0000b);
    EXPECT_EQ(recorder, nullptr);

    // The record allows 259 characters, the recorder 255: a longer name is refused, not cut.
    _LOCAL_RECORD_PARAM longer = param_for(dir_ + "/" + std::string(240, 'n') + ".kxv");
    recorder = reinterpret_cast<void*>(1);
    EXPECT_EQ(local_record_start(&longer, &recorder), 0x1000003);
    EXPECT_EQ(recorder, nullptr);
    std::memset(longer.file_name, 'x', sizeof(longer.file_name));  // no terminator at all
    EXPECT_EQ(local_record_start(&longer, &recorder), 0x1000003);

    EXPECT_EQ(local_record_write(nullptr, nullptr, nullptr), 0x1000003);
    EXPECT_EQ(local_record_stop(nullptr), 0x1000003);
}

TEST_F(LocalRecordingCalls, WriteReportsSecondsAndRefusals) {
    _LOCAL_RECORD_PARAM p = param_for(path("w.kxv"));
    void* recorder = nullptr;
    ASSERT_EQ(local_record_start(&p, &recorder), 0);
    uint32_t seconds = 0;
    frame_bytes first = make(1, 10'000, 100);
    ASSERT_EQ(local_record_write(recorder, &first.frame, &seconds), 0);
    frame_bytes later = make(0, 12'500, 100);
    ASSERT_EQ(local_record_write(recorder, &later.frame, &seconds), 0);
    EXPECT_EQ(seconds, 2u);  // 2.5 s of stream time
    frame_bytes other = make(7, 12'540, 100);
    EXPECT_EQ(local_record_write(recorder, &other.frame, &seconds), 0xb00002);
    EXPECT_EQ(local_record_write(recorder, nullptr, &seconds), 0x1000003);
    EXPECT_EQ(local_record_write(recorder, &later.frame, nullptr), 0x1000003);
    EXPECT_EQ(local_record_stop(recorder), 0);
    EXPECT_EQ(std::filesystem::file_size(path("w.kxv")), 224u + 2 * (16 + 116) + 4 + 4);
}

struct received {
    std::mutex m;
    std::condition_variable cv;
    std::vector<_PLAYBACK_FRAME> frames;  // data pointers are not kept
    std::vector<std::vector<char>> data;
    int ends = 0;
};

void on_frame(void* user, _PLAYBACK_FRAME* frame) {
    auto* r = static_cast<received*>(user);
    std::lock_guard<std::mutex> lock(r->m);
    _PLAYBACK_FRAME f;
    std::memcpy(&f, frame, sizeof(f));
    if (f.length == 0 && f.data == nullptr) {
        ++r->ends;
    } else {
        r->data.emplace_back(f.data, f.data + f.length);  // copied: valid only during the call
        f.data = nullptr;
        r->frames.push_back(f);
    }
    r->cv.notify_all();
}

// The app's sequence: open, set the callback, start; frames in recorded time, the end frame;
// stop, close; a closed handle answers -1.
TEST_F(LocalRecordingCalls, RecordedStreamPlaysBack) {
    const std::string file = path("play.kxv");
    record(file, 2000);
    _LOCAL_RECORD_PARAM io;
    std::memset(&io, 0, sizeof(io));
    std::strcpy(io.file_name, file.c_str());
    void* player = nullptr;
    ASSERT_EQ(local_playback_open(&io, &player, LOCAL_PLAYBACK_PUSH), 0);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(by_value(io.ver), 3u);
    EXPECT_EQ(by_value(io.subver), 0u);
    EXPECT_EQ(by_value(io.time_cost), 2000u);
    EXPECT_EQ(by_value(io.video_fmt), 1);
    EXPECT_EQ(by_value(io.video_width), 704u);
    EXPECT_EQ(by_value(io.video_height), 576u);
    EXPECT_EQ(by_value(io.video_fps), 25u);
    EXPECT_EQ(by_value(io.audio_fmt), 2);
    EXPECT_EQ(by_value(io.audio_channel), 1u);
    EXPECT_EQ(by_value(io.audio_sample), 8000u);
    EXPECT_STREQ(io.device_name, "back office");
    EXPECT_STREQ(io.device_sn, "KX0000000042");

    received r;
    EXPECT_EQ(local_playback_set_callback(player, nullptr, &r), 0x1000003);
    ASSERT_EQ(local_playback_set_callback(player, &on_frame, &r), 0);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(local_playback_start(player), 0);
    {
        std::unique_lock<std::mutex> lock(r.m);
        ASSERT_TRUE(r.cv.wait_for(lock, std::chrono::seconds(10), [&] { return r.ends > 0; }));
    }
    const double took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_GE(took, 1960.0 - 1.0);              // paced: the last frame delivered is at 1960 ms
    ASSERT_EQ(r.frames.size(), 51u + 50u - 1);  // all but the video frame at 2000 (the duration)
    EXPECT_EQ(by_value(r.frames[0].type), 1);
    EXPECT_EQ(by_value(r.frames[0].time_ms), 0u);
    EXPECT_EQ(by_value(r.frames[1].type), 2);  // audio
    EXPECT_EQ(r.data[0].size(), 16u + 200u);   // stored with its frame information
    EXPECT_EQ(r.data[0][6], 1);                // the information's frame type

    EXPECT_EQ(local_playback_stop(player), 0);
    EXPECT_EQ(local_playback_close(player), 0);
    EXPECT_EQ(local_playback_close(player), -1);
    EXPECT_EQ(local_playback_start(player), -1);
    EXPECT_EQ(local_playback_set_callback(player, &on_frame, &r), -1);
    EXPECT_EQ(local_playback_start(nullptr), 0x1000003);
}

TEST_F(LocalRecordingCalls, OpenFailures) {
    _LOCAL_RECORD_PARAM io;
    std::memset(&io, 0, sizeof(io));
    void* player = reinterpret_cast<void*>(1);
    EXPECT_EQ(local_playback_open(nullptr, &player, LOCAL_PLAYBACK_PUSH), 0x1000003);
    EXPECT_EQ(local_playback_open(&io, nullptr, LOCAL_PLAYBACK_PUSH), 0x1000003);
    std::strcpy(io.file_name, path("none.kxv").c_str());
    EXPECT_EQ(local_playback_open(&io, &player, LOCAL_PLAYBACK_PUSH), 0xb00004);
    EXPECT_EQ(player, nullptr);
    {
        FILE* f = std::fopen(path("text.kxv").c_str(), "wb");
        std::fputs("this is not a recording, only some text of more than 32 bytes", f);
        std::fclose(f);
    }
    std::strcpy(io.file_name, path("text.kxv").c_str());
    EXPECT_EQ(local_playback_open(&io, &player, LOCAL_PLAYBACK_PUSH), 0xb00003);
    std::memset(io.file_name, 'x', sizeof(io.file_name));
    EXPECT_EQ(local_playback_open(&io, &player, LOCAL_PLAYBACK_PUSH), 0x1000003);
    EXPECT_EQ(local_playback_close(nullptr), 0x1000003);
}

// Closing from inside the callback would wait for its own thread: refused, the handle stays.
TEST_F(LocalRecordingCalls, CloseFromTheCallbackIsRefused) {
    const std::string file = path("self.kxv");
    record(file, 200);
    _LOCAL_RECORD_PARAM io;
    std::memset(&io, 0, sizeof(io));
    std::strcpy(io.file_name, file.c_str());
    void* player = nullptr;
    ASSERT_EQ(local_playback_open(&io, &player, LOCAL_PLAYBACK_PUSH), 0);
    struct self_close {
        void* player;
        std::mutex m;
        std::condition_variable cv;
        int result = -5;
    } s{player, {}, {}};
    ASSERT_EQ(local_playback_set_callback(
                  player,
                  [](void* user, _PLAYBACK_FRAME*) {
                      auto* c = static_cast<self_close*>(user);
                      std::lock_guard<std::mutex> lock(c->m);
                      if (c->result == -5) c->result = local_playback_close(c->player);
                      c->cv.notify_all();
                  },
                  &s),
              0);
    ASSERT_EQ(local_playback_start(player), 0);
    {
        std::unique_lock<std::mutex> lock(s.m);
        ASSERT_TRUE(s.cv.wait_for(lock, std::chrono::seconds(5), [&] { return s.result != -5; }));
    }
    EXPECT_EQ(s.result, 0xb00002);
    EXPECT_EQ(local_playback_close(player), 0);
}

}  // namespace
