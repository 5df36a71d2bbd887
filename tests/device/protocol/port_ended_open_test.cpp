// A stream open whose command ends before the device answers it (its caller gave up, or closed
// it) is awaited by the port: an acceptance that comes later gets the stream's stop, once; a
// refusal gets nothing. What is awaited is bounded in number and time and goes with the
// connection, and on a version 1 connection it keeps a second stream of its code away. The
// camera holds its answers until the test lets them go.
#include "port_test_support.h"
#include "protocol/command_detach.h"
#include "test_support/timing_scope.h"

namespace port_test {
namespace {

const std::string k_audio_open = "<Message><Channel>0</Channel></Message>";

template <class P>
class port_ended_open_test : public port_fixture<P> {
protected:
    // A camera that holds every audio open; the script may change how it then answers.
    void start_holding(const std::function<void(kx::sim::answer_t&)>& script = {}) {
        auto cfg = this->camera_config();
        kx::sim::answer_t& a = cfg.answers[0x201];
        a.held = true;
        if (script) script(a);
        this->start(cfg);
    }

    // An audio open sent and held by the camera, whose command has then ended.
    retained<net_port_command_t*> open_and_end(size_t opens_before = 0) {
        auto open = make_command(0x201, k_audio_open, answers_);
        this->add_and_send(open);
        EXPECT_TRUE(this->cam_->recorder().wait_count(0x201, opens_before + 1, k_wait));
        net::command_detach(open.get());
        run_on(this->strand_, [] {});  // the port has run the close request
        return open;
    }

    size_t ended_opens() {
        size_t n = 0;
        run_on(this->strand_, [&] { n = this->port_->ended_open_count(); });
        return n;
    }

    std::shared_ptr<log_t<frame_seen_t>> answers_ = std::make_shared<log_t<frame_seen_t>>();
    kx_test::timing_scope timing_;
};
TYPED_TEST_SUITE(port_ended_open_test, versions_t);

TYPED_TEST(port_ended_open_test, ALateAcceptanceIsStoppedOnce) {
    this->start_holding();
    auto open = this->open_and_end();
    EXPECT_EQ(this->ended_opens(), 1u);
    ASSERT_EQ(this->cam_->release_held(0x201), 1u);
    ASSERT_TRUE(this->cam_->recorder().wait_count(0x203, 1, k_wait));
    this->round_trip();
    const auto stops = this->cam_->recorder().frames_of(0x203);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].header.length, 0u);
    EXPECT_EQ(stops[0].header.status, 0u);
    EXPECT_EQ(stops[0].header.reply_id, open->header_.reply_id);
    EXPECT_EQ(this->cam_->stream_stats(0x201).running, 0u);
    EXPECT_EQ(this->answers_->size(), 0u) << "the ended command heard its answer";
    EXPECT_EQ(this->ended_opens(), 0u);
    EXPECT_TRUE(this->errors_->items().empty());
}

TYPED_TEST(port_ended_open_test, ALateRefusalIsStoppedNever) {
    this->start_holding([](kx::sim::answer_t& a) { a.status = 1; });
    this->open_and_end();
    ASSERT_EQ(this->cam_->release_held(0x201), 1u);
    this->round_trip();
    EXPECT_EQ(this->cam_->recorder().count(0x203), 0u);
    EXPECT_EQ(this->ended_opens(), 0u);
}

class port_ended_open_v2_test : public port_ended_open_test<kx_v2_protocol> {};

// A version 1 connection sends no open of a code while an ended one of it is awaited (see
// AnAwaitedOpenHoldsTheNextOpenOfItsCode), so only a version 2 connection awaits many.
TEST_F(port_ended_open_v2_test, AwaitedOpensAreBoundedInNumberAndTime) {
    // Accepted without a stream: 65 streams would only slow the test down.
    start_holding([](kx::sim::answer_t& a) { a.start_stream = false; });
    std::vector<retained<net_port_command_t*>> opens;
    for (size_t i = 0; i <= net::k_max_ended_opens; ++i) opens.push_back(open_and_end(i));
    EXPECT_EQ(ended_opens(), net::k_max_ended_opens);
    ASSERT_EQ(cam_->release_held(0x201), net::k_max_ended_opens + 1);
    ASSERT_TRUE(cam_->recorder().wait_count(0x203, net::k_max_ended_opens, k_wait));
    round_trip();
    const auto stops = cam_->recorder().frames_of(0x203);
    EXPECT_EQ(stops.size(), net::k_max_ended_opens);
    // The oldest was let go of to make room.
    for (const auto& s : stops) EXPECT_NE(s.header.reply_id, opens.front()->header_.reply_id);

    // An open awaited for no time at all: its answer finds nothing to stop.
    kx::timing().ended_open_memory_ms = 0;
    open_and_end(net::k_max_ended_opens + 1);
    ASSERT_EQ(cam_->release_held(0x201), 1u);
    round_trip();
    EXPECT_EQ(cam_->recorder().count(0x203), net::k_max_ended_opens);
    EXPECT_EQ(ended_opens(), 0u);
}

TYPED_TEST(port_ended_open_test, AClosedConnectionOwesNothing) {
    this->start_holding();
    this->open_and_end();
    EXPECT_EQ(this->ended_opens(), 1u);
    // The same port on a new connection: the device ended the old one's streams with it.
    this->attach(this->connect());
    ASSERT_TRUE(this->cam_->recorder().wait_opened(2, k_wait));
    EXPECT_EQ(this->ended_opens(), 0u);
}

class port_ended_open_v1_test : public port_ended_open_test<kx_v1_protocol> {};

// A version 1 device tells streams apart by code alone: while an ended open of a code is
// awaited, the port is taken for that code, and free again once the answer came, the stop it
// called for was answered and the quiet after that stop passed with no frame of the code.
TEST_F(port_ended_open_v1_test, AnAwaitedOpenKeepsASecondStreamOfItsCodeAway) {
    start_holding();
    // The stopped stream's quiet ends at once: the device sent nothing after the stop's answer.
    kx::timing().stopped_stream_quiet_ms = 0;
    open_and_end();
    bool audio = false, audio_frames = false, video = false;
    net_port_command_t* listed = nullptr;
    run_on(strand_, [&] {
        audio = port_->carries_stream_of(0x201);
        audio_frames = port_->carries_stream_of(0x202);
        video = port_->carries_stream_of(0x101);
        listed = port_->find_open_stream(0x201);
    });
    EXPECT_TRUE(audio);
    EXPECT_TRUE(audio_frames);
    EXPECT_FALSE(video);
    EXPECT_EQ(listed, nullptr);
    ASSERT_EQ(cam_->release_held(0x201), 1u);
    ASSERT_TRUE(cam_->recorder().wait_count(0x203, 1, k_wait));
    round_trip();  // the stop's answer is in
    run_on(strand_, [&] { audio = port_->carries_stream_of(0x201); });
    EXPECT_FALSE(audio);
}

}  // namespace
}  // namespace port_test
