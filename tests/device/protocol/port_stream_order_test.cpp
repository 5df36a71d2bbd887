// A stream's command port decides by the order on the wire what belongs to a stream. Until the
// device has answered a stream's open, nothing of its code is its own but that answer (and a
// stop's answer): on a version 1 connection the frames and the end that come before it are the
// stream's it replaces. A version 2 frame names its stream: the frames of the open's own reply id
// that come before its answer are kept for it and handed on after an acceptance (dropped after a
// refusal, and beyond their bound). A stop the device answers before an open it then accepts has
// stopped nothing, so that acceptance is stopped again; one served after the open needs nothing
// more. A device that streams for an open whose command has ended without a proper answer is
// stopped. Live video, live audio, talk and remote playback, in both protocol versions; the camera
// holds its answers until the test lets them go.
#include <atomic>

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

// Until the open's answer, the stream takes nothing of its code but that answer and the answer
// of a stop it sent (FramesKeptForAStreamStoppedBeforeItsAnswerAreLetGo); the frames and the end
// before it are noted as the device streaming. From the answer on, it takes its frames; in
// version 2 first those that came before the answer, in order.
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
        ASSERT_EQ(this->cam_->release_held(c.open), 1u);
        ASSERT_TRUE(this->cam_->send({c.data, 0, 0, id}, "own frame"));
        this->round_trip();

        std::vector<uint32_t> expected = {net::k_reply_bit | c.open};
        std::vector<std::string> frames = {"own frame"};
        if (TypeParam::version == 2) frames = {"old frame 1", "old frame 2", "own frame"};
        for (size_t i = 0; i < frames.size(); ++i) expected.push_back(c.data);
        EXPECT_EQ(this->answer_codes(), expected);
        const auto seen = this->answers_->items();
        if (seen.size() == expected.size()) {
            for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(seen[1 + i].body, frames[i]);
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

// A stream of a code opened while the old stream's stop is unanswered (the device serves it
// late, answering what comes after it meanwhile): a version 1 connection, which tells streams
// apart by code alone, holds the new open until that stop's answer (the frames the old stream
// still sends meanwhile are nobody's and no sign that the new one streams); a version 2 one sends
// it at once. The stop's answer goes to no other stream.
TYPED_TEST(port_stream_order_test, AnOpenWaitsUntilTheOldStopOfItsCodeIsAnswered) {
    for (const stream_case& c : k_streams) {
        if (c.data == 0x704) continue;  // the codes of playback_frame again
        SCOPED_TRACE(c.name);
        auto cfg = this->camera_config();
        cfg.answers[c.stop].held = true;
        cfg.playback.frames = 1000000;  // plays on for the whole case
        cfg.playback.push_fps = 100;
        this->start_case(cfg);
        auto old = this->open(c.open);
        ASSERT_TRUE(this->answers_->wait_for(1));
        old->request({c.stop, 0, 0, old->header_.reply_id}, nullptr);
        ASSERT_TRUE(this->cam_->recorder().wait_count(c.stop, 1, k_wait));
        this->end(old);

        auto fresh_log = std::make_shared<log_t<frame_seen_t>>();
        auto fresh = make_command(c.open, k_channel_body, fresh_log);
        this->add_and_send(fresh);
        this->round_trip();
        if (c.data != 0) {
            // The old stream still pushes.
            const size_t pushed = this->cam_->stream_stats(c.open).pushed;
            ASSERT_TRUE(wait_until(
                [&] { return this->cam_->stream_stats(c.open).pushed >= pushed + 3; }, k_wait));
            this->round_trip();
        }
        EXPECT_EQ(this->cam_->recorder().count(c.open), TypeParam::version == 1 ? 1u : 2u);
        EXPECT_FALSE(this->streams_unanswered(fresh)) << "the old stream's frames taken for its";

        this->cam_->update([&](kx::sim::camera_config_t& s) { s.answers.erase(c.stop); });
        ASSERT_EQ(this->cam_->release_held(c.stop), 1u);
        ASSERT_TRUE(this->cam_->recorder().wait_count(c.open, 2, k_wait));
        ASSERT_TRUE(fresh_log->wait_for(1));
        this->round_trip();
        const auto seen = fresh_log->items();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front().header.code, net::k_reply_bit | c.open);
        for (const auto& f : seen) EXPECT_NE(f.header.code, net::k_reply_bit | c.stop);
        if (c.data != 0) {
            EXPECT_EQ(this->cam_->stream_stats(c.open).running, 1u) << "the new stream stopped";
        }
        this->end(fresh);
    }
}

// The device answers a stop that was never sent, or one stop twice: such an answer answers
// nothing and reaches no stream (a talk that took it would end; a stream that took it with a
// failing status would end its frames). The one answer to the stop that went out reaches its
// sender, once.
TYPED_TEST(port_stream_order_test, AStopsAnswerNobodySentOrAlreadyAnsweredReachesNoStream) {
    for (const stream_case& c : k_streams) {
        if (c.data == 0x704) continue;  // the codes of playback_frame again
        for (const uint32_t status : {0u, 0x40900101u}) {
            SCOPED_TRACE(std::string(c.name) + (status == 0 ? ", status 0" : ", failing status"));
            auto cfg = this->camera_config();
            cfg.answers[c.open].start_stream = false;
            this->start_case(cfg);
            auto stream = this->open(c.open);
            ASSERT_TRUE(this->answers_->wait_for(1));
            const uint32_t id = stream->header_.reply_id;
            // Never sent.
            ASSERT_TRUE(this->cam_->send({net::k_reply_bit | c.stop, 0, status, id}, ""));
            this->round_trip();
            EXPECT_EQ(this->answer_codes(), std::vector<uint32_t>{net::k_reply_bit | c.open})
                << "a stop's answer taken though no stop went out";
            // Sent once, answered twice (the camera's own answer, then one more).
            stream->request({c.stop, 0, 0, id}, nullptr);
            ASSERT_TRUE(this->cam_->recorder().wait_count(c.stop, 1, k_wait));
            ASSERT_TRUE(this->answers_->wait_for(2));
            ASSERT_TRUE(this->cam_->send({net::k_reply_bit | c.stop, 0, status, id}, ""));
            this->round_trip();
            EXPECT_EQ(this->answer_codes(),
                      (std::vector<uint32_t>{net::k_reply_bit | c.open, net::k_reply_bit | c.stop}))
                << "one stop, answered twice, heard twice";
            EXPECT_TRUE(this->errors_->items().empty());
            this->end(stream);
        }
    }
}

// Every follow-up a stream's command sends and the device answers, other than its stop (0x104
// stream request, 0x707 to 0x710 playback controls), walked from the command codes.
std::vector<uint16_t> stream_follow_up_requests() {
    std::vector<uint16_t> codes;
    for (uint32_t code = 1; code <= 0xFFFF; ++code) {
        if (!net::is_stream_follow_up_request(code)) continue;
        if (net::stop_code_of(net::follow_up_owner(code)) == code) continue;
        codes.push_back(static_cast<uint16_t>(code));
    }
    return codes;
}

// The device answers, with a failing status, a follow-up the stream never sent, then answers the
// one that went out twice: only the answer to the follow-up in flight reaches the stream, once (a
// stream that took another with a failing status would end its frames or its playback).
TYPED_TEST(port_stream_order_test, AFollowUpsAnswerNobodySentOrAlreadyAnsweredReachesNoStream) {
    const std::vector<uint16_t> codes = stream_follow_up_requests();
    ASSERT_EQ(codes, (std::vector<uint16_t>{0x104, 0x707, 0x708, 0x709, 0x710}))
        << "a follow-up was added: give it its place here";
    for (const uint16_t f : codes) {
        const auto open_code = static_cast<uint16_t>(net::follow_up_owner(f));
        SCOPED_TRACE(::testing::Message() << "follow-up 0x" << std::hex << f);
        auto cfg = this->camera_config();
        cfg.answers[open_code].start_stream = false;
        cfg.answers[f].silent = true;  // the test answers for the device
        this->start_case(cfg);
        auto stream = this->open(open_code);
        ASSERT_TRUE(this->answers_->wait_for(1));
        const uint32_t id = stream->header_.reply_id;
        ASSERT_TRUE(this->cam_->send({net::k_reply_bit | f, 0, 0x40900101u, id}, ""));
        this->round_trip();
        EXPECT_EQ(this->answer_codes(), std::vector<uint32_t>{net::k_reply_bit | open_code})
            << "an answer taken though no follow-up went out";
        stream->request({f, 0, 0, id}, nullptr);
        ASSERT_TRUE(this->cam_->recorder().wait_count(f, 1, k_wait));
        ASSERT_TRUE(this->cam_->send({net::k_reply_bit | f, 0, 0, id}, ""));
        ASSERT_TRUE(this->answers_->wait_for(2));
        ASSERT_TRUE(this->cam_->send({net::k_reply_bit | f, 0, 0x40900101u, id}, ""));
        this->round_trip();
        EXPECT_EQ(this->answer_codes(),
                  (std::vector<uint32_t>{net::k_reply_bit | open_code, net::k_reply_bit | f}))
            << "one follow-up, answered twice, heard twice";
        if (this->answers_->items().size() >= 2) {
            EXPECT_EQ(this->answers_->items()[1].header.status, 0u);
        }
        EXPECT_TRUE(this->errors_->items().empty());
        this->end(stream);
    }
}

// The device answers an open twice (accepting, then refusing, then accepting again): the first
// answer is the open's and the others answer nothing (a playback that took a second refusal would
// shut). An open sent again after its stop is answered again as ever.
TYPED_TEST(port_stream_order_test, AnOpenAnsweredAlreadyTakesNoSecondAnswer) {
    for (const stream_case& c : k_streams) {
        if (c.data == 0x704) continue;  // the codes of playback_frame again
        SCOPED_TRACE(c.name);
        auto cfg = this->camera_config();
        cfg.answers[c.open].start_stream = false;
        this->start_case(cfg);
        auto stream = this->open(c.open);
        ASSERT_TRUE(this->answers_->wait_for(1));
        const uint32_t id = stream->header_.reply_id;
        ASSERT_TRUE(this->cam_->send({net::k_reply_bit | c.open, 0, 7, id}, ""));
        ASSERT_TRUE(this->cam_->send({net::k_reply_bit | c.open, 0, 0, id}, ""));
        this->round_trip();
        EXPECT_EQ(this->answer_codes(), std::vector<uint32_t>{net::k_reply_bit | c.open});
        EXPECT_EQ(this->answers_->items().front().header.status, 0u);

        stream->request({c.stop, 0, 0, id}, nullptr);
        ASSERT_TRUE(this->answers_->wait_for(2));
        stream->request(stream->header_, stream->body_.get());
        ASSERT_TRUE(this->answers_->wait_for(3)) << "the open sent again was never answered";
        this->round_trip();
        EXPECT_EQ(this->answer_codes(),
                  (std::vector<uint32_t>{net::k_reply_bit | c.open, net::k_reply_bit | c.stop,
                                         net::k_reply_bit | c.open}));
        EXPECT_TRUE(this->errors_->items().empty());
        this->end(stream);
    }
}

class port_hold_v1_test : public port_stream_order_test<kx_v1_protocol> {};

// An open held past its bound is marked overdue and its owner is told, once; given back, it
// leaves the port with nothing of it sent, and the stop's answer that comes later sends nothing.
TEST_F(port_hold_v1_test, AnOpenHeldPastItsBoundIsToldOfAndCanBeGivenBack) {
    kx::timing().stream_reopen_wait_ms = 50;
    auto cfg = camera_config();
    cfg.answers[0x103].held = true;
    start_case(cfg);
    auto told = std::make_shared<std::atomic<int>>(0);
    run_on(strand_, [&] { port_->open_overdue_ = [told] { ++*told; }; });
    auto old = open(0x101);
    ASSERT_TRUE(answers_->wait_for(1));
    old->request({0x103, 0, 0, 0}, nullptr);
    ASSERT_TRUE(cam_->recorder().wait_count(0x103, 1, k_wait));
    end(old);

    auto fresh = make_command(0x101, k_channel_body, std::make_shared<log_t<frame_seen_t>>());
    add_and_send(fresh);
    ASSERT_TRUE(wait_until([&] { return fresh->reopen_overdue(); }, k_wait));
    ASSERT_TRUE(wait_until([&] { return told->load() == 1; }, k_wait));
    bool given = false, held = true, live = true;
    run_on(strand_, [&] {
        given = port_->give_back(fresh.get());
        held = port_->holds_open_of(fresh.get());
        live = port_->carries_live_stream_of(0x101);
    });
    EXPECT_TRUE(given);
    EXPECT_FALSE(held);
    EXPECT_FALSE(live);
    EXPECT_FALSE(fresh->has_do_request());
    cam_->update([](kx::sim::camera_config_t& s) { s.answers.erase(0x103); });
    ASSERT_EQ(cam_->release_held(0x103), 1u);
    round_trip();
    EXPECT_EQ(cam_->recorder().count(0x101), 1u);
    EXPECT_EQ(told->load(), 1);
}

// The session ends a stream and opens the next of its code at once: the new command is listed
// before the old stream's stop and the old command's close request reach the port, and its open
// comes behind them. The stop is the old stream's (its answer reaches nobody), and the new open
// waits for that answer.
TEST_F(port_hold_v1_test, AStopThatComesBehindANewOpenIsTheOldStreams) {
    start_case(camera_config());
    auto old = open(0x201);
    ASSERT_TRUE(answers_->wait_for(1));
    auto fresh_log = std::make_shared<log_t<frame_seen_t>>();
    auto fresh = make_command(0x201, k_channel_body, fresh_log);
    run_on(strand_, [&] {
        net::command_detach(old.get());  // its close request runs after this
        port_->i_add_command(fresh);
        port_->i_send_command({0x203, 0, 0, 0}, retained<buffer*>());
        fresh->request(fresh->header_, fresh->body_.get());  // runs after the close request
    });
    ASSERT_TRUE(cam_->recorder().wait_count(0x201, 2, k_wait));
    ASSERT_TRUE(fresh_log->wait_for(1));
    round_trip();
    const auto frames = cam_->recorder().frames();
    std::vector<uint16_t> order;
    for (const auto& f : frames)
        if (kx::sim::low16(f.header.code) == 0x201 || kx::sim::low16(f.header.code) == 0x203)
            order.push_back(kx::sim::low16(f.header.code));
    EXPECT_EQ(order, (std::vector<uint16_t>{0x201, 0x203, 0x201}));
    const auto seen = fresh_log->items();
    EXPECT_EQ(seen.front().header.code, net::k_reply_bit | 0x201);
    for (const auto& f : seen) EXPECT_NE(f.header.code, net::k_reply_bit | 0x203);
    end(fresh);
}

// An ended open's late acceptance reaches the port while the next stream of its code is listed
// there but its open has not gone out yet (the session lists a command and then sends its open):
// the acceptance is the ended open's, and the listed stream takes none of it.
TEST_F(port_hold_v1_test, AnEndedOpensAnswerIsNotTakenByAnOpenNotYetSent) {
    auto cfg = camera_config();
    cfg.answers[0x702].held = true;
    cfg.answers[0x702].start_stream = false;
    start_case(cfg);
    auto old = open(0x702);
    end(old);  // given up before its answer: the port awaits it
    auto fresh_log = std::make_shared<log_t<frame_seen_t>>();
    auto fresh = make_command(0x702, k_channel_body, fresh_log);
    run_on(strand_, [&] { port_->i_add_command(fresh); });
    ASSERT_EQ(cam_->release_held(0x702), 1u);
    round_trip();
    EXPECT_EQ(fresh_log->size(), 0u) << "the listed stream took the ended open's answer";
    end(fresh);
}

class port_early_v2_test : public port_stream_order_test<kx_v2_protocol> {
protected:
    // An open the camera holds, with `frames` frames of its reply id sent before the answer
    // (each body the frame's number, the last `last_bytes` long when not 0), then the answer with
    // `status` and one frame after it. Returns what the stream's command took.
    std::vector<frame_seen_t> early(size_t frames, uint32_t status, size_t last_bytes = 0) {
        auto cfg = camera_config();
        cfg.answers[0x101].held = true;
        cfg.answers[0x101].start_stream = false;
        cfg.answers[0x101].status = status;
        start_case(cfg);
        auto stream = open(0x101);
        const uint32_t id = stream->header_.reply_id;
        for (size_t i = 0; i < frames; ++i) {
            std::string body = std::to_string(i);
            if (last_bytes != 0 && i + 1 == frames) body.resize(last_bytes, 'x');
            EXPECT_TRUE(cam_->send({0x102, 0, 0, id}, body));
        }
        EXPECT_EQ(cam_->release_held(0x101), 1u);
        EXPECT_TRUE(cam_->send({0x102, 0, 0, id}, "after"));
        round_trip();
        end(stream);
        return answers_->items();
    }
};

// Frames of the open's reply id before its answer: handed on after an acceptance, in order, up
// to the bound in number and in bytes; beyond it none of them (the stream starts at what follows
// the answer); none after a refusal.
TEST_F(port_early_v2_test, FramesBeforeTheAnswerAreKeptWithinTheirBound) {
    auto seen = early(3, 0);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].header.code, net::k_reply_bit | 0x101);
    EXPECT_EQ(seen[1].body, "0");
    EXPECT_EQ(seen[2].body, "1");
    EXPECT_EQ(seen[3].body, "2");
    EXPECT_EQ(seen[4].body, "after");

    seen = early(net::k_max_early_frames, 0);
    ASSERT_EQ(seen.size(), net::k_max_early_frames + 2);
    EXPECT_EQ(seen[net::k_max_early_frames].body, std::to_string(net::k_max_early_frames - 1));

    seen = early(net::k_max_early_frames + 1, 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body, "after");

    seen = early(2, 0, net::k_max_early_bytes);
    ASSERT_EQ(seen.size(), 2u) << "more bytes than are kept";
    EXPECT_EQ(seen[1].body, "after");

    seen = early(3, 7);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header.status, 7u);
    EXPECT_TRUE(errors_->items().empty());
}

// Many opens unanswered at once, each sent frames within its own bound: together they keep no
// more than the connection's budget, in bytes and in number. The streams whose frames came while
// there was room get them all after their acceptance; a stream whose frame finds the budget full
// loses what it kept, and its picture starts at what follows its answer.
TEST_F(port_early_v2_test, ManyUnansweredOpensKeepNoMoreThanTheConnectionsBudget) {
    struct budget_case {
        const char* name;
        size_t streams;
        size_t frames;       // sent for each stream before its answer
        size_t frame_bytes;  // each
        size_t whole;        // streams that keep all they were sent
    };
    const budget_case cases[] = {
        // 1 MB a stream, 24 streams: 16 fit, the 17th overflows with its fourth frame.
        {"bytes", 24, 4, 250000, 16},
        // 1,000 frames a stream: two fit, the third overflows on its 49th.
        {"frames", 3, 1000, 8, 2},
    };
    static_assert(16 * 4 * 250000 <= net::k_max_early_bytes_per_connection &&
                  17 * 4 * 250000 > net::k_max_early_bytes_per_connection);
    static_assert(2 * 1000 <= net::k_max_early_frames_per_connection &&
                  3 * 1000 > net::k_max_early_frames_per_connection);
    for (const budget_case& bc : cases) {
        SCOPED_TRACE(bc.name);
        auto cfg = camera_config();
        cfg.answers[0x101].held = true;
        cfg.answers[0x101].start_stream = false;
        start_case(cfg);
        std::vector<retained<net_port_command_t*>> streams;
        std::vector<std::shared_ptr<log_t<frame_seen_t>>> logs;
        for (size_t i = 0; i < bc.streams; ++i) {
            logs.push_back(std::make_shared<log_t<frame_seen_t>>());
            streams.push_back(make_command(0x101, k_channel_body, logs.back()));
            add_and_send(streams.back());
        }
        ASSERT_TRUE(cam_->recorder().wait_count(0x101, bc.streams, k_wait));
        size_t most_bytes = 0, most_frames = 0;
        for (size_t i = 0; i < bc.streams; ++i) {
            const uint32_t id = streams[i]->header_.reply_id;
            for (size_t f = 0; f < bc.frames; ++f)
                ASSERT_TRUE(cam_->send({0x102, 0, 0, id}, std::string(bc.frame_bytes, 'k')));
            round_trip();
            run_on(strand_, [&] {
                most_bytes = std::max(most_bytes, port_->early_byte_count());
                most_frames = std::max(most_frames, port_->early_frame_count());
            });
        }
        EXPECT_LE(most_bytes, net::k_max_early_bytes_per_connection);
        EXPECT_LE(most_frames, net::k_max_early_frames_per_connection);
        EXPECT_EQ(most_bytes, bc.whole * bc.frames * bc.frame_bytes);
        ASSERT_EQ(cam_->release_held(0x101), bc.streams);
        for (size_t i = 0; i < bc.streams; ++i)
            ASSERT_TRUE(cam_->send({0x102, 0, 0, streams[i]->header_.reply_id}, "after"));
        round_trip();
        for (size_t i = 0; i < bc.streams; ++i) {
            SCOPED_TRACE(i);
            const auto seen = logs[i]->items();
            const size_t early = i < bc.whole ? bc.frames : 0;
            ASSERT_EQ(seen.size(), 1 + early + 1);
            EXPECT_EQ(seen.front().header.code, net::k_reply_bit | 0x101);
            EXPECT_EQ(seen.back().body, "after");
        }
        size_t kept = 1, bytes = 1;
        run_on(strand_, [&] {
            kept = port_->early_frame_count();
            bytes = port_->early_byte_count();
        });
        EXPECT_EQ(kept, 0u);
        EXPECT_EQ(bytes, 0u);
        EXPECT_TRUE(errors_->items().empty());
        for (auto& s : streams) end(s);
    }
}

// A stream stopped before its answer (its caller gave up, or stopped and starts again): what was
// kept for it is let go at once, not at an answer that may never come, and none of it reaches
// the stream after a late acceptance (it was the stopped stream's, not the next one's).
TEST_F(port_early_v2_test, FramesKeptForAStreamStoppedBeforeItsAnswerAreLetGo) {
    auto cfg = camera_config();
    cfg.answers[0x101].held = true;
    cfg.answers[0x101].start_stream = false;
    start_case(cfg);
    auto stream = open(0x101);
    const uint32_t id = stream->header_.reply_id;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(cam_->send({0x102, 0, 0, id}, std::string(1000, 'k')));
    round_trip();
    size_t kept = 0;
    run_on(strand_, [&] { kept = port_->early_frame_count(); });
    ASSERT_EQ(kept, 3u);
    stream->request({0x103, 0, 0, id}, nullptr);
    ASSERT_TRUE(cam_->recorder().wait_count(0x103, 1, k_wait));
    round_trip();
    size_t bytes = 1;
    run_on(strand_, [&] {
        kept = port_->early_frame_count();
        bytes = port_->early_byte_count();
    });
    EXPECT_EQ(kept, 0u) << "kept past the stop for an answer that may never come";
    EXPECT_EQ(bytes, 0u);
    ASSERT_EQ(cam_->release_held(0x101), 1u);
    round_trip();
    // The stop's answer, before the open's, is the stream's; no frame kept before the stop is.
    EXPECT_EQ(answer_codes(),
              (std::vector<uint32_t>{net::k_reply_bit | 0x103, net::k_reply_bit | 0x101}));
    end(stream);
}

}  // namespace
}  // namespace port_test
