// Answers that say 0 but carry a body no one can read (refused by the XML guard or the parser)
// reach the caller as the device-answer error, never as success with every value zero; and a
// body the guard refuses costs the session nothing: its heartbeat keeps going out. An answer
// under another request's code is no answer at all.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "api/live_video_calls.h"
#include "api/ptz_alarm_calls.h"
#include "api/record_query_calls.h"
#include "api/sdk.h"
#include "api/session_calls.h"
#include "device_call_fixture.h"

namespace {

using namespace std::chrono_literals;
using kx::sim::camera_config_t;

constexpr int k_answer_unreadable = 0x900105;
constexpr uint16_t k_code_area_info = 0x1203;
constexpr uint16_t k_code_record_query = 0x701;
constexpr uint16_t k_code_open_video = 0x101;
constexpr uint16_t k_code_heartbeat = 0xA01;

// One element with `attributes` attributes (100,000 of them make the 1.5 MB answer whose parse
// held a session for half a minute).
std::string many_attributes(int attributes) {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Message><AreaStarted>1"
        "</AreaStarted><Area";
    for (int i = 0; i < attributes; ++i) body += " a" + std::to_string(i) + "=\"1\"";
    return body + "/></Message>";
}

struct unreadable_body_t {
    const char* name;
    std::string body;
};

const unreadable_body_t k_bodies[] = {
    {"not_xml", "this is no document"},
    {"cut_short", "<?xml version=\"1.0\"?><Message><AreaStarted>1</AreaStarted><Area"},
    {"too_many_attributes", many_attributes(100000)},
};

class unreadable_answer_calls
    : public kx::test::call_session,
      public ::testing::WithParamInterface<std::tuple<int, unreadable_body_t>> {
protected:
    void start_and_login(uint16_t code) {
        const std::string body = std::get<1>(GetParam()).body;
        start_camera(std::get<0>(GetParam()), [&](camera_config_t& c) {
            c.alarm.area_started = 1;
            c.answers[code].body = body;
        });
        ASSERT_EQ(login(), 0);
        ASSERT_NE(session_, nullptr);
    }
};

TEST_P(unreadable_answer_calls, alarm_status_reports_the_answer_error) {
    start_and_login(k_code_area_info);
    bool armed = true;
    EXPECT_EQ(pu_get_area_info(session_, &armed), k_answer_unreadable);
    EXPECT_TRUE(armed);  // left as it was, not read back as "disarmed"
}

TEST_P(unreadable_answer_calls, record_query_reports_the_answer_error) {
    start_and_login(k_code_record_query);
    _RECORD_QUERY_PARAM q{};
    q.record_type = 7;
    q.search_mode = 1;
    std::strcpy(q.start_time, "2015-03-01 00:00:00");
    std::strcpy(q.end_time, "2015-03-01 23:59:59");
    void* list = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(pu_query_records(session_, &q, &list), k_answer_unreadable);  // not "0 recordings"
    EXPECT_EQ(list, nullptr);
}

void no_frames(void*, _FRAME_DATA*, int) {}

TEST_P(unreadable_answer_calls, stream_start_reports_the_answer_error) {
    start_and_login(k_code_open_video);
    _OPEN_VIDEO_PARAM p{};
    p.stream_type = 1;
    p.video_type = 1;
    p.frame_fn = &no_frames;
    void* stream = nullptr;
    ASSERT_EQ(pu_open_video(session_, &p, &stream), 0);
    _OPEN_VIDEO_RES r{};
    EXPECT_EQ(pu_start_video(stream, &r), k_answer_unreadable);  // not "0x0 0 fps"
    EXPECT_EQ(pu_stop_video(stream), 0);
    EXPECT_EQ(pu_close_video(stream), 0);
}

// The session's heartbeat goes on right after such an answer: its handling did not hold the
// session's strand (a heartbeat every 50 ms; the answer limit of 5 s would pass first).
TEST_P(unreadable_answer_calls, the_heartbeat_goes_on_after_the_answer) {
    kx::timing().heartbeat_interval_ms = 50;
    start_and_login(k_code_area_info);
    bool armed = true;
    EXPECT_EQ(pu_get_area_info(session_, &armed), k_answer_unreadable);
    const size_t beats = cam().recorder().count(k_code_heartbeat);
    EXPECT_TRUE(cam().recorder().wait_count(k_code_heartbeat, beats + 3, 3s));
}

INSTANTIATE_TEST_SUITE_P(
    v, unreadable_answer_calls,
    ::testing::Combine(kx::test::both_versions, ::testing::ValuesIn(k_bodies)),
    [](const ::testing::TestParamInfo<std::tuple<int, unreadable_body_t>>& info) {
        return "v" + std::to_string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// A readable document with its fields missing still reads as their defaults, with success.
class readable_answer_calls : public kx::test::versioned_call_session {};

TEST_P(readable_answer_calls, a_document_without_the_fields_reads_as_defaults) {
    start_and_login([](camera_config_t& c) {
        c.answers[k_code_area_info].body = "<?xml version=\"1.0\"?><Message/>";
        c.answers[k_code_record_query].body = "<?xml version=\"1.0\"?><Message/>";
    });
    bool armed = true;
    EXPECT_EQ(pu_get_area_info(session_, &armed), 0);
    EXPECT_FALSE(armed);
    _RECORD_QUERY_PARAM q{};
    std::strcpy(q.start_time, "2015-03-01 00:00:00");
    std::strcpy(q.end_time, "2015-03-01 23:59:59");
    void* list = nullptr;
    ASSERT_EQ(pu_query_records(session_, &q, &list), 0);
    _RECORD_FILE_INFO f{};
    EXPECT_EQ(pu_next_record(list, &f), 0x1000006);
    EXPECT_EQ(pu_free_records(list), 0);
}

INSTANTIATE_TEST_SUITE_P(v, readable_answer_calls, kx::test::both_versions, kx::test::version_name);

// An answer that carries a request's reply id under another request's code answers nothing: the
// call waits for its own answer and gives up at its limit, in both versions (version 1 matches
// by code, version 2 by reply id and code).
struct mislabelled_t {
    const char* name;
    uint16_t code;      // the request's
    uint16_t labelled;  // the code its answer comes under
    std::function<int(void* session)> call;
};

const mislabelled_t k_mislabelled[] = {
    {"device_info_as_live_video", 0x502, k_code_open_video,
     [](void* session) {
         _DEVICE_INFO info{};
         const int rc = pu_get_device_info(session, &info);
         for (int32_t i = 0; rc == 0 && i < info.channel_count && i < k_device_info_max_channels;
              ++i)
             sdk_free(info.channels[i]);
         return rc;
     }},
    {"alarm_status_as_device_info", k_code_area_info, 0x502,
     [](void* session) {
         bool armed = false;
         return pu_get_area_info(session, &armed);
     }},
    {"record_query_as_alarm_status", k_code_record_query, k_code_area_info,
     [](void* session) {
         _RECORD_QUERY_PARAM q{};
         std::strcpy(q.start_time, "2015-03-01 00:00:00");
         std::strcpy(q.end_time, "2015-03-01 23:59:59");
         void* list = nullptr;
         const int rc = pu_query_records(session, &q, &list);
         if (list) pu_free_records(list);
         return rc;
     }},
};

void PrintTo(const mislabelled_t& c, std::ostream* os) {
    *os << c.name;
}

class mislabelled_answer_calls
    : public kx::test::call_session,
      public ::testing::WithParamInterface<std::tuple<int, mislabelled_t>> {};

TEST_P(mislabelled_answer_calls, the_call_gets_no_answer) {
    const mislabelled_t& c = std::get<1>(GetParam());
    start_camera(std::get<0>(GetParam()),
                 [&](camera_config_t& cfg) { cfg.answers[c.code].answer_code = c.labelled; });
    ASSERT_EQ(login(), 0);
    kx::timing().device_request_wait_ms = 300;
    EXPECT_EQ(c.call(session_), 2);
    EXPECT_EQ(cam().recorder().count(c.code), 1u);
}

INSTANTIATE_TEST_SUITE_P(v, mislabelled_answer_calls,
                         ::testing::Combine(kx::test::both_versions,
                                            ::testing::ValuesIn(k_mislabelled)),
                         [](const ::testing::TestParamInfo<std::tuple<int, mislabelled_t>>& info) {
                             return "v" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
