// Live video against the camera simulator, in both protocol versions: user streams of one key
// share one device stream, frames reach every running user stream in order, stops, closes and
// reopening, channels kept apart, and the failures (refused open, short frame, lost connection).
#include "protocol/commands/real_time_video_command.h"

#include <gtest/gtest.h>

#include "protocol/command_detach.h"
#include "session_fixture.h"
#include "stream_test_support.h"

namespace {

using namespace std::chrono_literals;
using kx::test::frame_log_t;
using rtv_t = real_time_video_command_t;
using answer_waiter_t = bas::TAsynWaiter<void(PROTO_OPEN_RTV_RESP_, int)>;

constexpr PROTO_OPEN_RTV_REQ_ k_main{0, 1, 1};

class live_video : public kx::test::versioned_session {
protected:
    void TearDown() override {
        for (auto& s : streams_) close(s.stream);
        streams_.clear();
        versioned_session::TearDown();
        EXPECT_TRUE(kx::test::no_command_left()) << "a command outlived its test";
    }

    struct user_t {
        rtv_t* stream = nullptr;
        std::shared_ptr<frame_log_t> log;
    };

    // A user stream linked to the session, as the call interface makes one.
    user_t open(PROTO_OPEN_RTV_REQ_ key = k_main) {
        user_t u;
        u.log = std::make_shared<frame_log_t>();
        auto log = u.log;
        u.stream = rtv_t::create(
            key, {},
            rtv_t::frame_callback_t([log](PROTO_FRAME_DATA_* f, int s) { log->add(false, f, s); }));
        u.stream->retain();  // the test's; the creation reference goes to the session's link
        bas::post_call(proxy_, &pu_proxy_t::i_link_rtv_command, retained<rtv_t*>(u.stream), key);
        EXPECT_TRUE(u.stream->wait_linked(5000));
        streams_.push_back(u);
        return u;
    }
    // Starts and waits for this start's answer; returns its status.
    int start(const user_t& u, PROTO_OPEN_RTV_RESP_* out = nullptr) {
        answer_waiter_t w;
        u.stream->start(w.completion());
        EXPECT_EQ(w.wait(5000), 0) << "a start was not answered";
        if (out) *out = w.take_result();
        return w.code();
    }
    // Starts several streams from one job on the session's strand.
    void start_together(const std::vector<std::pair<user_t, answer_waiter_t*>>& starts) {
        std::vector<std::pair<rtv_t*, rtv_t::reply_callback_t>> jobs;
        for (const auto& [u, w] : starts) jobs.emplace_back(u.stream, w->completion());
        bas::post(proxy_->strand(), [jobs] {
            for (const auto& [stream, reply] : jobs) stream->start(reply);
        });
    }
    int stop(const user_t& u) {
        bas::TAsynWaiter<void(int)> w;
        u.stream->close_stream(bas::status_adapter(w.completion()));
        EXPECT_EQ(w.wait(5000), 0) << "a stop was not answered";
        return w.code();
    }
    void close(rtv_t*& s) {
        if (!s) return;
        net::command_detach(s);
        s->release();
        s = nullptr;
    }
    void close(user_t& u) {
        for (auto& s : streams_)
            if (s.stream == u.stream) s.stream = nullptr;
        close(u.stream);
    }

    std::vector<user_t> streams_;
};

void synthetic_frames(kx::sim::camera_config_t& c, size_t count, int fps = 0) {
    c.video.frame_bytes = 1000;
    c.video.key_piece_bytes = 0;
    c.video.push_fps = fps;
    c.video.max_frames = count;
}

TEST_P(live_video, two_user_streams_share_one_open_and_both_get_every_frame_in_order) {
    start_and_login([](kx::sim::camera_config_t& c) { synthetic_frames(c, 300); });
    user_t a = open(), b = open();
    // Both start in one job on the session's strand: their requests queue there back to back,
    // ahead of the placing of the device stream, so both see it from its first frame.
    answer_waiter_t wa, wb;
    start_together({{a, &wa}, {b, &wb}});
    ASSERT_EQ(wa.wait(5000), 0);
    ASSERT_EQ(wb.wait(5000), 0);
    EXPECT_EQ(wa.code(), 0);
    EXPECT_EQ(wb.code(), 0);
    const PROTO_OPEN_RTV_RESP_ ra = wa.take_result(), rb = wb.take_result();
    EXPECT_EQ(ra.width, 320);
    EXPECT_EQ(ra.height, 240);
    EXPECT_EQ(ra.fps, 25);
    EXPECT_EQ(ra.gop, 50);
    EXPECT_EQ(rb.width, 320);
    ASSERT_TRUE(a.log->wait_count(300));
    ASSERT_TRUE(b.log->wait_count(300));
    for (auto* log : {a.log.get(), b.log.get()}) {
        auto frames = log->frames();
        for (uint32_t i = 0; i < 300; ++i) {
            const auto& f = frames[i];
            ASSERT_TRUE(f.present);
            EXPECT_EQ(f.index(), i);
            EXPECT_EQ(f.status, 0);
            EXPECT_EQ(f.head.length, 1016u);
            EXPECT_EQ(f.head.channel, 0);
            EXPECT_EQ(f.head.info_word, 1);
            EXPECT_EQ(f.head.stream_type, 1);
            EXPECT_EQ(f.head.frame_type, i % 50 == 0 ? 1 : 0);
            // The record's head is the head in front of the payload.
            EXPECT_EQ(std::memcmp(f.bytes.data(), &f.head, 16), 0);
        }
    }
    // One open reached the device, right behind a heartbeat header of the same write.
    auto all = cam().recorder().frames();
    size_t opens = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (kx::sim::low16(all[i].header.code) != 0x101) continue;
        ++opens;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(kx::sim::low16(all[i - 1].header.code), 0xA01);
        EXPECT_EQ(all[i].body, kx::test::message_text(
                                   {{"Channel", "0"}, {"StreamType", "1"}, {"VideoType", "1"}}));
        EXPECT_EQ(all[i].header.length, all[i].body.size());
    }
    EXPECT_EQ(opens, 1u);
}

TEST_P(live_video, stopping_one_sends_nothing_and_stopping_the_last_sends_one_close) {
    start_and_login([](kx::sim::camera_config_t& c) { synthetic_frames(c, 0, 200); });
    user_t a = open(), b = open();
    ASSERT_EQ(start(a), 0);
    ASSERT_EQ(start(b), 0);
    ASSERT_TRUE(a.log->wait_count(5));
    EXPECT_EQ(stop(a), 0);  // answered at once
    const size_t a_at_stop = a.log->size();
    const size_t b_at_stop = b.log->size();
    ASSERT_TRUE(b.log->wait_count(b_at_stop + 20));  // b keeps receiving
    EXPECT_EQ(a.log->size(), a_at_stop) << "a frame reached a stopped stream";
    EXPECT_EQ(cam().recorder().count(0x103), 0u);
    EXPECT_EQ(stop(b), 0);
    ASSERT_TRUE(cam().recorder().wait_count(0x103, 1, 5s));
    // A restart of the stopped stream opens the device stream again and is answered once.
    EXPECT_EQ(start(a), 0);
    ASSERT_TRUE(cam().recorder().wait_count(0x101, 2, 5s));
    ASSERT_TRUE(a.log->wait_count(a_at_stop + 10));
    EXPECT_EQ(cam().recorder().count(0x103), 1u);
    const auto closes = cam().recorder().frames_of(0x103);
    EXPECT_EQ(closes[0].header.length, 0u);
}

TEST_P(live_video, closing_the_last_stream_and_opening_again_revives_the_device_stream) {
    start_and_login([](kx::sim::camera_config_t& c) { synthetic_frames(c, 0, 200); });
    user_t a = open();
    ASSERT_EQ(start(a), 0);
    ASSERT_TRUE(a.log->wait_count(3));
    close(a);
    user_t b = open();
    EXPECT_EQ(start(b), 0);
    ASSERT_TRUE(cam().recorder().wait_count(0x101, 2, 5s));
    ASSERT_TRUE(b.log->wait_count(10));
    const auto opens = cam().recorder().frames_of(0x101);
    EXPECT_EQ(opens[0].body, opens[1].body);
}

TEST_P(live_video, a_user_stream_linked_but_not_started_gets_no_frames) {
    start_and_login([](kx::sim::camera_config_t& c) { synthetic_frames(c, 0, 200); });
    user_t idle = open(), active = open();
    ASSERT_EQ(start(active), 0);
    ASSERT_TRUE(active.log->wait_count(20));
    EXPECT_EQ(idle.log->size(), 0u);
    // Started later, it is answered (from the shared stream's answer) and then receives.
    EXPECT_EQ(start(idle), 0);
    ASSERT_TRUE(idle.log->wait_count(5));
    EXPECT_EQ(cam().recorder().count(0x101), 1u);
}

// Each channel's frames carry its own payload byte, so a frame at the wrong viewer shows.
void channel_tagged_video(kx::sim::camera_sim_t& cam) {
    cam.on(0x101, [](kx::sim::camera_session_t& s, const kx::sim::received_frame_t& f) {
        const size_t at = f.body.find("<Channel>");
        const int channel = at == std::string::npos ? 0 : std::atoi(f.body.c_str() + at + 9);
        s.reply(f, 0, "<Message><Channel>" + std::to_string(channel) + "</Channel></Message>");
        const bool v2 = s.version() == 2;
        for (int i = 0; i < 30; ++i) {
            std::string body;
            if (v2) {
                body = kx::sim::encode_frame_info({static_cast<uint16_t>(channel), 1, 1, 0, 0});
            }
            body += std::string(64, static_cast<char>('A' + channel));
            s.send({0x102, 0, 0, v2 ? f.header.reply_id : 0}, body);
        }
    });
}

TEST_P(live_video, frames_of_two_channels_reach_only_their_own_viewers) {
    start_and_login();
    channel_tagged_video(cam());
    user_t zero = open({0, 1, 1}), one = open({1, 1, 1});
    // Both start before any answer: the camera sends each channel's frames right behind it.
    answer_waiter_t w0, w1;
    start_together({{zero, &w0}, {one, &w1}});
    ASSERT_EQ(w0.wait(5000), 0);
    ASSERT_EQ(w1.wait(5000), 0);
    ASSERT_TRUE(zero.log->wait_count(30)) << zero.log->size();
    ASSERT_TRUE(one.log->wait_count(30)) << one.log->size();
    for (const auto& [log, tag, channel] :
         {std::tuple{zero.log, 'A', 0}, std::tuple{one.log, 'B', 1}}) {
        auto frames = log->frames();
        EXPECT_EQ(frames.size(), 30u);
        for (const auto& f : frames) {
            ASSERT_EQ(f.bytes.size(), 16u + 64u);
            EXPECT_EQ(f.bytes[16], tag);
            EXPECT_EQ(f.head.channel, channel);
        }
    }
    EXPECT_EQ(cam().recorder().count(0x101), 2u);
    // Version 1 matches frames by code alone, so each channel's stream gets a connection of
    // its own; version 2 tells them apart by reply id on one connection.
    EXPECT_EQ(cam().recorder().opened(), GetParam() == 1 ? 2u : 1u);
}

TEST_P(live_video, every_start_is_answered_exactly_once) {
    start_and_login([](kx::sim::camera_config_t& c) { synthetic_frames(c, 0, 100); });
    user_t a = open(), b = open();
    struct tally_t {
        std::atomic<int> calls{0};
    };
    auto ta = std::make_shared<tally_t>(), tb = std::make_shared<tally_t>();
    auto counting = [](std::shared_ptr<tally_t> t) {
        return rtv_t::reply_callback_t([t](PROTO_OPEN_RTV_RESP_, int) { ++t->calls; });
    };
    a.stream->start(counting(ta));
    ASSERT_TRUE(a.log->wait_count(3));
    b.stream->start(counting(tb));  // joins the running stream: answered from its answer
    ASSERT_TRUE(b.log->wait_count(3));
    // The device repeats its answer: nobody is answered twice.
    const auto open_sent = cam().recorder().frames_of(0x101).at(0);
    cam().send({0x80000101, 0, 0, open_sent.header.reply_id},
               "<Message><Channel>0</Channel></Message>");
    ASSERT_TRUE(b.log->wait_count(b.log->size() + 5));
    EXPECT_EQ(ta->calls, 1);
    EXPECT_EQ(tb->calls, 1);
    // A stop and a restart: one more answer for the one more start.
    EXPECT_EQ(stop(a), 0);
    a.stream->start(counting(ta));
    ASSERT_TRUE(a.log->wait_count(a.log->size() + 5));
    EXPECT_EQ(ta->calls, 2);
    EXPECT_EQ(tb->calls, 1);
}

TEST_P(live_video, two_keys_differing_in_video_type_open_two_device_streams) {
    start_and_login([](kx::sim::camera_config_t& c) { synthetic_frames(c, 0, 100); });
    user_t a = open({0, 1, 1}), b = open({0, 1, 2});
    ASSERT_EQ(start(a), 0);
    ASSERT_EQ(start(b), 0);
    EXPECT_EQ(cam().recorder().count(0x101), 2u);
    ASSERT_TRUE(a.log->wait_count(3));
    ASSERT_TRUE(b.log->wait_count(3));
}

TEST_P(live_video, a_refused_open_answers_with_the_device_status_and_a_restart_opens_again) {
    start_and_login([](kx::sim::camera_config_t& c) {
        synthetic_frames(c, 0, 100);
        c.answers[0x101].status = 5;
    });
    user_t a = open();
    PROTO_OPEN_RTV_RESP_ r{};
    r.width = 7;
    EXPECT_EQ(start(a, &r), 5);
    EXPECT_EQ(r.width, 0);
    cam().update([](kx::sim::camera_config_t& c) { c.answers.erase(0x101); });
    EXPECT_EQ(start(a), 0);
    EXPECT_EQ(cam().recorder().count(0x101), 2u);
    ASSERT_TRUE(a.log->wait_count(3));
}

TEST_P(live_video, an_answer_without_a_body_answers_with_an_empty_record) {
    start_and_login([](kx::sim::camera_config_t& c) { c.answers[0x101].body = ""; });
    user_t a = open();
    PROTO_OPEN_RTV_RESP_ r{};
    r.fps = 9;
    EXPECT_EQ(start(a, &r), 0);
    EXPECT_EQ(r.fps, 0);
}

TEST_P(live_video, the_stream_request_sends_channel_and_stream_type) {
    start_and_login([](kx::sim::camera_config_t& c) { synthetic_frames(c, 0, 100); });
    user_t a = open({0, 1, 1});
    ASSERT_EQ(start(a), 0);
    bas::TAsynWaiter<void(int)> w;
    a.stream->send_stream_request(bas::status_adapter(w.completion()));
    ASSERT_EQ(w.wait(5000), 0);
    EXPECT_EQ(w.code(), 0);
    ASSERT_TRUE(cam().recorder().wait_count(0x104, 1, 5s));
    const auto req = cam().recorder().frames_of(0x104)[0];
    EXPECT_EQ(req.body, kx::test::message_text({{"Channel", "0"}, {"StreamType", "1"}}));
    EXPECT_EQ(req.header.length, req.body.size());
    if (GetParam() == 2) {
        EXPECT_EQ(req.header.reply_id, cam().recorder().frames_of(0x101)[0].header.reply_id);
    }
}

TEST_P(live_video, a_lost_connection_reaches_a_waiting_start_and_running_streams) {
    start_and_login([](kx::sim::camera_config_t& c) { synthetic_frames(c, 0, 100); });
    user_t running = open({0, 1, 1});
    ASSERT_EQ(start(running), 0);
    ASSERT_TRUE(running.log->wait_count(3));
    // A second key whose open the camera leaves unanswered.
    cam().update([](kx::sim::camera_config_t& c) { c.answers[0x101].silent = true; });
    user_t waiting = open({0, 2, 1});
    answer_waiter_t w;
    waiting.stream->start(w.completion());
    ASSERT_TRUE(cam().recorder().wait_count(0x101, 2, 5s));
    EXPECT_EQ(w.wait(100), 1) << "answered although the camera kept silent";
    cam().close_connection(-1);
    if (GetParam() == 1) cam().close_connection(-1);  // version 1: one connection per stream
    ASSERT_EQ(w.wait(5000), 0);
    EXPECT_GE(static_cast<unsigned>(w.code()), 0x40900100u);
    ASSERT_TRUE(running.log->wait_notice());
    for (const auto& f : running.log->frames())
        if (!f.present) {
            EXPECT_GE(static_cast<unsigned>(f.status), 0x40900100u);
        }
}

TEST_P(live_video, a_camera_closing_in_mid_stream_ends_the_viewers_frames_with_a_notice) {
    start_and_login([](kx::sim::camera_config_t& c) {
        synthetic_frames(c, 0, 200);
        c.video.close_after = 30;  // the camera drops the connection after 30 frames
    });
    user_t a = open(), b = open();
    ASSERT_EQ(start(a), 0);
    ASSERT_EQ(start(b), 0);
    for (auto* log : {a.log.get(), b.log.get()}) {
        ASSERT_TRUE(log->wait_notice());
        const auto frames = log->frames();
        size_t i = 0;
        while (frames[i].present) ++i;
        EXPECT_GE(static_cast<unsigned>(frames[i].status), 0x40900100u);
        EXPECT_LE(i, 30u);
    }
}

TEST_P(live_video, closing_the_session_answers_a_waiting_start) {
    start_and_login([](kx::sim::camera_config_t& c) { c.answers[0x101].silent = true; });
    user_t a = open();
    answer_waiter_t w;
    a.stream->start(w.completion());
    ASSERT_TRUE(cam().recorder().wait_count(0x101, 1, 5s));
    logout();
    ASSERT_EQ(w.wait(5000), 0);
    EXPECT_EQ(w.code(), kx_err_session_closed);
}

INSTANTIATE_TEST_SUITE_P(v, live_video, kx::test::both_versions, kx::test::version_name);

// Version 2 only: a frame whose body is shorter than its own frame information is dropped.
class live_video_v2 : public live_video {};

TEST_P(live_video_v2, a_frame_shorter_than_its_frame_information_reaches_nobody) {
    start_and_login([](kx::sim::camera_config_t& c) { synthetic_frames(c, 0, 100); });
    user_t a = open();
    ASSERT_EQ(start(a), 0);
    ASSERT_TRUE(a.log->wait_count(3));
    ASSERT_TRUE(cam().inject(kx::sim::fault_t::short_v2_frame));
    const size_t at = a.log->size();
    ASSERT_TRUE(a.log->wait_count(at + 10));
    for (const auto& f : a.log->frames()) {
        EXPECT_TRUE(f.present);
        EXPECT_EQ(f.head.length, 1016u);
    }
}

INSTANTIATE_TEST_SUITE_P(v, live_video_v2, ::testing::Values(2), kx::test::version_name);

}  // namespace
