// The session heartbeat against the simulated camera, with the time limits scaled down.
#include "port_test_support.h"
#include "test_support/timing_scope.h"

namespace port_test {
namespace {

using kx::sim::heartbeat_reply_t;

constexpr int64_t k_interval_ms = 40;
constexpr int64_t k_dead_ms = 240;  // six intervals, as with the defaults (10 s and 60 s)

template <class P>
class heartbeat_test : public port_fixture<P> {
protected:
    kx_test::timing_scope timing_;
    void SetUp() override {
        kx::timing().heartbeat_interval_ms = k_interval_ms;
        kx::timing().heartbeat_dead_ms = k_dead_ms;
    }
    kx::sim::camera_config_t answering(heartbeat_reply_t reply) {
        auto cfg = this->camera_config();
        cfg.heartbeat = reply;
        return cfg;
    }
};
TYPED_TEST_SUITE(heartbeat_test, versions_t);

class heartbeat_v1_test : public heartbeat_test<kx_v1_protocol> {};

// A device that never answers gets six heartbeats and is then closed; so is one that answers
// with status 1, and (in version 2, where answers are matched by reply id) one that answers each
// heartbeat only when the next one comes in: after the tick that sent it, which gave up on the
// earlier one, however slowly either side runs.
TYPED_TEST(heartbeat_test, UnansweredHeartbeatsCloseAfterSix) {
    std::vector<heartbeat_reply_t> replies = {heartbeat_reply_t::none, heartbeat_reply_t::status1};
    if (TypeParam::version == 2) replies.push_back(heartbeat_reply_t::after_next);
    for (auto reply : replies) {
        SCOPED_TRACE(static_cast<int>(reply));
        this->start(this->answering(reply));
        ASSERT_TRUE(this->cam_->recorder().wait_closed(1, k_wait));
        ASSERT_TRUE(this->errors_->wait_for(1));
        EXPECT_EQ(this->cam_->recorder().count(0xA01), 6u);
        EXPECT_EQ(this->errors_->size(), 1u);

        // Heartbeat frames: header only, a fresh reply id each in version 2.
        uint32_t last_id = 0;
        for (const auto& f : this->cam_->recorder().frames_of(0xA01)) {
            EXPECT_EQ(f.version, TypeParam::version);
            EXPECT_EQ(f.header.length, 0u);
            EXPECT_EQ(f.header.status, 0u);
            if (TypeParam::version == 2) {
                EXPECT_GT(f.header.reply_id, last_id);
                last_id = f.header.reply_id;
            } else {
                EXPECT_EQ(f.header.reply_id, 0u);
            }
        }
        this->finish();
    }
}

// Version 1 matches an answer by its code, so a late answer counts for the heartbeat listed now.
TEST_F(heartbeat_v1_test, LateAnswersStillCountInVersion1) {
    start(answering(heartbeat_reply_t::after_next));
    ASSERT_TRUE(cam_->recorder().wait_count(0xA01, 15, k_wait));
    EXPECT_EQ(cam_->recorder().closed(), 0u);
    EXPECT_TRUE(errors_->items().empty());
}

TYPED_TEST(heartbeat_test, AnsweredHeartbeatsKeepTheSessionUp) {
    this->start(this->answering(heartbeat_reply_t::status0));
    // Twice the dead limit and more.
    ASSERT_TRUE(this->cam_->recorder().wait_count(0xA01, 15, k_wait));
    EXPECT_EQ(this->cam_->recorder().closed(), 0u);
    EXPECT_TRUE(this->errors_->items().empty());
}

// An attach sends nothing itself: its first heartbeat waits for the tick an interval later. The
// interval here is longer than any test, so a request's round trip after the attach finds no
// heartbeat before it (one sent at the attach would have reached the camera first).
TYPED_TEST(heartbeat_test, AnAttachLeavesTheFirstHeartbeatToItsTick) {
    kx::timing().heartbeat_interval_ms = 600000;
    kx::timing().heartbeat_dead_ms = 6 * 600000;
    this->start(this->answering(heartbeat_reply_t::status0));
    this->round_trip();
    EXPECT_EQ(this->cam_->recorder().count(0x502), 1u);
    EXPECT_EQ(this->cam_->recorder().count(0xA01), 0u);
}

// A second attach replaces the pending tick: the first connection never sees a heartbeat, every
// one goes to the second. Both attaches run in one job on the port's strand, so no tick can come
// between them however slow the machine is.
TYPED_TEST(heartbeat_test, ReattachCancelsThePendingTick) {
    this->start_camera(this->answering(heartbeat_reply_t::status0));
    this->make_port();
    socket_r first = this->connect();
    socket_r second = this->connect();
    run_on(this->strand_, [&] {
        this->port_->attach_socket(retained<socket_r>(first));
        this->port_->attach_socket(retained<socket_r>(second));
    });
    first.reset();
    second.reset();
    ASSERT_TRUE(this->cam_->recorder().wait_count(0xA01, 3, k_wait));
    const auto beats = this->cam_->recorder().frames_of(0xA01);
    for (const auto& f : beats) EXPECT_EQ(f.connection, 2);
}

// Once the port is closed no tick sends anything; the next attach starts a fresh allowance. The
// attach and the close run in one job on the port's strand: the tick the attach set waits behind
// the close however slow the machine is, and finds the port closed.
TYPED_TEST(heartbeat_test, ClosedPortSendsNothingUntilTheNextAttach) {
    this->start_camera(this->answering(heartbeat_reply_t::none));
    this->make_port();
    socket_r first = this->connect();
    run_on(this->strand_, [&] {
        this->port_->attach_socket(retained<socket_r>(first));
        this->port_->on_close();
    });
    first.reset();
    ASSERT_TRUE(this->cam_->recorder().wait_closed(1, k_wait));
    EXPECT_EQ(this->cam_->recorder().count(0xA01), 0u);

    this->attach(this->connect());
    ASSERT_TRUE(this->cam_->recorder().wait_closed(2, k_wait));
    EXPECT_EQ(this->cam_->recorder().count(0xA01), 6u);
}

}  // namespace
}  // namespace port_test
