// Camera movement and alarm area commands against the camera simulator in both versions, and
// the area answer's parsing with short, long and hostile sensor counts.
#include <gtest/gtest.h>

#include <string>

#include "command_body.h"
#include "protocol/commands/area_info_command.h"
#include "protocol/commands/ptz_command.h"
#include "protocol/commands/reset_alarm_command.h"
#include "protocol/commands/set_alarm_command.h"
#include "session_fixture.h"
#include "xml_body.h"

namespace {

using namespace std::chrono_literals;
using kx::sim::camera_config_t;
using kx::test::xml_children_t;

PROTO_PTZ_CONTROL_REQ_ movement(uint32_t channel, uint32_t dir, uint32_t speed) {
    // The braces zero the fields that are not set below, which is why a movement built here is
    // sent with an empty Name.
    PROTO_PTZ_CONTROL_REQ_ r{};
    r.channel = channel;
    r.direction = dir;
    r.speed = speed;
    return r;
}

// Adds nothing to the session fixture; it gives these tests a suite name of their own, which the
// instantiation for both versions refers to.
class control_commands : public kx::test::versioned_session {};

TEST_P(control_commands, movement_sends_channel_dir_speed_and_name_and_ends_on_the_answer) {
    start_and_login();
    bas::TAsynWaiter<void(int)> w;
    EXPECT_EQ(run(ptz_command_t::create(movement(2, 4, 5), w.completion()), w), 0);
    auto sent = cam().recorder().frames_of(0x401);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(kx::test::is_text_with_one_nul(sent[0].body, sent[0].header.length));
    EXPECT_EQ(kx::test::xml_children(sent[0].body),
              (xml_children_t{{"Channel", "2"}, {"Dir", "4"}, {"Speed", "5"}, {"Name", ""}}));
    // The waiter may wake before the proxy has dropped the finished command, so the count is
    // polled and not read once.
    EXPECT_TRUE(eventually([&] { return proxy_->working_count() == 0; }));
}

TEST_P(control_commands, a_corner_sends_two_movements_and_each_answer_ends_one) {
    start_and_login();
    bas::TAsynWaiter<void(int)> left, up;
    auto* a = ptz_command_t::create(movement(0, 2, 5), left.completion());
    auto* b = ptz_command_t::create(movement(0, 1, 5), up.completion());
    add(a);
    add(b);
    // The creator's references are dropped as soon as both commands are added; from here the
    // session keeps them alive, and a and b must not be used again.
    a->release();
    b->release();
    ASSERT_EQ(left.wait(5000), 0);
    ASSERT_EQ(up.wait(5000), 0);
    EXPECT_EQ(left.code(), 0);
    EXPECT_EQ(up.code(), 0);
    auto sent = cam().recorder().frames_of(0x401);
    ASSERT_EQ(sent.size(), 2u);
    // Index 1 is Dir, after Channel. The requests have to arrive in the order they were added, 2
    // before 1.
    EXPECT_EQ(kx::test::xml_children(sent[0].body)[1].second, "2");
    EXPECT_EQ(kx::test::xml_children(sent[1].body)[1].second, "1");
}

TEST_P(control_commands, a_refused_movement_reports_the_device_status) {
    start_and_login([](camera_config_t& c) { c.answers[0x401].status = 7; });
    bas::TAsynWaiter<void(int)> w;
    EXPECT_EQ(run(ptz_command_t::create(movement(0, 1, 5), w.completion()), w), 7);
}

TEST_P(control_commands, arming_area_3_sends_an_empty_expand) {
    start_and_login();
    bas::TAsynWaiter<void(int)> arm, disarm;
    // A null expand text still produces the Expand element, only empty; the element is not left
    // out.
    EXPECT_EQ(run(set_alarm_command_t::create(3, nullptr, arm.completion()), arm), 0);
    EXPECT_EQ(run(reset_alarm_command_t::create(0, "zone", disarm.completion()), disarm), 0);
    auto armed = cam().recorder().frames_of(0x1201);
    auto disarmed = cam().recorder().frames_of(0x1202);
    ASSERT_EQ(armed.size(), 1u);
    ASSERT_EQ(disarmed.size(), 1u);
    EXPECT_TRUE(kx::test::is_text_with_one_nul(armed[0].body, armed[0].header.length));
    EXPECT_EQ(kx::test::xml_children(armed[0].body),
              (xml_children_t{{"AreaID", "3"}, {"Expand", ""}}));
    EXPECT_EQ(kx::test::xml_children(disarmed[0].body),
              (xml_children_t{{"AreaID", "0"}, {"Expand", "zone"}}));
}

TEST_P(control_commands, alarm_answers_pass_their_status_and_failures_reach_a_waiting_disarm) {
    start_and_login([](camera_config_t& c) {
        c.answers[0x1201].status = 0x22;
        c.answers[0x1202].silent = true;
    });
    bas::TAsynWaiter<void(int)> arm, disarm;
    EXPECT_EQ(run(set_alarm_command_t::create(0, nullptr, arm.completion()), arm), 0x22);
    // send() is used here because the camera stays silent on 0x1202, and run() would wait for an
    // answer that does not come.
    ASSERT_TRUE(send(reset_alarm_command_t::create(0, nullptr, disarm.completion()), 0x1202));
    cam().close_connection();
    ASSERT_EQ(disarm.wait(5000), 0);
    // Only the upper 12 bits are compared, so any code of the 0x409 family passes: 0x40900105
    // masked gives 0x40900000. The test does not fix which failure a lost connection reports.
    EXPECT_EQ(static_cast<unsigned>(disarm.code()) & 0xFFF00000u, 0x40900000u);
}

TEST_P(control_commands, a_logout_ends_a_waiting_movement_with_the_close_code) {
    start_and_login([](camera_config_t& c) { c.answers[0x401].silent = true; });
    bas::TAsynWaiter<void(int)> w;
    ASSERT_TRUE(send(ptz_command_t::create(movement(0, 3, 5), w.completion()), 0x401));
    // Unlike a dropped connection, a logout has one exact code that the waiting command must
    // report.
    logout();
    ASSERT_EQ(w.wait(5000), 0);
    EXPECT_EQ(w.code(), kx_err_session_closed);
}

TEST_P(control_commands, area_information_with_a_short_sensor_list) {
    start_and_login([](camera_config_t& c) {
        c.alarm.area_started = 1;
        kx::sim::area_t a;
        a.id = 4;
        a.name = "Shop floor";
        a.channel = 1;
        // The stated count is text, separate from the sensors list, so a test can make the camera
        // state a number that does not match what it sends.
        a.sensor_num = "3";  // three stated, one present
        a.sensors = {kx::sim::sensor_t{9, 2}};
        c.alarm.areas = {a};
    });
    bas::TAsynWaiter<void(PROTO_AREA_INFO_RESP_, int)> w;
    ASSERT_EQ(run(get_area_info_command_t::create(w.completion()), w), 0);
    PROTO_AREA_INFO_RESP_ r = w.take_result();
    auto sent = cam().recorder().frames_of(0x1203);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.length, 0u);
    EXPECT_STREQ(r.Sn, kx::test::fixture_serial);
    EXPECT_STREQ(r.DevName, "Simulated camera");
    EXPECT_EQ(r.AreaStarted, 1);
    ASSERT_EQ(r.area_count, 1u);
    // The pointer leads into r, so r has to outlive each use of it.
    const PROTO_AREA_ITEM_* a = r.area(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->AreaID, 4);
    EXPECT_STREQ(a->AreaName, "Shop floor");
    EXPECT_EQ(a->Channel, 1);
    ASSERT_EQ(a->SensorNum, 1);  // cut to the sensors present
    EXPECT_EQ(a->sensors[0]->SensorID, 9);
    EXPECT_EQ(a->sensors[0]->SensorType, 2);
}

TEST_P(control_commands, area_information_with_an_error_status_still_reads_the_body) {
    start_and_login([](camera_config_t& c) {
        c.answers[0x1203].status = 0x40900105;
        c.alarm.area_started = 1;
    });
    bas::TAsynWaiter<void(PROTO_AREA_INFO_RESP_, int)> w;
    // The waiter gets both the error status and the parsed body; a failing status does not empty
    // the result.
    EXPECT_EQ(run(get_area_info_command_t::create(w.completion()), w), 0x40900105);
    EXPECT_EQ(w.take_result().AreaStarted, 1);
}

TEST_P(control_commands, a_negative_sensor_count_from_the_camera_allocates_nothing_from_it) {
    start_and_login([](camera_config_t& c) {
        kx::sim::area_t hostile;
        hostile.sensor_num = "-5";
        hostile.sensors = {kx::sim::sensor_t{1, 1}, kx::sim::sensor_t{2, 1}};
        kx::sim::area_t none;
        none.sensor_num = "-5";
        c.alarm.areas = {hostile, none};
    });
    bas::TAsynWaiter<void(PROTO_AREA_INFO_RESP_, int)> w;
    ASSERT_EQ(run(get_area_info_command_t::create(w.completion()), w), 0);
    PROTO_AREA_INFO_RESP_ r = w.take_result();
    ASSERT_EQ(r.area_count, 2u);
    // A count of -5 falls back to the sensors really present: two for the first area, none for the
    // second, whose array pointer then stays null.
    EXPECT_EQ(r.area(0)->SensorNum, 2);
    EXPECT_EQ(r.area(0)->sensors[1]->SensorID, 2);
    EXPECT_EQ(r.area(1)->SensorNum, 0);
    EXPECT_EQ(r.area(1)->sensors, nullptr);
}

INSTANTIATE_TEST_SUITE_P(v, control_commands, kx::test::both_versions, kx::test::version_name);

// Area answers handed straight to the command.
PROTO_AREA_INFO_RESP_ parse_areas(const std::string& text, int* status = nullptr) {
    // No session or camera takes part: the command is handed its answer on this thread.
    // answer_directly() also drops the creator's reference, so the command can be created inline
    // and needs no release here.
    bas::TAsynWaiter<void(PROTO_AREA_INFO_RESP_, int)> w;
    kx::test::answer_directly(get_area_info_command_t::create(w.completion()), 0x1203, text);
    EXPECT_EQ(w.wait(1000), 0);
    if (status) *status = w.code();
    return w.take_result();
}

// num is what the area claims and sensors is how many children it really gets, numbered from 1, so
// area_xml("3", 1) states three and holds only SensorID 1.
std::string area_xml(const std::string& num, int sensors, const std::string& inner = "") {
    std::string s = "<Area AreaID=\"1\" AreaName=\"a\" Emergency=\"0\" Channel=\"0\" SensorNum=\"" +
                    num + "\">";
    for (int i = 0; i < sensors; ++i)
        s += "<Sensor SensorID=\"" + std::to_string(i + 1) + "\" SensorType=\"1\"/>";
    return s + inner + "</Area>";
}

// num is text so that a case can state something that is no number. present is the count of Sensor
// children, and slots is the SensorNum expected after parsing.
struct sensor_case {
    const char* name;
    std::string num;
    int present;
    int32_t slots;
};

// Separate from control_commands because these cases need no login and do not depend on the
// protocol version.
class sensor_counts : public ::testing::TestWithParam<sensor_case> {};

TEST_P(sensor_counts, size_the_array_only_up_to_the_sensors_present) {
    const auto& c = GetParam();
    auto r = parse_areas("<Message>" + area_xml(c.num, c.present) + "</Message>");
    ASSERT_EQ(r.area_count, 1u);
    const PROTO_AREA_ITEM_* a = r.area(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->SensorNum, c.slots);
    // The array exists exactly when there is something to put in it; a count of 0 goes with a null
    // pointer.
    EXPECT_EQ(a->sensors != nullptr, c.slots > 0);
    for (int32_t i = 0; i < a->SensorNum; ++i) {
        ASSERT_NE(a->sensors[i], nullptr);
        // The ids show that the first sensors are kept, in order: with "1" stated and three
        // present, only SensorID 1 remains. With 2147483647 stated and one present there is one
        // slot, so the stated number alone never sets the size.
        EXPECT_EQ(a->sensors[i]->SensorID, i + 1);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(table, sensor_counts, ::testing::Values(
    sensor_case{"two_of_two", "2", 2, 2},
    sensor_case{"fewer_stated", "1", 3, 1},
    sensor_case{"more_stated", "3", 1, 1},
    sensor_case{"minus_five", "-5", 2, 2},
    sensor_case{"minus_five_none", "-5", 0, 0},
    sensor_case{"not_a_number", "x", 2, 0},
    sensor_case{"huge", "2147483647", 1, 1},
    sensor_case{"zero_with_children", "0", 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(area_answers, nested_areas_count_and_texts_are_cut) {
    // Both texts are longer than their fields take: 20 characters are cut to 13 and 300 to 259.
    // Building a std::string from each field reads up to its NUL, so the cut text must also be
    // terminated.
    const std::string sn(20, 's'), name(300, 'n');
    auto r = parse_areas("<Message><Sn>" + sn + "</Sn><DevName>" + name +
                         "</DevName><AreaStarted>1</AreaStarted>" + area_xml("1", 1) + "<Group>" +
                         area_xml("0", 0) + "</Group></Message>");
    EXPECT_EQ(std::string(r.Sn), sn.substr(0, 13));
    EXPECT_EQ(std::string(r.DevName), name.substr(0, 259));
    EXPECT_EQ(r.AreaStarted, 1);
    // One area stands directly under Message and one inside Group; both count.
    EXPECT_EQ(r.area_count, 2u);
}

TEST(area_answers, started_without_areas_and_broken_bodies) {
    auto started = parse_areas("<Message><AreaStarted>1</AreaStarted></Message>");
    EXPECT_EQ(started.AreaStarted, 1);
    EXPECT_EQ(started.area_count, 0u);
    EXPECT_EQ(started.areas, nullptr);

    // The body breaks off inside an open Area, and that unfinished area must not be counted.
    auto broken = parse_areas("<Message><AreaStarted>1</AreaStarted><Area SensorNum=\"-5\">");
    EXPECT_EQ(broken.area_count, 0u);
    // Empty text means that no body at all is delivered, not an empty string; the completion still
    // runs, with a zeroed result.
    auto empty = parse_areas("");
    EXPECT_EQ(empty.area_count, 0u);
    EXPECT_EQ(empty.AreaStarted, 0);
}

TEST(area_answers, more_areas_than_the_cap_are_cut) {
    std::string body = "<Message>";
    // Five areas beyond the cap are offered, and the surplus is dropped without failing the
    // answer.
    for (uint32_t i = 0; i < k_max_alarm_areas + 5; ++i) body += "<Area SensorNum=\"1\"/>";
    auto r = parse_areas(body + "</Message>");
    EXPECT_EQ(r.area_count, k_max_alarm_areas);
    EXPECT_EQ(r.area(0)->SensorNum, 0);  // stated 1, none present
}

TEST(alarm_switch, a_different_code_or_a_failure_ends_a_movement) {
    bas::TAsynWaiter<void(int)> other, failed;
    // A plain counter instead of a waiter, because the point is that the callback does not run.
    // The answer is delivered on this thread, so the count can be read straight after.
    int calls = 0;
    auto* a =
        ptz_command_t::create(movement(0, 1, 5), bas::callback<void(int)>([&](int) { ++calls; }));
    // A movement is answered under 0x401, so 0x999 is a foreign code.
    kx::test::answer_directly(a, 0x999, "");
    EXPECT_EQ(calls, 0);  // ended without a word
    auto* b = ptz_command_t::create(movement(0, 1, 5), failed.completion());
    // answer_directly() releases the creator's reference. This extra one keeps b valid for the
    // checks after the answer and is given back at the end.
    b->retain();
    // The code is foreign here too, but the failing status makes the difference: the caller is
    // told 0x40900105 where the first movement ended silently.
    kx::test::answer_directly(b, 0, "", 0x40900105);
    ASSERT_EQ(failed.wait(1000), 0);
    EXPECT_EQ(failed.code(), 0x40900105);
    EXPECT_FALSE(b->alive());
    // Once ended, the command no longer holds a callback that could be run, so the result cannot
    // be reported twice.
    EXPECT_FALSE(b->on_response().valid());
    b->release();
}

}  // namespace
