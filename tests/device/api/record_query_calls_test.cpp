// Record search calls against the camera simulator in both versions.
#include "api/record_query_calls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "device_call_fixture.h"

namespace {

using kx::sim::camera_config_t;

_RECORD_QUERY_PARAM today() {
    _RECORD_QUERY_PARAM p{};
    p.channel = 0;
    p.record_type = 7;
    p.search_mode = 1;
    std::strcpy(p.start_time, "2015-03-01 00:00:00");
    std::strcpy(p.end_time, "2015-03-01 23:59:59");
    return p;
}

class record_query_calls : public kx::test::versioned_call_session {};

TEST_P(record_query_calls, three_files_with_the_second_missing_then_the_end) {
    start_and_login([](camera_config_t& c) {
        c.records.files.resize(3);
        c.records.files[0].file_name = "a.dat";
        c.records.files[1].present = false;
        c.records.files[2].file_name = "c.dat";
        c.records.files[2].record_type = 2;
    });
    const auto q = today();
    void* list = nullptr;
    ASSERT_EQ(pu_query_records(session_, &q, &list), 0);
    ASSERT_NE(list, nullptr);
    _RECORD_FILE_INFO f{};
    ASSERT_EQ(pu_next_record(list, &f), 0);
    EXPECT_STREQ(f.file_name, "a.dat");
    EXPECT_STREQ(f.start_time, "2015-03-01 00:00:00");
    EXPECT_STREQ(f.end_time, "2015-03-01 00:10:00");
    EXPECT_EQ(+f.record_type, 7);
    ASSERT_EQ(pu_next_record(list, &f), 0);
    EXPECT_STREQ(f.file_name, "");  // the missing entry: empty texts, type 0
    EXPECT_STREQ(f.start_time, "");
    EXPECT_EQ(+f.record_type, 0);
    ASSERT_EQ(pu_next_record(list, &f), 0);
    EXPECT_STREQ(f.file_name, "c.dat");
    EXPECT_EQ(+f.record_type, 2);
    std::strcpy(f.file_name, "kept");
    EXPECT_EQ(pu_next_record(list, &f), 0x1000006);
    EXPECT_EQ(pu_next_record(list, &f), 0x1000006);
    EXPECT_STREQ(f.file_name, "kept");
    EXPECT_EQ(pu_free_records(list), 0);
    EXPECT_EQ(pu_free_records(list), -1);
    EXPECT_EQ(pu_next_record(list, &f), -1);
}

TEST_P(record_query_calls, no_files_and_refused_searches) {
    start_and_login([](camera_config_t& c) { c.records.files.clear(); });
    const auto q = today();
    void* list = nullptr;
    ASSERT_EQ(pu_query_records(session_, &q, &list), 0);
    _RECORD_FILE_INFO f{};
    EXPECT_EQ(pu_next_record(list, &f), 0x1000006);
    EXPECT_EQ(pu_free_records(list), 0);

    cam().update([](camera_config_t& c) { c.answers[0x701].status = 0x40900105; });
    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(pu_query_records(session_, &q, &none), 0x900105);
    EXPECT_EQ(none, nullptr);
}

TEST_P(record_query_calls, arguments_are_checked_first) {
    start_and_login();
    const auto q = today();
    void* list = nullptr;
    _RECORD_FILE_INFO f{};
    EXPECT_EQ(pu_query_records(nullptr, &q, &list), 0x1000003);
    EXPECT_EQ(pu_query_records(session_, nullptr, &list), 0x1000003);
    EXPECT_EQ(pu_query_records(session_, &q, nullptr), 0x1000003);
    EXPECT_EQ(pu_next_record(nullptr, &f), 0x1000003);
    EXPECT_EQ(pu_free_records(nullptr), 0x1000003);
    ASSERT_EQ(pu_query_records(session_, &q, &list), 0);
    EXPECT_EQ(pu_next_record(list, nullptr), 0x1000003);
    EXPECT_EQ(pu_free_records(list), 0);
    void* h = session_;
    ASSERT_EQ(pu_logout(h), 0);
    session_ = nullptr;
    EXPECT_EQ(pu_query_records(h, &q, &list), -1);
}

TEST_P(record_query_calls, the_query_texts_travel_unchanged) {
    start_and_login([](camera_config_t& c) { c.records.channel = -1; });
    auto q = today();
    q.channel = 3;
    std::memset(q.search_time, 'z', sizeof(q.search_time));  // no terminator: cut to 9
    void* list = nullptr;
    ASSERT_EQ(pu_query_records(session_, &q, &list), 0);
    pu_free_records(list);
    auto sent = cam().recorder().frames_of(0x701);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.find("<StartTime>2015-03-01 00:00:00</StartTime>"), std::string::npos);
    EXPECT_NE(sent[0].body.find("<SearchTime>zzzzzzzzz</SearchTime>"), std::string::npos);
    EXPECT_NE(sent[0].body.find("<Channel>3</Channel>"), std::string::npos);
}

// A day with more recordings than one list holds, or an answer holding more than its own count
// says: the caller gets the first entries and is told that the answer holds more; one list's worth
// exactly, or a count higher than what is held, is told whole.
TEST_P(record_query_calls, an_answer_with_more_entries_than_a_list_holds_is_told_incomplete) {
    struct answer_case {
        size_t files;
        std::optional<std::string> total_count;  // the answer's TotalCount text, else the files
        int code;
        size_t listed;
    };
    const size_t full = PU_MAX_RECORD_ENTRIES;
    for (const answer_case& c :
         {answer_case{5000, {}, api_list_incomplete, full},
          answer_case{full + 1, {}, api_list_incomplete, full}, answer_case{full, {}, api_ok, full},
          answer_case{full + 1, "100000", api_list_incomplete, full},
          answer_case{100, "100000", api_ok, 100},
          answer_case{5000, "4096", api_list_incomplete, full},
          answer_case{5000, "3", api_list_incomplete, 3},
          answer_case{5000, "0", api_list_incomplete, 0},
          answer_case{5000, "many", api_list_incomplete, 0}}) {
        SCOPED_TRACE(std::to_string(c.files) + " files, count " + c.total_count.value_or("held"));
        if (camera_) {
            pu_logout(session_);
            session_ = nullptr;
        }
        start_and_login([&](camera_config_t& cfg) {
            cfg.records.total_count = c.total_count;
            cfg.records.files.resize(c.files);
            for (size_t i = 0; i < c.files; ++i) {
                // One recording every 17 s through the day.
                const size_t at = i * 17;
                char start[32];
                std::snprintf(start, sizeof start, "2015-03-01 %02zu:%02zu:%02zu", at / 3600,
                              at / 60 % 60, at % 60);
                cfg.records.files[i].start_time = start;
                cfg.records.files[i].file_name = "rec" + std::to_string(i) + ".dat";
            }
        });
        const auto q = today();
        void* list = nullptr;
        ASSERT_EQ(pu_query_records(session_, &q, &list), c.code);
        ASSERT_NE(list, nullptr);
        _RECORD_FILE_INFO f{};
        size_t n = 0;
        std::string last;
        while (pu_next_record(list, &f) == 0) {
            last = f.file_name;
            ++n;
        }
        EXPECT_EQ(n, c.listed);
        if (c.listed > 0) {
            EXPECT_EQ(last, "rec" + std::to_string(c.listed - 1) + ".dat");
        }
        EXPECT_EQ(pu_free_records(list), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(v, record_query_calls, kx::test::both_versions, kx::test::version_name);

}  // namespace
