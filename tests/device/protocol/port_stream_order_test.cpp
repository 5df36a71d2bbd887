// A stream's command port decides by the order on the wire what belongs to a stream. Until the
// device has answered a stream's open, nothing of its code is its own but that answer (and a
// stop's answer): on a version 1 connection the frames and the end that come before it are the
// stream's it replaces. A stop the device answers before an open it then accepts has stopped
// nothing, so that acceptance is stopped again; one served after the open needs nothing more. A
// device that streams for an open whose command has ended without a proper answer is stopped.
// Live video, live audio, talk and remote playback, in both protocol versions; the camera holds
// its answers until the test lets them go.
#include "port_test_support.h"
#include "protocol/command_detach.h"
#include "test_support/timing_scope.h"

namespace port_test {
namespace {

const std::string k_channel_body = "<Message><Channel>0</Channel></Message>";

struct stream_case {
    const char* name;
    uint16_t open;
    uint16_t data;  // a frame the device pushes inside the stream (0: none)
    uint16_t stop;
};

const stream_case k_streams[] = {
    {"live_video", 0x101, 0x102, 0x103},
    {"live_audio", 0x201, 0x202, 0x203},
    {"talk", 0x301, 0, 0x303},
    {"playback_frame", 0x702, 0x703, 0x705},
    {"playback_end", 0x702, 0x704, 0x705},
};

template <class P>
class port_stream_order_test : public port_fixture<P> {
protected:
    // A fresh camera and port for the next case, and a fresh log.
    void start_case(const kx::sim::camera_config_t& cfg) {
        this->finish();
        answers_ = std::make_shared<log_t<frame_seen_t>>();
        this->start(cfg);
    }

    // The stream command, added and sent; the camera has received its open.
    retained<net_port_command_t*> open(uint16_t code) {
        auto c = make_command(code, k_channel_body, answers_);
        this->add_and_send(c);
        EXPECT_TRUE(this->cam_->recorder().wait_count(code, 1, k_wait));
        return c;
    }

    void end(const retained<net_port_command_t*>& c) {
        net::command_detach(c.get());
        run_on(this->strand_, [] {});  // the port has run the close request
    }

    bool streams_unanswered(const retained<net_port_command_t*>& c) {
        bool streams = false;
        run_on(this->strand_, [&] { streams = c->device_streams_unanswered(); });
        return streams;
    }

    size_t ended_opens() {
        size_t n = 0;
        run_on(this->strand_, [&] { n = this->port_->ended_open_count(); });
        return n;
    }

    std::vector<uint32_t> answer_codes() {
        std::vector<uint32_t> codes;
        for (const auto& a : answers_->items()) codes.push_back(a.header.code);
        return codes;
    }

    std::shared_ptr<log_t<frame_seen_t>> answers_ = std::make_shared<log_t<frame_seen_t>>();
    kx_test::timing_scope timing_;
};
TYPED_TEST_SUITE(port_stream_order_test, versions_t);

// Until the open's answer, the stream takes a stop's answer and nothing else of its code; the
// frames and the end before it are noted as the device streaming. From the answer on, it takes
// its frames.
TYPED_TEST(port_stream_order_test, BeforeItsAnswerNothingButAStopsAnswerIsTheStreamsOwn) {
    for (const stream_case& c : k_streams) {
        if (c.data == 0) continue;  // the device pushes nothing inside this stream
        SCOPED_TRACE(c.name);
        auto cfg = this->camera_config();
        cfg.answers[c.open].held = true;
        cfg.answers[c.open].start_stream = false;  // the test sends the frames itself
        this->start_case(cfg);
        auto stream = this->open(c.open);
        const uint32_t id = stream->header_.reply_id;
        // What the stream being replaced still sends (a version 2 device, which names the
        // stream in every frame, would send these only for an open it has not answered).
        ASSERT_TRUE(this->cam_->send({c.data, 0, 0, id}, "old frame 1"));
        ASSERT_TRUE(this->cam_->send({c.data, 0, 0, id}, "old frame 2"));
        ASSERT_TRUE(this->cam_->send({net::k_reply_bit | c.stop, 0, 0, id}, ""));
        ASSERT_EQ(this->cam_->release_held(c.open), 1u);
        ASSERT_TRUE(this->cam_->send({c.data, 0, 0, id}, "own frame"));
        this->round_trip();

        const std::vector<uint32_t> expected = {net::k_reply_bit | c.stop,
                                                net::k_reply_bit | c.open, c.data};
        EXPECT_EQ(this->answer_codes(), expected);
        const auto seen = this->answers_->items();
        if (seen.size() == 3) {
            EXPECT_EQ(seen[2].body, "own frame");
        }
        EXPECT_TRUE(this->streams_unanswered(stream)) << "the frames before the answer went unseen";
        EXPECT_TRUE(this->errors_->items().empty());
        this->end(stream);
    }
}

// A stop sent before the open's answer: a device that serves it first (its answer comes before
// the open's) had nothing to stop, and its acceptance is stopped once more; one that serves the
// open first ends the stream with that stop, and nothing more goes. Whether the command has
// ended by then or not.
TYPED_TEST(port_stream_order_test, AStopServedBeforeTheOpenIsSentAgainAfterItsAcceptance) {
    for (const stream_case& c : k_streams) {
        for (const bool stop_served_first : {true, false}) {
            for (const bool closed : {true, false}) {
                SCOPED_TRACE(std::string(c.name) +
                             (stop_served_first ? ", stop served first" : ", open served first") +
                             (closed ? ", closed" : ", still listed"));
                auto cfg = this->camera_config();
                cfg.answers[c.open].held = true;
                // Served in order, the stop waits behind the open.
                cfg.answers[c.open].blocks_later = !stop_served_first;
                this->start_case(cfg);
                auto stream = this->open(c.open);
                stream->request({c.stop, 0, 0, stream->header_.reply_id}, nullptr);
                ASSERT_TRUE(this->cam_->recorder().wait_count(c.stop, 1, k_wait));
                if (stop_served_first) this->round_trip();  // the stop's answer is in
                if (closed) this->end(stream);
                this->cam_->update([&](kx::sim::camera_config_t& s) { s.answers.erase(c.open); });
                ASSERT_EQ(this->cam_->release_held(c.open), 1u);
                if (stop_served_first) {
                    ASSERT_TRUE(this->cam_->recorder().wait_count(c.stop, 2, k_wait))
                        << "the acceptance after the served stop was never stopped";
                }
                this->round_trip();
                EXPECT_EQ(this->cam_->recorder().count(c.stop), stop_served_first ? 2u : 1u);
                for (const auto& stop : this->cam_->recorder().frames_of(c.stop))
                    EXPECT_EQ(stop.header.reply_id, stream->header_.reply_id);
                if (c.data != 0) {
                    EXPECT_EQ(this->cam_->stream_stats(c.open).running, 0u)
                        << "the device still streams";
                }
                EXPECT_EQ(this->ended_opens(), 0u);
                if (!closed) this->end(stream);
            }
        }
    }
}

// The device answers an open under another request's code (so not as its answer) and streams:
// the command ends without an answer, and the stream it left is stopped once, whether its frames
// came before the command ended or after.
TYPED_TEST(port_stream_order_test, AStreamWhoseOpenEndedWithoutItsAnswerIsStoppedOnce) {
    for (const stream_case& c : k_streams) {
        if (c.data == 0 || c.data == 0x704) continue;  // no stream of frames to see
        for (const bool ended_first : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (ended_first ? ", ended first" : ", frames first"));
            auto cfg = this->camera_config();
            cfg.answers[c.open].answer_code = 0x701;
            cfg.answers[c.open].held = ended_first;
            this->start_case(cfg);
            auto stream = this->open(c.open);
            if (!ended_first) {
                ASSERT_TRUE(wait_until([&] { return this->streams_unanswered(stream); }, k_wait));
            }
            this->end(stream);
            if (ended_first) {
                ASSERT_EQ(this->cam_->release_held(c.open), 1u);
            }
            ASSERT_TRUE(this->cam_->recorder().wait_count(c.stop, 1, k_wait))
                << "never stopped; the camera pushed " << this->cam_->stream_stats(c.open).pushed;
            EXPECT_TRUE(
                wait_until([&] { return this->cam_->stream_stats(c.open).running == 0; }, k_wait));
            this->round_trip();
            EXPECT_EQ(this->cam_->recorder().count(c.stop), 1u);
            EXPECT_TRUE(this->answers_->items().empty()) << "the ended command heard of it";
        }
    }
}

}  // namespace
}  // namespace port_test
