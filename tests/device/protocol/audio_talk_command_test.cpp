// Live audio and talk-back against the camera simulator, in both protocol versions.
#include <gtest/gtest.h>

#include "protocol/command_detach.h"
#include "protocol/commands/device_info_command.h"
#include "protocol/commands/real_time_audio_command.h"
#include "protocol/commands/talk_command.h"
#include "session_fixture.h"
#include "stream_test_support.h"

namespace {

using namespace std::chrono_literals;
using kx::test::frame_log_t;
using rta_t = real_time_audio_command_t;
using audio_waiter_t = bas::TAsynWaiter<void(PROTO_OPEN_RTA_RESP_, int)>;

// Each opened stream is kept in users_ with its frame log, so a test that stops at a failed ASSERT
// still has its streams ended by TearDown.
class live_audio : public kx::test::versioned_session {
protected:
    // The streams are ended while the session still stands, and the check for leftover commands
    // comes last, because a reference still held here would keep a command alive. end() only nulls
    // pointers inside users_ and leaves its size alone, so the loop over it stays valid.
    void TearDown() override {
        for (auto& u : users_) end(u);
        users_.clear();
        versioned_session::TearDown();
        EXPECT_TRUE(kx::test::no_command_left()) << "a command outlived its test";
    }

    // Copied by value into users_, so the test's variable and the stored entry hold the same raw
    // pointer but stand for a single reference. end() has to clear both copies, or TearDown would
    // release the stream a second time.
    struct user_t {
        rta_t* stream = nullptr;
        std::shared_ptr<frame_log_t> log;
    };

    // Links a user stream of channel and waits for its open result (the status is returned).
    int open(uint32_t channel, user_t& u, PROTO_OPEN_RTA_RESP_* out = nullptr) {
        // The frame callback holds its own shared pointer to the log, so a frame that arrives late
        // still has a log to write to after the user_t is gone.
        u.log = std::make_shared<frame_log_t>();
        auto log = u.log;
        audio_waiter_t w;
        PROTO_OPEN_RTA_REQ_ req{channel};
        u.stream = rta_t::create(
            &req, w.completion(),
            rta_t::frame_callback_t([log](PROTO_FRAME_DATA_* f, int s) { log->add(false, f, s); }));
        // This reference belongs to the test and is given back by the one release in end(). It
        // keeps the pointer usable for close(), start() and the detach whatever the session does
        // with its own.
        u.stream->retain();
        bas::post_call(proxy_, &pu_proxy_t::i_link_rta_command, retained<rta_t*>(u.stream), req);
        // Stored before the wait, so that TearDown also ends a stream whose open was never
        // answered.
        users_.push_back(u);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns int.
        EXPECT_EQ(w.wait(5000), 0) << "an audio open was not answered";
        if (out) *out = w.take_result();
        return w.code();
    }
    // Stops the stream but keeps the test's reference, so the same object can be started again
    // afterwards. end() is still needed to detach it.
    int close(user_t& u) {
        bas::TAsynWaiter<void(int)> w;
        u.stream->close_stream(bas::status_adapter(w.completion()));
        EXPECT_EQ(w.wait(5000), 0);
        return w.code();
    }
    void end(user_t& u) {
        // The pointer is copied first because u may itself be an element of users_, as it is when
        // TearDown calls, and the loop below then nulls u.stream. A second call for the same user
        // finds null and returns.
        rta_t* s = u.stream;
        if (!s) return;
        for (auto& x : users_)
            if (x.stream == s) x.stream = nullptr;
        u.stream = nullptr;
        // Detached while the test's reference still holds the stream; after the release s must not
        // be touched.
        net::command_detach(s);
        s->release();
    }

    std::vector<user_t> users_;
};

TEST_P(live_audio, two_users_of_a_channel_share_one_open_and_the_last_close_sends_one_close) {
    start_and_login([](kx::sim::camera_config_t& c) { c.audio.push_fps = 200; });
    user_t a, b;
    PROTO_OPEN_RTA_RESP_ ra{};
    ASSERT_EQ(open(0, a, &ra), 0);
    EXPECT_EQ(ra.audio_type, 5);
    EXPECT_EQ(ra.sample_rate, 8000);
    EXPECT_EQ(ra.audio_channels, 1);
    ASSERT_TRUE(a.log->wait_count(3));
    // The second joins a stream that has its answer: it gets it at once, nothing is sent. No
    // frame a had before b asked can reach b, so b's first frame is at or after a_before in a's.
    const size_t a_before = a.log->size();
    PROTO_OPEN_RTA_RESP_ rb{};
    ASSERT_EQ(open(0, b, &rb), 0);
    EXPECT_EQ(rb.audio_type, 5);
    const size_t b_from = 0;
    ASSERT_TRUE(b.log->wait_count(20));
    EXPECT_EQ(cam().recorder().count(0x201), 1u);
    EXPECT_EQ(cam().recorder().frames_of(0x201)[0].body,
              kx::test::message_text({{"Channel", "0"}}));
    // 160 data bytes arrive as 176 with frame type 5; b sees a's frames from where it joined.
    auto fa = a.log->frames(), fb = b.log->frames();
    // The length counts 16 bytes ahead of the audio data: 160 + 16 = 176.
    for (const auto& f : fb) {
        EXPECT_EQ(f.head.length, 176u);
        EXPECT_EQ(f.head.frame_type, 5);
        EXPECT_EQ(f.head.info_word, 4);
        EXPECT_EQ(f.head.channel, 0);
    }
    // Looks for the place in a's log where b joined. If a had 5 frames before b asked and b's
    // first frame equals fa[7], k ends at 7 and fb[1] is then compared with fa[8].
    size_t k = a_before;
    while (k < fa.size() && fa[k].bytes != fb[b_from].bytes) ++k;
    ASSERT_LT(k, fa.size()) << "b's first frame is not one of a's";
    // The two logs were copied one after the other while frames kept coming, so their ends need
    // not match. Only the stretch that both copies cover is compared.
    for (size_t i = 0; k + i < fa.size() && i < fb.size(); ++i)
        EXPECT_EQ(fa[k + i].bytes, fb[i].bytes);

    EXPECT_EQ(close(a), 0);
    // Ten more frames for b after a has left show that the device stream still runs, and they give
    // a wrongly sent 0x203 time to be recorded before the count is checked.
    const size_t b_at = b.log->size();
    ASSERT_TRUE(b.log->wait_count(b_at + 10));
    EXPECT_EQ(cam().recorder().count(0x203), 0u);
    EXPECT_EQ(close(b), 0);
    ASSERT_TRUE(cam().recorder().wait_count(0x203, 1, 5s));
    // Both former users are detached before c opens, so the second 0x201 can be put down to c
    // alone.
    end(a);
    end(b);
    // The next open of the channel sends 0x201 again.
    user_t c;
    ASSERT_EQ(open(0, c), 0);
    ASSERT_TRUE(cam().recorder().wait_count(0x201, 2, 5s));
    ASSERT_TRUE(c.log->wait_count(3));
    // Still the one close from b: opening the channel again adds no 0x203.
    EXPECT_EQ(cam().recorder().count(0x203), 1u);
}

TEST_P(live_audio, frames_of_other_sizes_have_frame_type_6) {
    start_and_login([](kx::sim::camera_config_t& c) { c.audio.frame_bytes = 200; });
    user_t a;
    ASSERT_EQ(open(0, a), 0);
    ASSERT_TRUE(a.log->wait_count(3));
    for (const auto& f : a.log->frames()) {
        // 200 data bytes plus the same 16 give 216. Only the 160-byte frames of the test above
        // carry type 5.
        EXPECT_EQ(f.head.length, 216u);
        EXPECT_EQ(f.head.frame_type, 6);
    }
}

TEST_P(live_audio, a_refused_open_reports_the_status_and_the_next_link_opens_again) {
    start_and_login([](kx::sim::camera_config_t& c) { c.answers[0x201].status = 5; });
    user_t a;
    EXPECT_EQ(open(0, a), 5);
    // The status of this close is left unchecked, as the test is about the open; close() still
    // expects that some answer comes.
    close(a);
    end(a);
    cam().update([](kx::sim::camera_config_t& c) { c.answers.erase(0x201); });
    user_t b;
    EXPECT_EQ(open(0, b), 0);
    // One request from the refused open and one from the new link, so the refusal was not kept and
    // handed to the next user.
    EXPECT_EQ(cam().recorder().count(0x201), 2u);
    ASSERT_TRUE(b.log->wait_count(3));
}

TEST_P(live_audio, a_restart_after_a_stop_opens_the_device_stream_again) {
    start_and_login([](kx::sim::camera_config_t& c) { c.audio.push_fps = 200; });
    user_t a;
    ASSERT_EQ(open(0, a), 0);
    EXPECT_EQ(close(a), 0);
    ASSERT_TRUE(cam().recorder().wait_count(0x203, 1, 5s));
    // Frames from before the stop are already in the log, which the restarted stream goes on
    // filling. Counting from here makes the wait below depend on frames logged after the stop.
    const size_t at = a.log->size();
    a.stream->start();
    ASSERT_TRUE(cam().recorder().wait_count(0x201, 2, 5s));
    ASSERT_TRUE(a.log->wait_count(at + 5));
}

TEST_P(live_audio, a_lost_connection_reaches_running_streams) {
    start_and_login();
    user_t a;
    ASSERT_EQ(open(0, a), 0);
    // Frames have to be flowing first, so that the loss meets a running stream and not an open
    // still waiting for its answer.
    ASSERT_TRUE(a.log->wait_count(2));
    cam().close_connection(-1);
    ASSERT_TRUE(a.log->wait_notice());
}

INSTANTIATE_TEST_SUITE_P(v, live_audio, kx::test::both_versions, kx::test::version_name);

// --- talk ---------------------------------------------------------------------------------

class talk : public kx::test::versioned_session {
protected:
    // talk_ is still null if a test stopped before its open. Otherwise the detach comes first,
    // while the test's reference keeps the command alive.
    void TearDown() override {
        if (talk_) {
            net::command_detach(talk_);
            talk_->release();
        }
        versioned_session::TearDown();
        EXPECT_TRUE(kx::test::no_command_left()) << "a command outlived its test";
    }
    // Call it once per test: it overwrites talk_, and the reference to an earlier talk would be
    // lost. The fields are channel, type, sample rate and number of audio channels, so {1, 2,
    // 8000, 1} is sent as Channel 1, Type 2, Sample 8000, AudioChannel 1.
    int open(PROTO_OPEN_TALK_REQ_ req = {0, 2, 8000, 1}) {
        bas::TAsynWaiter<void(int)> w;
        talk_ = talk_command_t::create(&req, w.completion());
        add(talk_);
        EXPECT_EQ(w.wait(5000), 0) << "the talk open was not answered";
        return w.code();
    }
    // Needs a talk_ that has been created. Once the talk has ended the completion still runs, with
    // 0x40900104, so the wait does not time out.
    int close() {
        bas::TAsynWaiter<void(int)> w;
        talk_->close(w.completion());
        EXPECT_EQ(w.wait(5000), 0);
        return w.code();
    }
    // Owns the reference that create() returned; TearDown releases it.
    talk_command_t* talk_ = nullptr;
};

TEST_P(talk, opens_sends_frames_in_the_sessions_form_and_closes) {
    start_and_login();
    ASSERT_EQ(open({1, 2, 8000, 1}), 0);
    const auto req = cam().recorder().frames_of(0x301).at(0);
    EXPECT_EQ(req.body, std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n"
                                    "    <Channel>1</Channel>\n"
                                    "    <Audio Type=\"2\" Sample=\"8000\" AudioChannel=\"1\" />\n"
                                    "</Message>\n") +
                            '\0');
    std::string pcm(320, '\0');
    // The byte value changes at each step (0, 7, 14, up to 252, then 3), so shifted or missing
    // samples would show in the comparison.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i * 7);
    PROTO_FRAME_DATA_ frame{};
    frame.channel = 1;
    frame.info_word = 4;
    frame.frame_type = 5;
    frame.timestamp = 1234;
    frame.length = 320;
    // The frame only points into pcm, so pcm must stay alive and unchanged while the frame is in
    // use.
    frame.data = pcm.data();
    EXPECT_TRUE(talk_->send_frame(&frame));
    ASSERT_TRUE(cam().recorder().wait_count(0x302, 1, 5s));
    const auto sent = cam().recorder().frames_of(0x302).at(0);
    // In version 2 the first 16 bytes of the frame structure go ahead of the samples, 16 + 320 =
    // 336, under the reply id of the open. The other version sends the bare samples.
    if (GetParam() == 2) {
        ASSERT_EQ(sent.body.size(), 336u);
        EXPECT_EQ(std::memcmp(sent.body.data(), &frame, 16), 0);
        EXPECT_EQ(sent.body.substr(16), pcm);
        EXPECT_EQ(sent.header.reply_id, req.header.reply_id);
    } else {
        EXPECT_EQ(sent.body, pcm);
    }
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(cam().recorder().count(0x303), 1u);
    EXPECT_EQ(cam().recorder().frames_of(0x303)[0].header.length, 0u);
    // Ended: frames are dropped, a second close reports that nothing is open.
    EXPECT_FALSE(talk_->send_frame(&frame));
    EXPECT_EQ(close(), 0x40900104);
}

TEST_P(talk, frames_without_data_are_not_sent) {
    start_and_login();
    ASSERT_EQ(open(), 0);
    char byte = 1;
    PROTO_FRAME_DATA_ empty{};
    // Three separate refusals: no data pointer, then a pointer with length 0, then no frame at
    // all.
    EXPECT_FALSE(talk_->send_frame(&empty));
    empty.data = &byte;
    EXPECT_FALSE(talk_->send_frame(&empty));  // length 0
    EXPECT_FALSE(talk_->send_frame(nullptr));
}

TEST_P(talk, a_refused_open_reports_the_status_and_ends_the_talk) {
    start_and_login([](kx::sim::camera_config_t& c) { c.answers[0x301].status = 0x40900105; });
    EXPECT_EQ(open(), 0x40900105);
    EXPECT_FALSE(talk_->alive());
    EXPECT_EQ(close(), 0x40900104);
}

// A talk the device has not answered yet is still linked: its close goes to the device.
TEST_P(talk, a_close_before_the_open_answer_sends_0x303) {
    // The camera records the request but gives no answer, so the test waits on the recorder and
    // not on the opened waiter.
    start_and_login([](kx::sim::camera_config_t& c) { c.answers[0x301].silent = true; });
    PROTO_OPEN_TALK_REQ_ req{0, 2, 8000, 1};
    bas::TAsynWaiter<void(int)> opened;
    talk_ = talk_command_t::create(&req, opened.completion());
    add(talk_);
    ASSERT_TRUE(cam().recorder().wait_count(0x301, 1, 5s));
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(cam().recorder().count(0x303), 1u);
}

// The caller gave up on the open (its answer limit passed) just before or just after the device
// accepted it, while the talk still stands: the device's speaker is given back with one close.
class talk_given_up : public talk {
protected:
    // A device-information request and its answer: the camera has handled what came before.
    void round_trip() {
        bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(run(get_device_info_command_t::create(w.completion()), w), 0);
    }
};

TEST_P(talk_given_up, before_the_acceptance_the_close_follows_it) {
    // A held answer is kept back until release_held(), which lets the test place the abandon
    // between the request and its acceptance.
    start_and_login([](kx::sim::camera_config_t& c) { c.answers[0x301].held = true; });
    PROTO_OPEN_TALK_REQ_ req{0, 2, 8000, 1};
    bas::TAsynWaiter<void(int)> opened;
    talk_ = talk_command_t::create(&req, opened.completion());
    add(talk_);
    ASSERT_TRUE(cam().recorder().wait_count(0x301, 1, 5s));
    talk_->abandon_open();
    // Without this round trip the count of 0 could merely mean that a close was still on its way.
    round_trip();
    EXPECT_EQ(cam().recorder().count(0x303), 0u) << "a close for an open not accepted";
    ASSERT_EQ(cam().release_held(0x301), 1u);
    ASSERT_TRUE(cam().recorder().wait_count(0x303, 1, 5s));
    round_trip();
    EXPECT_EQ(cam().recorder().count(0x303), 1u);
    // The close carries the reply id of the talk itself, even though it was sent after the caller
    // had given up.
    EXPECT_EQ(cam().recorder().frames_of(0x303)[0].header.reply_id, talk_->header_.reply_id);
}

TEST_P(talk_given_up, after_the_acceptance_the_close_goes_at_once) {
    start_and_login();
    ASSERT_EQ(open(), 0);
    talk_->abandon_open();
    ASSERT_TRUE(cam().recorder().wait_count(0x303, 1, 5s));
    talk_->abandon_open();  // given up twice: still one close
    // Gives a second, unwanted close time to reach the recorder before the count is taken.
    round_trip();
    EXPECT_EQ(cam().recorder().count(0x303), 1u);
}

TEST_P(talk_given_up, a_refusal_gets_no_close) {
    start_and_login([](kx::sim::camera_config_t& c) { c.answers[0x301].status = 0x40900105; });
    EXPECT_EQ(open(), 0x40900105);
    talk_->abandon_open();
    round_trip();
    EXPECT_EQ(cam().recorder().count(0x303), 0u);
}

INSTANTIATE_TEST_SUITE_P(v, talk, kx::test::both_versions, kx::test::version_name);
// A derived fixture is a suite of its own to gtest and needs its own instantiation; the tests of
// talk are not run again under it.
INSTANTIATE_TEST_SUITE_P(v, talk_given_up, kx::test::both_versions, kx::test::version_name);

}  // namespace
