// Camera movement and alarm calls against the camera simulator in both versions.
#include "api/ptz_alarm_calls.h"

#include <gtest/gtest.h>

#include "../protocol/xml_body.h"
#include "device_call_fixture.h"

namespace {

using namespace std::chrono_literals;
using kx::sim::camera_config_t;
using kx::test::xml_children_t;

// Drives the movement and alarm calls through the fixture's session_ handle, once for each value
// that both_versions supplies. A test logs in first, makes its calls, then compares either the
// result codes or the XML bodies the simulator recorded per command number. cam().update changes
// the simulator's answers while the same login stays open, so the expectations after an update
// hold only in that order.
class ptz_alarm_calls : public kx::test::versioned_call_session {};

TEST_P(ptz_alarm_calls, movement_posts_and_returns_at_once) {
    // The camera never answers: the call must not wait for it.
    start_and_login([](camera_config_t& c) { c.answers[0x401].silent = true; });
    EXPECT_EQ(pu_ptz_control(session_, 2, 4, 5), 0);
    // The movement call returns without an answer, so its return does not prove that the frame has
    // arrived. The wait gives it up to 5 s, and the ASSERT stops the test before sent[0] could
    // index an empty list.
    ASSERT_TRUE(cam().recorder().wait_count(0x401, 1, 5s));
    auto sent = cam().recorder().frames_of(0x401);
    EXPECT_TRUE(kx::test::is_text_with_one_nul(sent[0].body, sent[0].header.length));
    EXPECT_EQ(kx::test::xml_children(sent[0].body),
              (xml_children_t{{"Channel", "2"}, {"Dir", "4"}, {"Speed", "5"}, {"Name", ""}}));
}

TEST_P(ptz_alarm_calls, a_corner_sends_two_movements) {
    start_and_login();
    // Upper left: left, then up.
    EXPECT_EQ(pu_ptz_control(session_, 0, 2, 5), 0);
    EXPECT_EQ(pu_ptz_control(session_, 0, 1, 5), 0);
    ASSERT_TRUE(cam().recorder().wait_count(0x401, 2, 5s));
    auto sent = cam().recorder().frames_of(0x401);
    // Index 1 is Dir, since the children come as Channel, Dir, Speed, Name. Finding 2 in the first
    // frame and 1 in the second shows that the calls reach the camera in the order they were made.
    EXPECT_EQ(kx::test::xml_children(sent[0].body)[1].second, "2");
    EXPECT_EQ(kx::test::xml_children(sent[1].body)[1].second, "1");
}

TEST_P(ptz_alarm_calls, armed_state_follows_area_started) {
    start_and_login([](camera_config_t& c) { c.alarm.area_started = 1; });
    bool armed = false;
    ASSERT_EQ(pu_get_area_info(session_, &armed), 0);
    EXPECT_TRUE(armed);
    cam().update([](camera_config_t& c) { c.alarm.area_started = 0; });
    ASSERT_EQ(pu_get_area_info(session_, &armed), 0);
    EXPECT_FALSE(armed);
    cam().update([](camera_config_t& c) {
        c.answers[0x1203].body = "<?xml version=\"1.0\"?><Message><Sn>x</Sn></Message>";
    });
    // Preset to true, so the false below can only have been written by the call.
    armed = true;
    ASSERT_EQ(pu_get_area_info(session_, &armed), 0);
    EXPECT_FALSE(armed);  // no AreaStarted: not started
    // The camera's status loses its top four bits on the way to the caller: 0x40900105 becomes
    // 0x900105.
    cam().update([](camera_config_t& c) { c.answers[0x1203] = {0x40900105, std::nullopt}; });
    armed = true;
    EXPECT_EQ(pu_get_area_info(session_, &armed), 0x900105);
    EXPECT_TRUE(armed);  // left as it was
}

TEST_P(ptz_alarm_calls, arming_area_3_sends_an_empty_expand_and_statuses_come_back) {
    start_and_login();
    EXPECT_EQ(pu_set_alarm(session_, 3, nullptr), 0);
    EXPECT_EQ(pu_reset_alarm(session_, 0, nullptr), 0);
    auto armed = cam().recorder().frames_of(0x1201);
    auto disarmed = cam().recorder().frames_of(0x1202);
    ASSERT_EQ(armed.size(), 1u);
    ASSERT_EQ(disarmed.size(), 1u);
    EXPECT_EQ(kx::test::xml_children(armed[0].body),
              (xml_children_t{{"AreaID", "3"}, {"Expand", ""}}));
    EXPECT_EQ(kx::test::xml_children(disarmed[0].body),
              (xml_children_t{{"AreaID", "0"}, {"Expand", ""}}));
    cam().update([](camera_config_t& c) { c.answers[0x1201].status = 0x40900104; });
    EXPECT_EQ(pu_set_alarm(session_, 0, "x"), 0x900104);
}

TEST_P(ptz_alarm_calls, handles_are_checked_first) {
    start_and_login();
    bool armed = false;
    EXPECT_EQ(pu_ptz_control(nullptr, 0, 1, 5), 0x1000003);
    EXPECT_EQ(pu_get_area_info(nullptr, &armed), 0x1000003);
    EXPECT_EQ(pu_get_area_info(session_, nullptr), 0x1000003);
    EXPECT_EQ(pu_set_alarm(nullptr, 0, nullptr), 0x1000003);
    EXPECT_EQ(pu_reset_alarm(nullptr, 0, nullptr), 0x1000003);
    // h keeps the old handle value after the logout. The calls below therefore get a handle that
    // is not null but has no session left, which gives -1 and not the 0x1000003 of a null one.
    void* h = session_;
    ASSERT_EQ(pu_logout(h), 0);
    session_ = nullptr;
    EXPECT_EQ(pu_ptz_control(h, 0, 1, 5), -1);
    EXPECT_EQ(pu_get_area_info(h, &armed), -1);
    EXPECT_EQ(pu_set_alarm(h, 0, nullptr), -1);
    EXPECT_EQ(pu_reset_alarm(h, 0, nullptr), -1);
    EXPECT_EQ(cam().recorder().count(0x401), 0u);  // an empty box sends nothing
}

INSTANTIATE_TEST_SUITE_P(v, ptz_alarm_calls, kx::test::both_versions, kx::test::version_name);

}  // namespace
