// The record query against the camera simulator in both versions, and its answer's parsing
// with gaps, missing attributes and hostile counts.
#include "protocol/commands/record_query_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "command_body.h"
#include "runtime/xml.h"
#include "session_fixture.h"
#include "xml_body.h"

namespace {

using namespace std::chrono_literals;
using kx::sim::camera_config_t;
using kx::test::xml_children_t;

// Builds record queries, sends them through a logged-in session or feeds them an answer directly,
// and compares the record handed to the completion. The session tests go through ask(), which
// leaves the latest answer in rec_ for the checks, or drive the waiter themselves where the
// connection is closed midway or the answer takes long. The parsing tests go through parse(),
// which needs no camera and returns the record by value. Both routes start from the same one-day
// query, whose unset fields stay zero. The class table patched by counted_xml_moves is shared by
// all XML use, so the patch must enclose nothing but one direct parse.
PROTO_PLAYBACK_QUERY_REQ_ query_of_day() {
    PROTO_PLAYBACK_QUERY_REQ_ q{};
    q.Channel = 1;
    q.RecordType = 7;
    std::strcpy(q.StartTime, "2015-03-01 00:00:00");
    std::strcpy(q.EndTime, "2015-03-01 23:59:59");
    q.SearchMode = 1;
    return q;
}

class record_query : public kx::test::versioned_session {
protected:
    // Sends one query and returns its status, or -1 when no result came within run()'s five
    // seconds. run() also drops the creator's reference, so the command must not be used
    // afterwards. rec_ is replaced on every call, also when the status is an error.
    int ask(const PROTO_PLAYBACK_QUERY_REQ_& q = query_of_day()) {
        bas::TAsynWaiter<void(PROTO_PLAYBACK_QUERY_RESP_, int)> w;
        const int status = run(record_query_commant_t::create(&q, w.completion()), w);
        rec_ = w.take_result();
        return status;
    }
    PROTO_PLAYBACK_QUERY_RESP_ rec_;
};

TEST_P(record_query, sends_the_query_in_order_and_lists_three_files_with_a_gap) {
    start_and_login([](camera_config_t& c) {
        c.records.channel = -1;
        c.records.files.resize(3);
        c.records.files[0].file_name = "a.dat";
        c.records.files[1].present = false;  // FileInfo2 missing
        c.records.files[2].file_name = "c.dat";
        c.records.files[2].record_type = std::nullopt;
    });
    ASSERT_EQ(ask(), 0);
    auto sent = cam().recorder().frames_of(0x701);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(kx::test::is_text_with_one_nul(sent[0].body, sent[0].header.length));
    // The comparison includes the order of the elements. query_of_day() sets no SearchTime, yet
    // the element is still expected, with an empty text.
    EXPECT_EQ(kx::test::xml_children(sent[0].body),
              (xml_children_t{{"Channel", "1"},
                              {"RecordType", "7"},
                              {"StartTime", "2015-03-01 00:00:00"},
                              {"EndTime", "2015-03-01 23:59:59"},
                              {"SearchMode", "1"},
                              {"SearchTime", ""}}));
    EXPECT_EQ(rec_.Channel, 1u);
    EXPECT_STREQ(rec_.MonReasult, "OK");
    // Must stop the test on failure: the lines below dereference file(0) to file(2).
    ASSERT_EQ(rec_.TotalCount, 3u);
    EXPECT_STREQ(rec_.file(0)->FileName, "a.dat");
    EXPECT_STREQ(rec_.file(0)->StartTime, "2015-03-01 00:00:00");
    EXPECT_STREQ(rec_.file(0)->EndTime, "2015-03-01 00:10:00");
    EXPECT_EQ(rec_.file(0)->RecordType, 7);
    ASSERT_NE(rec_.file(1), nullptr);  // the gap: an all-zero entry
    EXPECT_EQ(rec_.file(1)->FileName[0], 0);
    EXPECT_EQ(rec_.file(1)->RecordType, 0);
    EXPECT_STREQ(rec_.file(2)->FileName, "c.dat");
    // An attribute left out of a present element gives -1, whereas an entry with no element at all
    // keeps 0, as file(1) does above. The two cases stay distinguishable.
    EXPECT_EQ(rec_.file(2)->RecordType, -1);  // no RecordType attribute
}

TEST_P(record_query, a_device_error_gives_an_empty_list_with_its_status) {
    start_and_login([](camera_config_t& c) { c.answers[0x701].status = 0x15; });
    // The device's own status comes through unchanged, not mapped to one of the session's 0x409
    // codes.
    EXPECT_EQ(ask(), 0x15);
    EXPECT_EQ(rec_.TotalCount, 0u);
    EXPECT_EQ(rec_.files, nullptr);
}

TEST_P(record_query, the_session_failure_reaches_a_waiting_query) {
    start_and_login([](camera_config_t& c) { c.answers[0x701].silent = true; });
    bas::TAsynWaiter<void(PROTO_PLAYBACK_QUERY_RESP_, int)> w;
    const auto q = query_of_day();
    // send() returns only once the camera has recorded the request, so the close below hits a
    // command that is already waiting for its answer.
    ASSERT_TRUE(send(record_query_commant_t::create(&q, w.completion()), 0x701));
    cam().close_connection();
    ASSERT_EQ(w.wait(5000), 0);
    // The mask keeps the upper twelve bits, so each code of the session's family passes:
    // 0x40900105 and 0x40900106 both reduce to 0x40900000. Which of them arrives is left open.
    EXPECT_EQ(static_cast<unsigned>(w.code()) & 0xFFF00000u, 0x40900000u);
    EXPECT_EQ(w.take_result().TotalCount, 0u);
}

TEST_P(record_query, a_total_count_without_a_number_lists_the_files_present) {
    start_and_login([](camera_config_t& c) {
        c.records.total_count = "";
        c.records.files.resize(2);
    });
    ASSERT_EQ(ask(), 0);
    // With no number to limit the list, its length comes from the file elements found, here two.
    EXPECT_EQ(rec_.TotalCount, 2u);
    ASSERT_NE(rec_.file(1), nullptr);
    EXPECT_STREQ(rec_.file(1)->FileName, "rec0001.dat");
}

// An answer of the full 4096 files whose file elements stand among 400,000 empty siblings is
// read whole, and the session's heartbeat goes on after it (that it is read in one walk, not a
// look-up per file, is counted below).
TEST_P(record_query, an_answer_among_many_siblings_is_read_whole_and_the_session_goes_on) {
    std::string body = "<Message><Channel>0</Channel><TotalCount>4096</TotalCount>";
    // The last file stands first and the first file last, so entries have to be placed by the
    // number in the element's name and not by their position. The walk also has to reach the very
    // end to find file 1.
    body += "<FileInfo4096 FileName=\"last\"/>";
    // Each sibling "<e/>" takes 4 characters; the extra 100 leave room for the closing piece.
    body.reserve(body.size() + 400000 * 4 + 100);
    for (int i = 0; i < 400000; ++i) body += "<e/>";
    body += "<FileInfo1 FileName=\"first\"/></Message>";
    kx::timing().heartbeat_interval_ms = 200;
    start_and_login([&](camera_config_t& c) { c.answers[0x701].body = body; });
    const auto q = query_of_day();
    bas::TAsynWaiter<void(PROTO_PLAYBACK_QUERY_RESP_, int)> w;
    // Handed over by add() and release() instead of run(), because run() gives up after 5 seconds
    // and this large answer is allowed 60.
    auto* command = record_query_commant_t::create(&q, w.completion());
    add(command);
    command->release();
    ASSERT_EQ(w.wait(60000), 0);
    ASSERT_EQ(w.code(), 0);
    rec_ = w.take_result();
    ASSERT_EQ(rec_.TotalCount, 4096u);
    EXPECT_STREQ(rec_.file(0)->FileName, "first");
    EXPECT_STREQ(rec_.file(4095)->FileName, "last");
    EXPECT_EQ(rec_.file(1)->FileName[0], 0);
    // Counted after the answer has been delivered, so one more heartbeat can only have been
    // received after this point.
    const size_t beats = cam().recorder().count(0xA01);
    EXPECT_TRUE(cam().recorder().wait_count(0xA01, beats + 1, 20s));
}

INSTANTIATE_TEST_SUITE_P(v, record_query, kx::test::both_versions, kx::test::version_name);

// Parses one answer text without a session: the command is given the text and status directly
// under the query's code 0x701. Pass got to see the status the completion was told; the record
// alone does not show it.
PROTO_PLAYBACK_QUERY_RESP_ parse(const std::string& text, uint32_t status = 0, int* got = nullptr) {
    bas::TAsynWaiter<void(PROTO_PLAYBACK_QUERY_RESP_, int)> w;
    const auto q = query_of_day();
    kx::test::answer_directly(record_query_commant_t::create(&q, w.completion()), 0x701, text,
                              status);
    EXPECT_EQ(w.wait(1000), 0);
    if (got) *got = w.code();
    return w.take_result();
}

// Counts the XML module's moves while it lives: steps from element to element (first_element,
// next_element) and look-ups by name (first_child, last_child, next_sibling, prev_sibling,
// find_all), each of which scans siblings. It patches the module's class table, so nothing else
// may use XML meanwhile: only for answers parsed on the test's own thread.
class counted_xml_moves {
public:
    // Only one object may live at a time. A second one would save the already patched functions as
    // the originals, and each patched function would then call itself without end. The table has
    // to be copied before the first entry is replaced, and the counters start again at zero for
    // each object.
    counted_xml_moves() : table_(xml_r::vtbl()) {
        original_ = *table_;
        steps_ = 0;
        lookups_ = 0;
        table_->first_element = [](void* self, void* node) {
            ++steps_;
            return original_.first_element(self, node);
        };
        table_->next_element = [](void* self, void* node) {
            ++steps_;
            return original_.next_element(self, node);
        };
        table_->first_child = [](void* self, void* node, const char* name) {
            ++lookups_;
            return original_.first_child(self, node, name);
        };
        table_->last_child = [](void* self, void* node, const char* name) {
            ++lookups_;
            return original_.last_child(self, node, name);
        };
        table_->next_sibling = [](void* self, void* node, const char* name) {
            ++lookups_;
            return original_.next_sibling(self, node, name);
        };
        table_->prev_sibling = [](void* self, void* node, const char* name) {
            ++lookups_;
            return original_.prev_sibling(self, node, name);
        };
        table_->find_all = [](void* self, void* node, const char* name, void** start, void** next) {
            ++lookups_;
            return original_.find_all(self, node, name, start, next);
        };
    }
    // Puts the whole table back, so XML used after the scope runs uncounted.
    ~counted_xml_moves() { *table_ = original_; }
    counted_xml_moves(const counted_xml_moves&) = delete;
    counted_xml_moves& operator=(const counted_xml_moves&) = delete;

    size_t steps() const { return steps_; }
    size_t lookups() const { return lookups_; }

private:
    // The original table and the counters are static because the replacement functions capture
    // nothing and so cannot reach an object.
    static inline xml_intf_t original_{};
    static inline size_t steps_ = 0;
    static inline size_t lookups_ = 0;
    xml_intf_t* table_;
};

// The full 4096 files among many empty siblings are read in one walk over the root's children:
// a step per child and a few look-ups by name for the answer's other fields, never a look-up
// per file (each one scans every sibling: the work grows as files times siblings).
TEST(record_query_answer, many_files_among_many_siblings_are_read_in_one_walk) {
    constexpr size_t k_siblings = 20000;
    std::string body = "<Message><Channel>0</Channel><TotalCount>4096</TotalCount>";
    body += "<FileInfo4096 FileName=\"last\"/>";
    for (size_t i = 0; i < k_siblings; ++i) body += "<e/>";
    // Adds files 2 to 4095; with 4096 above and 1 below, every number occurs once.
    for (int n = 2; n < 4096; ++n) body += "<FileInfo" + std::to_string(n) + "/>";
    body += "<FileInfo1 FileName=\"first\"/></Message>";
    // Channel and TotalCount, the files and the empty siblings: 2 + 4096 + 20000 = 24098.
    const size_t children = 2 + 4096 + k_siblings;

    PROTO_PLAYBACK_QUERY_RESP_ rec;
    size_t steps = 0;
    size_t lookups = 0;
    {
        // The inner scope restores the class table before the checks, so the counts are copied out
        // while the object still lives.
        counted_xml_moves counted;
        rec = parse(body);
        steps = counted.steps();
        lookups = counted.lookups();
    }
    ASSERT_EQ(rec.TotalCount, 4096u);
    EXPECT_STREQ(rec.file(0)->FileName, "first");
    EXPECT_STREQ(rec.file(4095)->FileName, "last");
    // One walk takes one first_element and then one next_element per child, the last of which
    // finds nothing: 1 + 24098 = 24099 steps.
    EXPECT_LE(steps, children + 1) << "more than one walk over the root's children";
    // The limit does not depend on the number of files; one look-up per file would already make
    // 4096.
    EXPECT_LT(lookups, 16u) << "a look-up by name per file";
}

// Writes an answer with one file element per number, in the order given; file n is named "fn". The
// total is a text so that cases can state an empty or non-numeric count.
std::string files_xml(const std::string& total, std::initializer_list<int> numbers) {
    std::string s = "<Message><Channel>0</Channel><TotalCount>" + total +
                    "</TotalCount><MonReasult>OK</MonReasult>";
    for (int n : numbers)
        s += "<FileInfo" + std::to_string(n) + " StartTime=\"s\" EndTime=\"e\" FileName=\"f" +
             std::to_string(n) + "\" RecordType=\"1\"/>";
    return s + "</Message>";
}

struct count_case {
    const char* name;
    std::string body;
    // The TotalCount expected after parsing, which may differ from the one stated in the body.
    uint32_t entries;
    bool more = false;  // the answer holds file elements past those read
};

class file_counts : public ::testing::TestWithParam<count_case> {};

// The list ends at the highest-numbered file present within the stated count and never passes
// 4096. A count of "1000" with files 1 and 2 gives 2, while "3" with files 1 and 3 gives 3, the
// gap included. An empty count or "-1" sets no limit, but "many" or no count element gives 0. more
// is set when a validly numbered file lies beyond the list: "5000" with files 1, 4096 and 4097
// gives 4096 entries and more.
TEST_P(file_counts, cut_to_the_last_file_element_present) {
    auto r = parse(GetParam().body);
    EXPECT_EQ(r.TotalCount, GetParam().entries);
    // An empty list has no array at all, so files is null exactly when there are no entries.
    EXPECT_EQ(r.files != nullptr, GetParam().entries > 0);
    EXPECT_EQ(r.more != 0, GetParam().more);
    // Every index below TotalCount must yield an entry, also where the answer had no element for
    // it.
    for (uint32_t i = 0; i < r.TotalCount; ++i) ASSERT_NE(r.file(i), nullptr);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(table, file_counts, ::testing::Values(
    count_case{"two", files_xml("2", {1, 2}), 2},
    count_case{"gap_in_three", files_xml("3", {1, 3}), 3},
    count_case{"beyond_total_not_read", files_xml("1", {1, 2}), 1, true},
    count_case{"no_number", files_xml("", {1, 2}), 2},
    count_case{"text", files_xml("many", {1}), 0, true},
    count_case{"thousand_with_two", files_xml("1000", {1, 2}), 2},
    count_case{"minus_one", files_xml("-1", {1}), 1},
    count_case{"stated_without_files", files_xml("5", {}), 0},
    count_case{"zero", files_xml("0", {1}), 0, true},
    count_case{"no_total", "<Message><FileInfo1 FileName=\"f\"/></Message>", 0, true},
    count_case{"broken_xml", "<Message><TotalCount>3</TotalCount><FileInfo1", 0},
    count_case{"no_body", "", 0},
    count_case{"out_of_order", files_xml("3", {3, 1, 2}), 3},
    count_case{"one_past_a_full_list", files_xml("5000", {1, 4096, 4097}), 4096, true},
    count_case{"a_full_list_whole", files_xml("4096", {1, 4096}), 4096},
    count_case{"numbered_far_past_its_count", files_xml("2", {1, 2, 99999}), 2, true},
    count_case{"nothing_past_a_high_count", files_xml("100000", {1, 2}), 2},
    count_case{"past_a_comment_and_text",
               "<Message><TotalCount>2</TotalCount><FileInfo1/><!-- c -->tail<FileInfo2/></Message>",
               2},
    count_case{"numbers_that_are_no_numbers",
               "<Message><TotalCount>9</TotalCount><FileInfo01/><FileInfo/><FileInfo-1/>"
               "<FileInfo1x/><FileInfo99999999999/><FileInfo2/></Message>",
               2}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(record_answers, texts_are_cut_to_their_fields) {
    // The file name and times are longer than their fields, while the ten characters of mon fit,
    // so both cutting and whole copying are covered.
    const std::string name(300, 'f'), time(30, 't'), mon(10, 'm');
    auto r = parse("<Message><TotalCount>1</TotalCount><MonReasult>" + mon +
                   "</MonReasult><FileInfo1 StartTime=\"" + time + "\" EndTime=\"" + time +
                   "\" FileName=\"" + name + "\"/></Message>");
    ASSERT_EQ(r.TotalCount, 1u);
    // 259 of the 300 characters are kept, and the times below keep 24 of 30.
    EXPECT_EQ(std::string(r.file(0)->FileName), name.substr(0, 259));
    EXPECT_EQ(std::string(r.file(0)->StartTime), time.substr(0, 24));
    EXPECT_EQ(std::string(r.file(0)->EndTime), time.substr(0, 24));
    EXPECT_EQ(std::string(r.MonReasult), mon);
    // The whole rest of the field must be zero, not just the byte that ends the text.
    for (size_t i = mon.size(); i < sizeof(r.MonReasult); ++i) ASSERT_EQ(r.MonReasult[i], 0);
}

// The second FileInfo1 must neither overwrite the first entry nor add another one to the list.
TEST(record_answers, the_first_of_a_repeated_file_element_counts) {
    auto r = parse(
        "<Message><TotalCount>1</TotalCount><FileInfo1 FileName=\"a\"/>"
        "<FileInfo1 FileName=\"b\"/></Message>");
    ASSERT_EQ(r.TotalCount, 1u);
    EXPECT_STREQ(r.file(0)->FileName, "a");
}

TEST(record_answers, a_failure_notice_gives_an_empty_record_even_with_a_body) {
    int status = 0;
    // The body alone would give two entries; the non-zero status must keep them out of the record.
    auto r = parse(files_xml("2", {1, 2}), 0x40900105, &status);
    EXPECT_EQ(status, 0x40900105);
    EXPECT_EQ(r.TotalCount, 0u);
}

TEST(record_answers, a_copy_starts_again_at_entry_zero_and_owns_the_list) {
    auto r = parse(files_xml("2", {1, 2}));
    // Moved off zero so that a copy which took the cursor along would show 2 instead of 0.
    r.cursor = 2;
    PROTO_PLAYBACK_QUERY_RESP_ copy(r);
    EXPECT_EQ(copy.cursor, 0u);
    EXPECT_EQ(copy.TotalCount, 2u);
    // Copying hands the list over: the source is marked as moved from, and the copy is the one to
    // read from now on.
    EXPECT_EQ(r.moved, 1);
    EXPECT_EQ(copy.moved, 0);
    EXPECT_STREQ(copy.file(1)->FileName, "f2");
}

TEST(record_answers, the_query_texts_are_terminated_whatever_the_caller_left) {
    PROTO_PLAYBACK_QUERY_REQ_ q;
    // Fills every byte, so no text field holds a terminating zero and a plain string copy would
    // run on past its end.
    std::memset(&q, 'x', sizeof(q));
    q.Channel = 0;
    bas::TAsynWaiter<void(PROTO_PLAYBACK_QUERY_RESP_, int)> w;
    auto* c = record_query_commant_t::create(&q, w.completion());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->body_);
    EXPECT_LT(c->header_.length, 400u);  // 24 + 24 + 9 characters of text at most
    // Completes the command with an empty body, so the waiter is told a result before it goes out
    // of scope.
    kx::test::answer_directly(c, 0x701, "");
    ASSERT_EQ(w.wait(1000), 0);
    // Without a query no command is made, so there is nothing to release; run() turns such a null
    // into -1.
    EXPECT_EQ(record_query_commant_t::create(nullptr, w.completion()), nullptr);
}

}  // namespace
