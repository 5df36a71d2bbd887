// The stream calls (live video, listening, talk, remote playback, audio codec) against the
// camera simulator through a session handle, in both protocol versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "../protocol/stream_test_support.h"
#include "../protocol/xml_body.h"
#include "api/audio_calls.h"
#include "api/live_video_calls.h"
#include "api/playback_calls.h"
#include "api/sdk.h"
#include "api/talk_calls.h"
#include "device_call_fixture.h"
#include "proxy_obj.h"
#include "runtime/log.h"
#include "stream_helpers.h"

namespace {

using namespace std::chrono_literals;

// Frames a C callback received (copied during the call).
struct c_frames_t {
    // Guards the four vectors below, which the session's thread fills while a test reads them.
    // They grow together in add, so index i means the same callback in each of them.
    std::mutex m;
    std::condition_variable cv;
    // Copies of the heads only: a stored data pointer belongs to a call that is over, so tests may
    // compare it with null but must read the payload from bytes.
    std::vector<_FRAME_DATA> heads;
    std::vector<std::string> bytes;
    // The end argument of a playback callback; on_frame has none and records 0, so both kinds of
    // callback share one record.
    std::vector<int> ends;
    std::vector<int> statuses;

    // The user pointer must be the address of a live c_frames_t, as video_param and the open
    // parameters below set it; nothing checks the cast.
    static void on_frame(void* user, _FRAME_DATA* f, int status) {
        static_cast<c_frames_t*>(user)->add(0, f, status);
    }
    static void on_playback(void* user, unsigned char end, _FRAME_DATA* f, int status) {
        static_cast<c_frames_t*>(user)->add(end, f, status);
    }
    // A null frame still adds an entry, a zeroed head with an empty string, so the indexes of the
    // vectors never drift apart and the callback is counted.
    void add(int end, _FRAME_DATA* f, int status) {
        // Notified under the lock: a waiter that sees the frame may destroy this record at once.
        std::lock_guard<std::mutex> lk(m);
        heads.push_back(f ? *f : _FRAME_DATA{});
        // Copied by length, not up to a terminator: frames are binary and may hold zero bytes.
        bytes.emplace_back(f && f->data ? std::string(static_cast<char*>(f->data), f->length)
                                        : std::string());
        ends.push_back(end);
        statuses.push_back(status);
        cv.notify_all();
    }
    // Takes the lock itself, so a caller that already holds m would block for good; the tests that
    // lock m read heads.size() directly.
    size_t size() {
        std::lock_guard<std::mutex> lk(m);
        return heads.size();
    }
    // Counts callbacks, not frames: the end message of a playback adds one as well. Returns at
    // once when n are already there, and false when 10 seconds pass without them.
    bool wait_count(size_t n) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, 10s, [&] { return heads.size() >= n; });
    }
};

// Sessions come from pu_login (the app's options); TearDown logs out and checks that no session
// or command object is left.
class stream_calls : public kx::test::versioned_call_session {
protected:
    // Starts the camera with the changed configuration and leaves the logged-in session in
    // session_, so a test calls it before any stream call.
    void login_handle(const std::function<void(kx::sim::camera_config_t&)>& change = {}) {
        start_and_login(change);
    }
};

// The result points at frames, which therefore has to outlive the stream's callbacks. The empty
// initialiser matters too: it zeroes the reserved bytes, and a stream opened with one of them set
// gets no frames, as a test below shows.
_OPEN_VIDEO_PARAM video_param(c_frames_t& frames, uint32_t channel = 0) {
    _OPEN_VIDEO_PARAM p{};
    p.channel = channel;
    p.stream_type = 1;
    p.video_type = 1;
    p.frame_fn = &c_frames_t::on_frame;
    p.user = &frames;
    return p;
}

// Both parameters name channel 0, stream type 1 and video type 1, so the two handles share one
// stream of the device. The open (0x101) goes out once for both, and the stop (0x103) waits until
// the second handle has stopped as well.
TEST_P(stream_calls, two_video_streams_of_one_key_both_receive_and_stop_cleanly) {
    login_handle([](kx::sim::camera_config_t& c) {
        c.video.frame_bytes = 500;
        c.video.push_fps = 200;
    });
    c_frames_t fa, fb;
    void *a = nullptr, *b = nullptr;
    _OPEN_VIDEO_PARAM pa = video_param(fa), pb = video_param(fb);
    ASSERT_EQ(pu_open_video(session_, &pa, &a), 0);
    ASSERT_EQ(pu_open_video(session_, &pb, &b), 0);
    _OPEN_VIDEO_RES ra{}, rb{};
    ASSERT_EQ(pu_start_video(a, &ra), 0);
    ASSERT_EQ(pu_start_video(b, &rb), 0);
    EXPECT_EQ(ra.width, 320);
    EXPECT_EQ(ra.height, 240);
    EXPECT_EQ(ra.fps, 25);
    EXPECT_EQ(ra.encoding, 1);
    EXPECT_EQ(rb.width, 320);
    ASSERT_TRUE(fa.wait_count(10));
    ASSERT_TRUE(fb.wait_count(10));
    {
        std::lock_guard<std::mutex> lk(fa.m);
        for (size_t i = 0; i < fa.heads.size(); ++i) {
            // The 500 bytes the camera was set to send plus the 16-byte head in front of them: 500
            // + 16 = 516.
            EXPECT_EQ(fa.heads[i].length, 516u);
            EXPECT_EQ(fa.heads[i].info.channel, 0);
            EXPECT_EQ(fa.heads[i].info.stream_type, 1);
            // The delivered data begins with the head itself, so its first 16 bytes must equal the
            // info copied from the callback's record.
            EXPECT_EQ(std::memcmp(fa.bytes[i].data(), &fa.heads[i].info, 16), 0);
        }
    }
    EXPECT_EQ(cam().recorder().count(0x101), 1u);
    EXPECT_EQ(pu_send_stream_request(a), 0);
    // No frame reaches a stream once its stop has begun.
    EXPECT_EQ(pu_stop_video(a), 0);
    // Read after the stop has returned, so the count is final. The wait for 20 more frames on b
    // then gives a late frame for a time to show up while the device is still streaming.
    const size_t a_at = fa.size();
    ASSERT_TRUE(fb.wait_count(fb.size() + 20));
    EXPECT_EQ(fa.size(), a_at);
    // Stream a has stopped but b still plays, so the device must not have been told to stop yet.
    EXPECT_EQ(cam().recorder().count(0x103), 0u);
    EXPECT_EQ(pu_stop_video(b), 0);
    ASSERT_TRUE(cam().recorder().wait_count(0x103, 1, 5s));
    EXPECT_EQ(pu_close_video(a), 0);
    EXPECT_EQ(pu_close_video(b), 0);
    // A closed handle stays safe to pass.
    EXPECT_EQ(pu_stop_video(a), -1);
    EXPECT_EQ(pu_close_video(a), -1);
    // Closing the stopped streams, and the repeated calls on a, added no second stop.
    EXPECT_EQ(cam().recorder().count(0x103), 1u);
}

TEST_P(stream_calls, two_channels_on_one_session_both_receive) {
    login_handle([](kx::sim::camera_config_t& c) { c.video.push_fps = 100; });
    c_frames_t f0, f1;
    void *s0 = nullptr, *s1 = nullptr;
    _OPEN_VIDEO_PARAM p0 = video_param(f0, 0), p1 = video_param(f1, 1);
    ASSERT_EQ(pu_open_video(session_, &p0, &s0), 0);
    ASSERT_EQ(pu_open_video(session_, &p1, &s1), 0);
    _OPEN_VIDEO_RES r{};
    ASSERT_EQ(pu_start_video(s0, &r), 0);
    ASSERT_EQ(pu_start_video(s1, &r), 0);
    // Both starts fill the same record, so it now holds the answer of the second one, for channel
    // 1.
    EXPECT_EQ(r.channel, 1u);
    ASSERT_TRUE(f0.wait_count(5));
    ASSERT_TRUE(f1.wait_count(5));
    std::lock_guard<std::mutex> lk(f1.m);
    for (const auto& h : f1.heads) EXPECT_EQ(h.info.channel, 1);
    EXPECT_EQ(pu_close_video(s0), 0);
    EXPECT_EQ(pu_close_video(s1), 0);
}

// The two streams differ in nothing but one reserved byte. The start of the marked one still
// succeeds; what it loses is the callback.
TEST_P(stream_calls, a_stream_with_reserved_bytes_set_gets_no_frame_callback) {
    login_handle([](kx::sim::camera_config_t& c) { c.video.push_fps = 200; });
    c_frames_t quiet, loud;
    void *q = nullptr, *l = nullptr;
    _OPEN_VIDEO_PARAM pq = video_param(quiet), pl = video_param(loud);
    pq.reserved[3] = 1;
    ASSERT_EQ(pu_open_video(session_, &pq, &q), 0);
    ASSERT_EQ(pu_open_video(session_, &pl, &l), 0);
    _OPEN_VIDEO_RES r{};
    ASSERT_EQ(pu_start_video(q, &r), 0);
    ASSERT_EQ(pu_start_video(l, &r), 0);
    // Twenty frames on the other stream prove that the device is sending, so the zero below is not
    // just a stream that has yet to begin.
    ASSERT_TRUE(loud.wait_count(20));
    EXPECT_EQ(quiet.size(), 0u);
    pu_close_video(q);
    pu_close_video(l);
}

// The session is a real one, so each refusal comes from the single null argument. The codes are
// not uniform: starting, stopping and closing a talk give 0x1000002 for null, while the other
// calls here, sending a talk frame included, give 0x1000003.
TEST_P(stream_calls, handle_checks_come_first) {
    login_handle();
    c_frames_t f;
    _OPEN_VIDEO_PARAM p = video_param(f);
    void* s = nullptr;
    _OPEN_VIDEO_RES r{};
    EXPECT_EQ(pu_open_video(nullptr, &p, &s), 0x1000003);
    EXPECT_EQ(pu_open_video(session_, nullptr, &s), 0x1000003);
    EXPECT_EQ(pu_open_video(session_, &p, nullptr), 0x1000003);
    EXPECT_EQ(pu_start_video(nullptr, &r), 0x1000003);
    EXPECT_EQ(pu_stop_video(nullptr), 0x1000003);
    EXPECT_EQ(pu_close_video(nullptr), 0x1000003);
    EXPECT_EQ(pu_start_talk(nullptr), 0x1000002);
    EXPECT_EQ(pu_stop_talk(nullptr), 0x1000002);
    EXPECT_EQ(pu_close_talk(nullptr), 0x1000002);
    EXPECT_EQ(pu_send_talk_frame(nullptr, nullptr), 0x1000003);
    EXPECT_EQ(pu_start_audio(nullptr), 0x1000003);
    EXPECT_EQ(pu_stop_playback(nullptr), 0x1000003);
}

// The stream handle outlives its session: the start reports the closed session instead of waiting
// for an answer, and the handle still has to be closed by its owner.
TEST_P(stream_calls, a_start_after_the_logout_ends_at_once) {
    login_handle();
    c_frames_t f;
    _OPEN_VIDEO_PARAM p = video_param(f);
    void* s = nullptr;
    ASSERT_EQ(pu_open_video(session_, &p, &s), 0);
    ASSERT_EQ(pu_logout(session_), 0);
    // Cleared because TearDown logs out what this member holds, and this session is already logged
    // out.
    session_ = nullptr;
    _OPEN_VIDEO_RES r{};
    EXPECT_EQ(pu_start_video(s, &r), 0x900102);  // the session closed
    EXPECT_EQ(pu_close_video(s), 0);
}

TEST_P(stream_calls, a_hundred_cycles_of_login_live_video_and_logout_leave_no_object_alive) {
    // One camera serves all the rounds; only the login is repeated, so connections left open by
    // earlier rounds would add up on it.
    start_camera(GetParam(), [](kx::sim::camera_config_t& c) { c.video.push_fps = 500; });
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(login(), 0) << i;
        // The record lives for one round. The stop and close below must have ended its callbacks
        // before the round destroys it, or a late frame would write into freed memory.
        c_frames_t f;
        _OPEN_VIDEO_PARAM p = video_param(f);
        void* s = nullptr;
        ASSERT_EQ(pu_open_video(session_, &p, &s), 0) << i;
        _OPEN_VIDEO_RES r{};
        ASSERT_EQ(pu_start_video(s, &r), 0) << i;
        ASSERT_TRUE(f.wait_count(1)) << i;
        ASSERT_EQ(pu_stop_video(s), 0) << i;
        ASSERT_EQ(pu_close_video(s), 0) << i;
        ASSERT_EQ(pu_logout(session_), 0) << i;
        session_ = nullptr;
    }
    EXPECT_TRUE(settled()) << "sessions " << type_counter_t<pu_proxy_t>::count() << ", commands "
                           << type_counter_t<net::net_port_command_t>::count();
    // The camera notices a closed connection some time after the logout returned, hence the
    // polling instead of a single look.
    EXPECT_TRUE(eventually([&] { return cam().open_connections() == 0; }));
}

TEST_P(stream_calls, a_start_that_is_never_linked_waits_only_for_the_link_limit) {
    login_handle();
    // Shortened so that the start below gives up after 50 ms.
    kx::timing().stream_link_wait_ms = 50;
    // A session whose strand never runs the link: the stream is made but not linked.
    auto* stream = real_time_video_command_t::create({0, 1, 1}, {}, {});
    // Wrapped by hand the way a handle is expected to look, so pu_start_video accepts a stream
    // that pu_open_video never gave to a session.
    void* s = proxy_obj_t::create(stream, proxy_object_table<real_time_video_command_t>());
    ASSERT_NE(s, nullptr);
    _OPEN_VIDEO_RES r{};
    {
        // The capture ends with this block, before the close, so it holds the lines of the start
        // alone.
        kx::log_capture log;
        EXPECT_EQ(pu_start_video(s, &r), 0x900104);
        // One line for the whole wait, not one per polling step.
        EXPECT_EQ(log.count("wait for 'do_request_'\n"), 1u);
    }
    EXPECT_EQ(pu_close_video(s), 0);
}

// Unlike video, the open of a listen waits for the device and returns its audio format. The test
// then follows a frame through the codec, and the stop to the camera as 0x203.
TEST_P(stream_calls, listening_delivers_audio_frames_and_stops) {
    login_handle([](kx::sim::camera_config_t& c) { c.audio.push_fps = 200; });
    c_frames_t f;
    _OPEN_AUDIO_PARAM p{0, &c_frames_t::on_frame, &f};
    _OPEN_AUDIO_RES res{};
    void* a = nullptr;
    ASSERT_EQ(pu_open_audio(session_, &p, &res, &a), 0);
    EXPECT_EQ(res.audio_type, 5);
    EXPECT_EQ(res.sample_rate, 8000);
    EXPECT_EQ(res.audio_channels, 1);
    EXPECT_EQ(pu_start_audio(a), 0);
    ASSERT_TRUE(f.wait_count(5));
    {
        std::lock_guard<std::mutex> lk(f.m);
        for (const auto& h : f.heads) {
            // 160 bytes of A-law, one per sample, behind the 16-byte head: 176.
            EXPECT_EQ(h.length, 176u);
            EXPECT_EQ(h.info.frame_type, 5);
        }
    }
    // The received frames decode with the channel's codec (G.711 A-law): 160 samples each.
    void* codec = nullptr;
    ASSERT_EQ(codec_audio_create(res.audio_type, &codec), 0);
    std::string frame;
    {
        std::lock_guard<std::mutex> lk(f.m);
        // Copied under the lock, since frames keep arriving and a growing vector may move its
        // strings. The copy keeps the 16-byte head, which the decoder expects and skips.
        frame = f.bytes[0];
    }
    std::vector<int16_t> pcm(1024);
    // Goes in as the buffer's capacity in bytes, 1024 * 2 = 2048, and comes back as the bytes
    // written: 160 samples of two bytes are 320.
    int length = static_cast<int>(pcm.size() * 2);
    EXPECT_EQ(codec_audio_decode_frame(codec, pcm.data(), &length, frame.data(),
                                       static_cast<int>(frame.size()), 8000),
              0);
    EXPECT_EQ(length, 320);
    EXPECT_EQ(codec_audio_destroy(codec), 0);
    EXPECT_EQ(pu_stop_audio(a), 0);
    // The camera records the stop on its own time, so its arrival is waited for and not read at
    // once.
    ASSERT_TRUE(cam().recorder().wait_count(0x203, 1, 5s));
    EXPECT_EQ(pu_close_audio(a), 0);
    EXPECT_EQ(pu_close_audio(a), -1);
}

// The device's status 0x40000007 reaches the caller as 0x7. The open itself fails, so there is no
// handle to close, and TearDown's check for leftover command objects covers the rest.
TEST_P(stream_calls, a_refused_listen_leaves_nothing_behind) {
    login_handle([](kx::sim::camera_config_t& c) { c.answers[0x201].status = 0x40000007; });
    c_frames_t f;
    _OPEN_AUDIO_PARAM p{0, &c_frames_t::on_frame, &f};
    _OPEN_AUDIO_RES res{};
    void* a = nullptr;
    EXPECT_EQ(pu_open_audio(session_, &p, &res, &a), 0x7);
    EXPECT_EQ(a, nullptr);
}

TEST_P(stream_calls, talk_sends_frames_of_the_sessions_form) {
    login_handle();
    // Channel 0, type 2, 8000 Hz, one audio channel.
    _OPEN_TALK_PARAM p{0, 2, 8000, 1};
    void* t = nullptr;
    ASSERT_EQ(pu_open_talk(session_, &p, &t), 0);
    EXPECT_EQ(pu_start_talk(t), 0);
    std::string pcm(320, 'x');
    _FRAME_DATA frame{};
    frame.info.frame_type = 5;
    frame.length = 320;
    frame.data = pcm.data();
    EXPECT_EQ(pu_send_talk_frame(t, &frame), 0);
    _FRAME_DATA empty = frame;
    empty.length = 0;
    // A frame without data is refused with an error and never sent, whereas a frame after the stop
    // is accepted and dropped.
    EXPECT_EQ(pu_send_talk_frame(t, &empty), 0x1000003);
    ASSERT_TRUE(cam().recorder().wait_count(0x302, 1, 5s));
    // Version 2 puts the 16-byte head before the 320 bytes of sound, 336 in all; version 1 sends
    // the sound bare.
    EXPECT_EQ(cam().recorder().frames_of(0x302)[0].body.size(), GetParam() == 2 ? 336u : 320u);
    EXPECT_EQ(pu_stop_talk(t), 0);
    // Stopping leaves the handle valid, so a second stop gives 0x900104. The -1 comes once the
    // handle has been closed.
    EXPECT_EQ(pu_stop_talk(t), 0x900104);
    EXPECT_EQ(pu_send_talk_frame(t, &frame), 0);  // dropped: the talk is closed
    EXPECT_EQ(pu_close_talk(t), 0);
    EXPECT_EQ(pu_close_talk(t), -1);
    // Three sends after the start, one frame at the camera: the empty one was refused and the one
    // after the stop dropped.
    EXPECT_EQ(cam().recorder().count(0x302), 1u);
}

// The phone's microphone as the live player sends it: 20 ms of 8 kHz PCM encoded with the talk
// encoder (Speex, type 2) into a 320-byte buffer, then one talk frame per encoded block.
TEST_P(stream_calls, microphone_pcm_becomes_encoded_talk_frames) {
    login_handle();
    _OPEN_TALK_PARAM p{0, 2, 8000, 1};
    void* t = nullptr;
    ASSERT_EQ(pu_open_talk(session_, &p, &t), 0);
    void* encoder = nullptr;
    ASSERT_EQ(codec_audio_create(2, &encoder), 0);
    // The encoder decides the size of each block, so the sizes are kept to compare with what the
    // camera received.
    std::vector<uint32_t> sizes;
    for (int block = 0; block < 5; ++block) {
        int16_t pcm[160];
        // The sample index runs on across blocks (block 1 starts at 160), so the 440 Hz tone has
        // no jump where one block meets the next.
        for (int i = 0; i < 160; ++i)
            pcm[i] =
                static_cast<int16_t>(8000 * std::sin((block * 160 + i) * 2 * M_PI * 440 / 8000));
        char encoded[320];
        // Set anew in each round: the encoder reads it as the room in the buffer and overwrites it
        // with the encoded size.
        int length = sizeof encoded;
        ASSERT_EQ(codec_audio_encode_frame(encoder, encoded, &length,
                                           reinterpret_cast<const char*>(pcm), sizeof pcm, 8000),
                  0);
        ASSERT_GT(length, 0);
        ASSERT_LT(length, 320);  // compressed
        _FRAME_DATA frame{};
        frame.info.frame_type = 6;
        frame.length = static_cast<uint32_t>(length);
        frame.data = encoded;
        ASSERT_EQ(pu_send_talk_frame(t, &frame), 0);
        sizes.push_back(static_cast<uint32_t>(length));
    }
    ASSERT_TRUE(cam().recorder().wait_count(0x302, sizes.size(), 5s));
    const auto frames = cam().recorder().frames_of(0x302);
    // Frames are matched by position, so this checks their order as well as their sizes; version 2
    // adds the 16-byte head to each.
    for (size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(frames[i].body.size(), sizes[i] + (GetParam() == 2 ? 16u : 0u)) << i;
    EXPECT_EQ(codec_audio_destroy(encoder), 0);
    EXPECT_EQ(pu_stop_talk(t), 0);
    EXPECT_EQ(pu_close_talk(t), 0);
}

TEST_P(stream_calls, playback_plays_to_the_end_and_the_stop_returns_at_once) {
    login_handle([](kx::sim::camera_config_t& c) {
        c.playback.frames = 30;
        c.answers[0x705].status = 7;  // neither a late failure nor silence reaches the caller
        c.answers[0x705].silent = true;
    });
    c_frames_t f;
    _OPEN_PLAYBACK_PARAM p = kx::test::recording_param(&c_frames_t::on_playback, &f);
    _PLAYBACK_RES res{};
    void* pb = nullptr;
    // The recording's size and duration come back with the open, as the audio format does for a
    // listen.
    ASSERT_EQ(pu_open_playback(session_, &p, &res, &pb), 0);
    EXPECT_EQ(res.width, 320u);
    const uint64_t duration = res.duration;  // packed field: read by value
    EXPECT_EQ(duration, 3600u);
    EXPECT_EQ(pu_start_playback(pb), 0);
    // 30 frames and then the end message make 31 callbacks, so the end sits at index 30.
    ASSERT_TRUE(f.wait_count(31));
    {
        std::lock_guard<std::mutex> lk(f.m);
        int ends = 0;
        // The flags are added up over all callbacks: a sum of 1, with index 30 set, means that no
        // frame before it was marked as the end.
        for (size_t i = 0; i < f.ends.size(); ++i) ends += f.ends[i];
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(f.ends[30], 1);
        EXPECT_EQ(f.heads[30].length, 0u);
        const void* end_data = f.heads[30].data;  // packed field: read by value
        EXPECT_EQ(end_data, nullptr);
    }
    // Succeeds although the device will never answer the stop, so the call cannot be waiting for
    // that answer.
    EXPECT_EQ(pu_stop_playback(pb), 0);
    EXPECT_TRUE(cam().recorder().wait_count(0x705, 1, std::chrono::seconds(5)));
    EXPECT_EQ(pu_close_playback(pb), 0);
    EXPECT_EQ(pu_stop_playback(pb), -1);
}

// The connection drops in the middle of a remote playback: the session logs in again and opens
// the recording again from the second of the last delivered frame, and no frame reaches the app
// twice: every one of the recording's 150 frames arrives once, then its end.
TEST_P(stream_calls, playback_resumes_after_a_reconnection_without_repeating_frames) {
    login_handle([](kx::sim::camera_config_t& c) {
        // At 50 frames per second the 150 frames last 3 seconds, long enough to cut the connection
        // in the middle.
        c.playback.frames = 150;
        c.playback.fps = 50;  // 3 s of recording, played at its own pace
        c.playback.push_fps = 50;
    });
    c_frames_t f;
    _OPEN_PLAYBACK_PARAM p = kx::test::recording_param(&c_frames_t::on_playback, &f);
    _PLAYBACK_RES res{};
    void* pb = nullptr;
    ASSERT_EQ(pu_open_playback(session_, &p, &res, &pb), 0);
    // Frame 70 lies 1.4 seconds in, so the resumed open must ask for second 1 or later; a cut
    // within the first second would ask for 0 and prove nothing.
    ASSERT_TRUE(f.wait_count(70));  // more than a second of the recording
    ASSERT_TRUE(cam().close_connection());
    {
        std::unique_lock<std::mutex> lk(f.m);
        // Waits for the end flag and not for a number of callbacks, because the reconnection may
        // add callbacks that carry no frame. The limit leaves room for the new login.
        ASSERT_TRUE(f.cv.wait_for(
            lk, 15s, [&] { return std::find(f.ends.begin(), f.ends.end(), 1) != f.ends.end(); }));
        size_t frames = 0;
        for (size_t i = 0; i < f.heads.size(); ++i) {
            const void* data = f.heads[i].data;  // packed field: read by value
            // Leaves out the end message and callbacks without data, so the total counts recorded
            // frames alone.
            if (f.ends[i] == 0 && data != nullptr) ++frames;
        }
        // The reopened recording begins at a whole second: after a cut at frame 70 it starts again
        // at frame 50, counted from 0, and frames 50 to 69 must be held back. Delivered twice they
        // would raise the total, and a gap would lower it.
        EXPECT_EQ(frames, 150u);
    }
    const auto opens = cam().recorder().frames_of(0x702);
    // At least two, since a further reconnection would add another open; the checks look at the
    // first two.
    ASSERT_GE(opens.size(), 2u);
    EXPECT_EQ(kx::test::xml_children(opens[0].body)[2],
              (std::pair<std::string, std::string>{"PlayTime", "0"}));
    const auto resumed = kx::test::xml_children(opens[1].body)[2];
    EXPECT_EQ(resumed.first, "PlayTime");
    // The exact second depends on how many frames got through before the cut, so only the lower
    // bound is fixed.
    EXPECT_GE(std::stoi(resumed.second), 1);
    EXPECT_EQ(pu_stop_playback(pb), 0);
    EXPECT_EQ(pu_close_playback(pb), 0);
}

TEST_P(stream_calls, a_device_that_never_answers_a_start_ends_it_at_the_answer_limit) {
    login_handle([](kx::sim::camera_config_t& c) { c.answers[0x101].silent = true; });
    // Set after the login, so that the login's own requests keep the normal limit.
    kx::timing().device_request_wait_ms = 100;
    c_frames_t f;
    _OPEN_VIDEO_PARAM p = video_param(f);
    void* s = nullptr;
    // Opening a video does not wait for the device, so it succeeds here; the missing answer shows
    // up in the start, as code 2.
    ASSERT_EQ(pu_open_video(session_, &p, &s), 0);
    _OPEN_VIDEO_RES r{};
    EXPECT_EQ(pu_start_video(s, &r), 2);
    EXPECT_EQ(pu_close_video(s), 0);
}

// A frame callback runs on the session's thread: the blocking calls it makes would wait for
// answers only that thread could deliver, so they are refused at once.
struct reentrant_t {
    void* stream = nullptr;
    void* session = nullptr;
    // The codes start at 0 and a refusal is not 0, so a changed value tells that its call has
    // returned.
    std::atomic<int> stop_code{0}, audio_code{0}, talk_code{0}, calls{0};
    std::mutex m;
    std::condition_variable cv;

    static void on_frame(void* user, _FRAME_DATA*, int) {
        auto* self = static_cast<reentrant_t*>(user);
        // The first frame makes the calls and later ones return here, so the results are written
        // once.
        if (self->calls.fetch_add(1) != 0) return;
        self->stop_code = pu_stop_video(self->stream);
        _OPEN_AUDIO_PARAM ap{0, nullptr, nullptr};
        _OPEN_AUDIO_RES ar{};
        void* audio = nullptr;
        self->audio_code = pu_open_audio(self->session, &ap, &ar, &audio);
        _OPEN_TALK_PARAM tp{0, 2, 8000, 1};
        void* talk = nullptr;
        // Assigned last: the test waits for this code alone and then reads the other two as well.
        self->talk_code = pu_open_talk(self->session, &tp, &talk);
        self->cv.notify_all();
    }
};

TEST_P(stream_calls, blocking_calls_from_inside_a_frame_callback_are_refused) {
    login_handle([](kx::sim::camera_config_t& c) { c.video.push_fps = 100; });
    reentrant_t r;
    r.session = session_;
    // Filled in by hand because video_param ties the callback to a c_frames_t.
    _OPEN_VIDEO_PARAM p{};
    p.stream_type = 1;
    p.video_type = 1;
    p.frame_fn = &reentrant_t::on_frame;
    p.user = &r;
    // The open writes the handle straight into the record, where the callback reads it on its
    // first run.
    ASSERT_EQ(pu_open_video(session_, &p, &r.stream), 0);
    _OPEN_VIDEO_RES res{};
    ASSERT_EQ(pu_start_video(r.stream, &res), 0);
    {
        std::unique_lock<std::mutex> lk(r.m);
        ASSERT_TRUE(r.cv.wait_for(lk, 10s, [&] { return r.talk_code != 0; }));
    }
    EXPECT_EQ(r.stop_code, 0x1000002);
    EXPECT_EQ(r.audio_code, 0x1000002);
    EXPECT_EQ(r.talk_code, 0x1000002);
    // Outside the callback the same stop goes through.
    EXPECT_EQ(pu_stop_video(r.stream), 0);
    EXPECT_EQ(pu_close_video(r.stream), 0);
}

// Runs every stream_calls test once per protocol version; GetParam() is that version, which the
// expected talk frame sizes depend on.
INSTANTIATE_TEST_SUITE_P(v, stream_calls, kx::test::both_versions, kx::test::version_name);

// The codec calls need no session or camera, so this is a plain test that initialises the SDK
// itself.
TEST(audio_codec_calls, types_and_lengths_are_checked) {
    ASSERT_EQ(sdk_init(), 0);
    // Starts as a value that is not null, so the check below proves that a failed create clears
    // it.
    void* codec = reinterpret_cast<void*>(1);
    EXPECT_EQ(codec_audio_create(7, &codec), 0x1000003);
    EXPECT_EQ(codec, nullptr);
    EXPECT_EQ(codec_audio_create(-1, &codec), 0x1000003);
    EXPECT_EQ(codec_audio_create(5, nullptr), 0x1000003);
    ASSERT_EQ(codec_audio_create(5, &codec), 0);
    char frame[336] = {};
    // Room for 400 samples, 800 bytes, more than the 640 that the full frame decodes to.
    int16_t pcm[400];
    int length = sizeof pcm;
    // A frame of its head alone has nothing to decode.
    EXPECT_EQ(codec_audio_decode_frame(codec, pcm, &length, frame, 16, 8000), 0x1000003);
    // Set again because the refused call had the chance to change it.
    length = sizeof pcm;
    EXPECT_EQ(codec_audio_decode_frame(codec, pcm, &length, frame, 336, 8000), 0);
    // 336 bytes less the 16-byte head leave 320 A-law bytes, which become 320 samples of two
    // bytes: 640.
    EXPECT_EQ(length, 640);
    // Encoding refuses empty input with the same code that decoding gives for a frame without a
    // body.
    EXPECT_EQ(
        codec_audio_encode_frame(codec, frame, &length, reinterpret_cast<char*>(pcm), 0, 8000),
        0x1000003);
    EXPECT_EQ(codec_audio_destroy(codec), 0);
    EXPECT_EQ(codec_audio_destroy(nullptr), 0x1000003);
}

}  // namespace
