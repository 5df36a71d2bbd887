// The local playback engine: metadata, pacing against the clock, the end of a recording,
// positioning, frame stepping, pull mode and closing.
#include "media/local_playback.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kxv_test_support.h"
#include "runtime/timing.h"
#include "test_support/timing_scope.h"

using namespace kxv_test;
using steady = std::chrono::steady_clock;

namespace {

struct delivered_frame {
    int32_t type;
    int32_t length;
    uint64_t time_ms;
    bool shown;
    bool has_data;
    steady::time_point at;
};

// A clock whose time moves only when the player waits on it: each wait ends at once at its due
// time. What a frame's delivery reads from it is the time the player paced it to.
class stepping_clock : public playback_clock_t {
public:
    time_point now() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    void wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, time_point due,
                    const std::function<bool()>& woken) override {
        if (woken()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (due > now_) now_ = due;
    }

private:
    std::mutex mutex_;
    time_point now_ = time_point{} + std::chrono::hours(1);
};

// Collects what the player delivers, each frame with the time it came by the given clock (the
// steady clock when none); tests wait on it with a bound, never sleep.
class collector {
public:
    collector() = default;
    explicit collector(std::shared_ptr<playback_clock_t> clock) : clock_(std::move(clock)) {}
    playback_receiver_t receiver() {
        return [this](playback_frame_info_* f) {
            const steady::time_point at = clock_ ? clock_->now() : steady::now();
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back({f->type, f->length, f->time_ms, f->shown, f->data != nullptr, at});
            changed_.notify_all();
        };
    }
    bool wait_for(std::function<bool(const std::vector<delivered_frame>&)> done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(frames_); });
    }
    bool wait_for_end_frames(size_t n) {
        return wait_for([n](const auto& v) { return end_frames(v) >= n; });
    }
    std::vector<delivered_frame> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<delivered_frame> out;
        out.swap(frames_);
        return out;
    }
    static bool is_end(const delivered_frame& f) {
        return f.type == 0 && f.length == 0 && f.time_ms == 0 && !f.shown && !f.has_data;
    }
    static size_t end_frames(const std::vector<delivered_frame>& v) {
        size_t n = 0;
        for (const auto& f : v) n += is_end(f);
        return n;
    }

private:
    std::shared_ptr<playback_clock_t> clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<delivered_frame> frames_;
};

// Video frames only, 40 ms apart, one key frame first.
void write_paced_file(const std::string& path, int frames, uint64_t gap_after = 0,
                      uint64_t gap_ms = 5000, uint64_t step_ms = 40) {
    std::vector<stream_frame> s;
    uint64_t t = 0;
    for (int i = 0; i < frames; ++i, t += step_ms) {
        if (gap_after && i == int(gap_after)) t += gap_ms;
        s.push_back(make_frame(i == 0 ? 1 : 0, 100'000 + t, 64, uint32_t(i)));
    }
    record_file(path, s);
}

struct player : local_playback_t {
    ~player() { uninit(); }
    int32_t open(const std::string& path, int32_t mode = PLAYBACK_MODE_PUSH) {
        return init(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr, mode);
    }
};

std::vector<delivered_frame> video_of(const std::vector<delivered_frame>& v) {
    std::vector<delivered_frame> out;
    for (const auto& f : v)
        if (!collector::is_end(f) && (f.type == 0 || f.type == 1)) out.push_back(f);
    return out;
}

}  // namespace

TEST(local_playback, TimingDefault) {
    EXPECT_EQ(kx::timing_t{}.local_playback_max_wait_ms, 1000);
}

TEST(local_playback, OpenFillsTheDescription) {
    scratch_dir dir;
    const std::string path = dir.file("meta.kxv");
    std::vector<stream_frame> s = camera_stream(100'000, 4000, layout::with_info);
    record_file(path, s);
    local_playback_t p;
    uint32_t ver = 0, subver = 9, width = 0, height = 0, fps = 0, channels = 0, sample = 0;
    uint64_t duration = 0;
    int32_t vfmt = 0, afmt = 0;
    char name[68], sn[68];
    ASSERT_EQ(p.init(path.c_str(), &ver, &subver, &duration, &vfmt, &width, &height, &fps, &afmt,
                     &channels, &sample, name, sn, PLAYBACK_MODE_PUSH),
              0);
    EXPECT_EQ(ver, 3u);
    EXPECT_EQ(subver, 0u);
    EXPECT_EQ(duration, s.back().ts - 100'000);
    EXPECT_EQ(vfmt, 1);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 360u);
    EXPECT_EQ(fps, 25u);
    EXPECT_EQ(afmt, 2);
    EXPECT_EQ(channels, 1u);
    EXPECT_EQ(sample, 8000u);
    EXPECT_STREQ(name, "front door");
    EXPECT_STREQ(sn, "SN0123456789");
    EXPECT_EQ(p.init(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, PLAYBACK_MODE_PUSH),
              0x40b00001);  // already open
    EXPECT_EQ(p.uninit(), 0);
    EXPECT_EQ(p.uninit(), 0x40b00001);
}

TEST(local_playback, OpenFailures) {
    scratch_dir dir;
    player p;
    EXPECT_EQ(p.init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, PLAYBACK_MODE_PUSH),
              0x40b00002);
    EXPECT_EQ(p.open(dir.file("none.kxv")), 0x40b00004);
    write_file(dir.file("short.kxv"), bytes_t(10, 'k'));
    EXPECT_EQ(p.open(dir.file("short.kxv")), 0x40b00005);
    // Without an engine everything is refused quietly.
    EXPECT_FALSE(p.start());
    EXPECT_EQ(p.get_rate(), 0);
    EXPECT_EQ(p.get_position(), 0.0);
    EXPECT_EQ(p.uninit(), 0x40b00001);
}

struct pacing_case {
    int32_t rate;
    int64_t interval_us;
};

class pacing : public ::testing::TestWithParam<pacing_case> {};

// Frames 40 ms apart in the file are paced 40 ms apart at rate 1, 20 at rate 2, 80 at rate -2
// and without waiting at rate 0: the player's clock is the test's, whose time moves only by the
// waits the player asks for, so the times the frames came at are exactly those it paced them to.
TEST_P(pacing, FramesArriveAtTheRate) {
    scratch_dir dir;
    const std::string path = dir.file("pace.kxv");
    write_paced_file(path, 9);  // 8 delivered: the last one marks the duration
    const auto expected = std::chrono::microseconds(GetParam().interval_us);
    auto clock = std::make_shared<stepping_clock>();
    collector c(clock);
    player p;
    p.set_clock(clock);
    ASSERT_EQ(p.open(path), 0);
    p.set_recv(c.receiver());
    p.set_rate(GetParam().rate);
    EXPECT_EQ(p.get_rate(), GetParam().rate);
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(c.wait_for_end_frames(1));
    auto v = video_of(c.take());
    ASSERT_EQ(v.size(), 8u);
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].time_ms, i * 40);
        EXPECT_EQ(v[i].at - v[0].at, int(i) * expected) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(rates, pacing,
                         ::testing::Values(pacing_case{1, 40000}, pacing_case{2, 20000},
                                           pacing_case{-2, 80000}, pacing_case{0, 0}),
                         [](const auto& info) {
                             return "rate_" + std::string(info.param.rate < 0 ? "minus_" : "") +
                                    std::to_string(std::abs(info.param.rate));
                         });

// A gap of a minute is not waited for (a wait would outlast the collector's): pacing goes on
// from the frame after it.
TEST(local_playback, LongGapIsNotWaitedFor) {
    scratch_dir dir;
    const std::string path = dir.file("gap.kxv");
    write_paced_file(path, 6, 3, 60000);  // 0 40 80 | 60120 60160 60200
    auto clock = std::make_shared<stepping_clock>();
    collector c(clock);
    player p;
    p.set_clock(clock);
    ASSERT_EQ(p.open(path), 0);
    p.set_recv(c.receiver());
    p.start();
    ASSERT_TRUE(c.wait_for_end_frames(1));
    auto v = video_of(c.take());
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[3].time_ms, 60120u);
    EXPECT_EQ(v[3].at, v[2].at) << "the gap is not waited for";
    EXPECT_EQ(v[4].at - v[3].at, std::chrono::milliseconds(40)) << "then 40 ms from its frame";
}

// The wait limit comes from the shared timing record, as it was at the open: frames a second
// apart are paced a second apart under the default limit, and come at once under a limit of
// half a second.
TEST(local_playback, WaitLimitComesFromTheTimingRecord) {
    scratch_dir dir;
    const std::string path = dir.file("limit.kxv");
    write_paced_file(path, 9, 0, 0, 1000);
    kx_test::timing_scope timing;
    for (const int64_t limit : {int64_t(500), kx::timing_t{}.local_playback_max_wait_ms}) {
        SCOPED_TRACE(limit);
        const auto gap = limit < 1000 ? std::chrono::milliseconds(0) : std::chrono::seconds(1);
        timing->local_playback_max_wait_ms = limit;
        auto clock = std::make_shared<stepping_clock>();
        collector c(clock);
        player p;
        p.set_clock(clock);
        ASSERT_EQ(p.open(path), 0);
        // A change after the open changes nothing.
        timing->local_playback_max_wait_ms = limit < 1000 ? 1000 : 500;
        p.set_recv(c.receiver());
        p.start();
        ASSERT_TRUE(c.wait_for_end_frames(1));
        auto v = video_of(c.take());
        ASSERT_EQ(v.size(), 8u);
        for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].at - v[0].at, int(i) * gap) << i;
    }
}

// At the end the receiver gets one all-zero frame and the player pauses; starting again gives
// the end frame again; stop goes back to 0 and the next start plays from the first key frame.
TEST(local_playback, EndFramePauseAndStop) {
    scratch_dir dir;
    const std::string path = dir.file("end.kxv");
    write_paced_file(path, 5);
    collector c;
    player p;
    ASSERT_EQ(p.open(path), 0);
    p.set_recv(c.receiver());
    p.set_rate(0);
    p.start();
    ASSERT_TRUE(c.wait_for_end_frames(1));
    auto first = c.take();
    ASSERT_EQ(first.size(), 5u);
    EXPECT_TRUE(collector::is_end(first.back()));
    EXPECT_NEAR(p.get_position(), 75.0, 0.01);  // 120 of 160 ms

    p.start();
    ASSERT_TRUE(c.wait_for_end_frames(1));
    auto again = c.take();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(collector::is_end(again[0]));

    EXPECT_TRUE(p.stop());
    EXPECT_EQ(p.get_position(), 0.0);
    EXPECT_EQ(p.get_rate(), 1);
    p.set_rate(0);
    p.start();
    ASSERT_TRUE(c.wait_for_end_frames(1));
    auto replay = c.take();
    ASSERT_EQ(replay.size(), 5u);
    EXPECT_EQ(replay[0].type, 1);  // the key frame is played again, not skipped
    EXPECT_EQ(replay[0].time_ms, 0u);
}

// Positions: 50 % of a 60 s recording is the key frame at 30 s; the reported position follows;
// values outside 0..100 change nothing.
TEST(local_playback, PositionLandsOnTheKeyFrame) {
    scratch_dir dir;
    const std::string path = dir.file("pos.kxv");
    std::vector<stream_frame> s = camera_stream(100'000, 60'040, layout::with_info);
    record_file(path, s);
    collector c;
    player p;
    ASSERT_EQ(p.open(path), 0);
    p.set_recv(c.receiver());
    p.set_position(50);
    EXPECT_NEAR(p.get_position(), 30'000.0 / 60'020.0 * 100.0, 0.01);
    p.set_position(150);
    EXPECT_NEAR(p.get_position(), 30'000.0 / 60'020.0 * 100.0, 0.01);
    p.set_position(-1);
    EXPECT_NEAR(p.get_position(), 30'000.0 / 60'020.0 * 100.0, 0.01);

    p.set_rate(0);
    p.start();
    ASSERT_TRUE(c.wait_for([](const auto& v) { return v.size() >= 3; }));
    p.pause();
    auto v = c.take();
    EXPECT_EQ(v[0].type, 1);
    EXPECT_EQ(v[0].time_ms, 30'000u);

    // A target between key frames goes to the key frame that the frame at the target needs.
    p.set_position(55);  // 33 011 ms: index entry 11 is the key frame at 32 000
    EXPECT_NEAR(p.get_position(), 32'000.0 / 60'020.0 * 100.0, 0.01);
    p.set_position(51);  // 30 610 ms: index entry 10, the key frame at 30 000
    EXPECT_NEAR(p.get_position(), 30'000.0 / 60'020.0 * 100.0, 0.01);
    p.set_position(100);
    EXPECT_NEAR(p.get_position(), 100.0, 0.01);
}

// Stepping: forwards a key frame comes with the frame after it; backwards the first step
// decodes from the key frame up to the current frame, each further step shows one frame
// earlier, and at the three key-frame pieces the group before is shown from its last frame.
TEST(local_playback, StepFramesGiveTheShownFlags) {
    scratch_dir dir;
    const std::string path = dir.file("step.kxv");
    std::vector<stream_frame> s = camera_stream(100'000, 960, layout::with_info, 240);
    record_file(path, s);
    collector c;
    player p;
    ASSERT_EQ(p.open(path), 0);
    p.set_recv(c.receiver());

    struct step {
        int32_t direction;
        std::vector<uint64_t> times;
        std::vector<bool> shown;
    };
    const std::vector<step> steps = {
        {DIRECTION_FORWARD, {0, 0, 0, 40}, {0, 0, 0, 1}},
        {DIRECTION_FORWARD, {80}, {1}},
        {DIRECTION_FORWARD, {120}, {1}},
        {DIRECTION_FORWARD, {160}, {1}},
        {DIRECTION_FORWARD, {200}, {1}},
        {DIRECTION_FORWARD, {240, 240, 240, 280}, {0, 0, 0, 1}},
        {DIRECTION_FORWARD, {320}, {1}},
        {DIRECTION_BACKWARD, {240, 240, 240, 280, 320}, {0, 0, 0, 0, 1}},
        {DIRECTION_BACKWARD, {240, 240, 240, 280}, {0, 0, 0, 1}},
        {DIRECTION_BACKWARD, {0, 0, 0, 40, 80, 120, 160, 200}, {0, 0, 0, 0, 0, 0, 0, 1}},
        {DIRECTION_BACKWARD, {0, 0, 0, 40, 80, 120, 160}, {0, 0, 0, 0, 0, 0, 1}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        p.step_frame(steps[i].direction);
        auto v = c.take();  // delivered on this thread before step_frame returns
        std::vector<uint64_t> times;
        std::vector<bool> shown;
        for (const auto& f : v) {
            EXPECT_TRUE(f.type == 0 || f.type == 1) << i;
            EXPECT_TRUE(f.has_data) << i;
            times.push_back(f.time_ms);
            shown.push_back(f.shown);
        }
        EXPECT_EQ(times, steps[i].times) << "step " << i;
        EXPECT_EQ(shown, steps[i].shown) << "step " << i;
        if (!times.empty()) {
            EXPECT_NEAR(p.get_position(), double(times.back()) / 940.0 * 100, 0.01);
        }
    }
}

// Pull mode: frames in time order across video and audio, video first on equal times; the
// caller owns the data. Push-only operations do nothing.
TEST(local_playback, PullModeReturnsFramesInTimeOrder) {
    scratch_dir dir;
    const std::string path = dir.file("pull.kxv");
    std::vector<stream_frame> s;
    for (uint64_t t = 0; t <= 2000; t += 40) {
        s.push_back(make_frame(6, 100'000 + t, 30, uint32_t(t)));  // audio first in the file
        s.push_back(make_frame(t % 400 ? 0 : 1, 100'000 + t, 90, uint32_t(t)));
    }
    record_file(path, s);
    collector c;
    player p;
    ASSERT_EQ(p.open(path, PLAYBACK_MODE_PULL), 0);
    p.set_recv(c.receiver());
    EXPECT_TRUE(p.start());  // true, but nothing moves
    EXPECT_EQ(p.get_rate(), 0);
    p.step_frame(DIRECTION_BACKWARD);
    playback_frame_info_ f{};
    std::vector<std::pair<uint64_t, int32_t>> got;
    while (p.get_one_frame(&f)) {
        ASSERT_NE(f.data, nullptr);
        got.emplace_back(f.time_ms, f.type);
        kxv::frame_free(f.data);
    }
    EXPECT_TRUE(c.take().empty());
    ASSERT_EQ(got.size(), s.size() - 2);  // both frames at 2000 (the duration) are not read
    for (size_t i = 1; i < got.size(); ++i) {
        ASSERT_LE(got[i - 1].first, got[i].first) << i;
        if (got[i - 1].first == got[i].first) {
            EXPECT_NE(got[i - 1].second, 2) << i;
        }
    }
    EXPECT_NEAR(p.get_position(), 98.0, 0.01);  // the video frame at 1960
    p.set_position(50);
    ASSERT_TRUE(p.get_one_frame(&f));
    EXPECT_EQ(f.type, 1);
    EXPECT_EQ(f.time_ms, 800u);  // the frame at 1000 needs the key frame at 800
    kxv::frame_free(f.data);
}

// Closing while frames flow: once uninit has returned, no frame arrives; a second uninit
// finds no engine.
TEST(local_playback, NoFrameAfterUninit) {
    scratch_dir dir;
    const std::string path = dir.file("close.kxv");
    std::vector<stream_frame> s = camera_stream(100'000, 60'000, layout::with_info);
    record_file(path, s);
    std::atomic<bool> closed{false};
    std::atomic<int> late{0};
    std::atomic<int> count{0};
    std::mutex m;
    std::condition_variable cv;
    player p;
    ASSERT_EQ(p.open(path), 0);
    p.set_recv([&](playback_frame_info_*) {
        if (closed) ++late;
        std::lock_guard<std::mutex> lock(m);
        ++count;
        cv.notify_all();
    });
    p.set_rate(0);
    p.start();
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return count >= 50; }));
    }
    EXPECT_EQ(p.uninit(), 0);
    closed = true;
    EXPECT_EQ(p.uninit(), 0x40b00001);
    EXPECT_EQ(late, 0);
}

// Closing from inside the receiver would wait for the very thread that runs it: refused.
TEST(local_playback, UninitFromTheReceiverIsRefused) {
    scratch_dir dir;
    const std::string path = dir.file("self.kxv");
    write_paced_file(path, 4);
    player p;
    ASSERT_EQ(p.open(path), 0);
    std::atomic<int32_t> inner{-5};
    std::mutex m;
    std::condition_variable cv;
    p.set_recv([&](playback_frame_info_*) {
        std::lock_guard<std::mutex> lock(m);
        if (inner == -5) inner = p.uninit();
        cv.notify_all();
    });
    p.set_rate(0);
    p.start();
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return inner != -5; }));
    lock.unlock();
    EXPECT_EQ(inner, 0x40b00002);
    EXPECT_EQ(p.uninit(), 0);
}

// Time stamps from a file may lie anywhere in 64 bits: a header spanning more than 2^63 ms and
// frames jumping 2^63 forwards and back give positions within 0..100 and no wait at all.
TEST(local_playback, HostileTimesGiveBoundedPositionsAndNoWaits) {
    scratch_dir dir;
    const std::string path = dir.file("hostile.kxv");
    const uint64_t half = uint64_t(1) << 63;
    std::vector<stream_frame> s = {make_frame(1, 1000, 64, 0), make_frame(0, 1040, 64, 1),
                                   make_frame(0, 1000 + half + 30, 64, 2),
                                   make_frame(0, 1100, 64, 3), make_frame(0, UINT64_MAX, 64, 4)};
    record_file(path, s);
    // Under a limit of an hour any wait for a hostile gap would outlast the collector's.
    kx_test::timing_scope timing;
    timing->local_playback_max_wait_ms = 3600 * 1000;
    collector c;
    player p;
    ASSERT_EQ(p.open(path), 0);
    for (double percent : {100.0, 99.9999, 50.0, 0.0}) {
        p.set_position(percent);
        const double at = p.get_position();
        EXPECT_GE(at, 0.0) << percent;
        EXPECT_LE(at, 100.0) << percent;
    }
    p.set_recv(c.receiver());
    p.start();
    ASSERT_TRUE(c.wait_for_end_frames(1)) << "a hostile gap was waited for";
    EXPECT_FALSE(video_of(c.take()).empty());
}
