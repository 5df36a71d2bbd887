#include <gtest/gtest.h>

#include "runtime/timing.h"

namespace {

// The session's keep-alive runs with the protocol's own limits unless a test shortens them.
TEST(ProtocolTiming, HeartbeatDefaults) {
    const kx::timing_t defaults;
    EXPECT_EQ(defaults.heartbeat_interval_ms, 10000);
    EXPECT_EQ(defaults.heartbeat_dead_ms, 60000);
    EXPECT_EQ(kx::timing().heartbeat_interval_ms, 10000);
    EXPECT_EQ(kx::timing().heartbeat_dead_ms, 60000);
}

}  // namespace

namespace {

// A live-video start waits for its link with a bound of its own.
TEST(ProtocolTiming, StreamDefaults) {
    const kx::timing_t defaults;
    EXPECT_EQ(defaults.stream_link_wait_ms, 10000);
    EXPECT_EQ(defaults.stream_close_wait_ms, 10000);
}

// A version 1 open that waits for something of its code to clear waits well within its call's
// own limit, so that a further connection still has time to serve it.
TEST(ProtocolTiming, AReopenWaitsWithinItsCallsLimit) {
    const kx::timing_t defaults;
    EXPECT_EQ(defaults.stream_reopen_wait_ms, 10000);
    EXPECT_LT(2 * defaults.stream_reopen_wait_ms, defaults.device_request_wait_ms);
    // A stopped stream's quiet ends well before an open waiting for it could be moved.
    EXPECT_LT(10 * defaults.stopped_stream_quiet_ms, defaults.stream_reopen_wait_ms);
    EXPECT_LT(3 * defaults.stopped_stream_quiet_max_ms, defaults.stream_reopen_wait_ms);
    EXPECT_LE(defaults.stopped_stream_quiet_ms, defaults.stopped_stream_quiet_max_ms);
}

}  // namespace

namespace {

// A stream open its caller let go of is awaited for a late answer twice as long as the call
// itself waited.
TEST(ProtocolTiming, EndedOpensAreAwaitedTwiceTheCallsLimit) {
    const kx::timing_t defaults;
    EXPECT_EQ(defaults.ended_open_memory_ms, 2 * defaults.device_request_wait_ms);
}

}  // namespace
