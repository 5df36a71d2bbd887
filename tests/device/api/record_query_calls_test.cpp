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

// One recording every 17 s through the day, `files` of them.
void fill_the_day(camera_config_t& cfg, size_t files) {
    cfg.records.files.resize(files);
    for (size_t i = 0; i < files; ++i) {
        const size_t at = i * 17;
        char start[32];
        std::snprintf(start, sizeof start, "2015-03-01 %02zu:%02zu:%02zu", at / 3600, at / 60 % 60,
                      at % 60);
        cfg.records.files[i].start_time = start;
        cfg.records.files[i].file_name = "rec" + std::to_string(i) + ".dat";
    }
}

// A day with more recordings than one list holds, or an answer holding more than its own count
// says: the call succeeds as ever, the caller gets the first entries and the list says that the
// answer holds more; one list's worth exactly, or a count higher than what is held, is whole.
TEST_P(record_query_calls, an_answer_with_more_entries_than_a_list_holds_is_told_incomplete) {
    struct answer_case {
        size_t files;
        std::optional<std::string> total_count;  // the answer's TotalCount text, else the files
        int incomplete;
        size_t listed;
    };
    const size_t full = PU_MAX_RECORD_ENTRIES;
    // Answers of thousands of entries: the call's limit is not what these cases are about, and a
    // loaded machine takes longer than the fixture's to build and read one. The field's limit.
    kx::timing().device_request_wait_ms = 60000;
    for (const answer_case& c :
         {answer_case{5000, {}, 1, full}, answer_case{full + 1, {}, 1, full},
          answer_case{full, {}, 0, full}, answer_case{full + 1, "100000", 1, full},
          answer_case{100, "100000", 0, 100}, answer_case{5000, "4096", 1, full},
          answer_case{5000, "3", 1, 3}, answer_case{5000, "0", 1, 0},
          answer_case{5000, "many", 1, 0}}) {
        SCOPED_TRACE(std::to_string(c.files) + " files, count " + c.total_count.value_or("held"));
        if (camera_) {
            pu_logout(session_);
            session_ = nullptr;
        }
        start_and_login([&](camera_config_t& cfg) {
            cfg.records.total_count = c.total_count;
            fill_the_day(cfg, c.files);
        });
        const auto q = today();
        void* list = nullptr;
        ASSERT_EQ(pu_query_records(session_, &q, &list), 0);
        ASSERT_NE(list, nullptr);
        int incomplete = -7;
        ASSERT_EQ(pu_records_incomplete(list, &incomplete), 0);
        EXPECT_EQ(incomplete, c.incomplete);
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
        incomplete = -7;  // still told after the walk
        ASSERT_EQ(pu_records_incomplete(list, &incomplete), 0);
        EXPECT_EQ(incomplete, c.incomplete);
        EXPECT_EQ(pu_free_records(list), 0);
        EXPECT_EQ(pu_records_incomplete(list, &incomplete), -1);
    }
}

// The ask of a list's state is checked like the walk: null handle or out, a freed list.
TEST_P(record_query_calls, the_incomplete_ask_checks_its_arguments) {
    start_and_login();
    const auto q = today();
    void* list = nullptr;
    int incomplete = -7;
    EXPECT_EQ(pu_records_incomplete(nullptr, &incomplete), 0x1000003);
    EXPECT_EQ(incomplete, -7);
    ASSERT_EQ(pu_query_records(session_, &q, &list), 0);
    EXPECT_EQ(pu_records_incomplete(list, nullptr), 0x1000003);
    ASSERT_EQ(pu_records_incomplete(list, &incomplete), 0);
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(pu_free_records(list), 0);
    incomplete = -7;
    EXPECT_EQ(pu_records_incomplete(list, &incomplete), -1);
    EXPECT_EQ(incomplete, -7);
}

// A caller written to the plain contract ("0 and a list; anything else is a failure and no
// list") walks and frees a cut list like any other. A list it never freed would stay in the
// handle table, out of the leak checker's sight, so the test asks the handle itself.
TEST_P(record_query_calls, a_cut_list_is_freed_by_the_plain_success_path) {
    start_and_login([](camera_config_t& cfg) { fill_the_day(cfg, 5000); });
    const auto q = today();
    void* list = nullptr;
    size_t walked = 0;
    if (const int rc = pu_query_records(session_, &q, &list); rc == 0) {
        _RECORD_FILE_INFO f{};
        while (pu_next_record(list, &f) == 0) ++walked;
        EXPECT_EQ(pu_free_records(list), 0);
    } else {
        ADD_FAILURE() << "a cut answer is told as a failure: " << std::hex << rc;
    }
    EXPECT_EQ(walked, static_cast<size_t>(PU_MAX_RECORD_ENTRIES));
    EXPECT_EQ(pu_free_records(list), -1);  // the one list handed out is gone
}

INSTANTIATE_TEST_SUITE_P(v, record_query_calls, kx::test::both_versions, kx::test::version_name);

}  // namespace
