// Replies of ten-odd megabytes made of millions of empty elements, each of which a reader would
// turn into a node or a record: every reader refuses them (or reads the little they hold) within
// a memory growth of a small multiple of the reply, never the gigabytes a document of one heap
// object per element costs. The time is the benchmarks' to measure; a reader that became
// quadratic again would not end within the program's time-out at these sizes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cloud/cloud_codes.h"
#include "cloud/web_records.h"
#include "protocol/xml_cursor.h"
#include "reply_memory.h"
#include "runtime/callback.h"
#include "runtime/object.h"
#include "service/list_reply.h"
#include "service/reply_budget.h"
#include "service/reply_reading.h"
#include "service/service_impl.h"
#include "update/update_check.h"

namespace {

using cloud_test::peak_bytes;
using cloud_test::soap_reply;

constexpr std::size_t k_elements = std::size_t{3} << 20;  // 12 MiB of "<a/>"

std::string many_empty_elements() {
    std::string s;
    s.reserve(k_elements * 4);
    for (std::size_t i = 0; i < k_elements; ++i) s += "<a/>";
    return s;
}

struct hostile_case_t {
    const char* name;
    std::string text;
    std::function<bool(const char*)> refused;  // true when the reader turned the reply down
    bool expect_refused;
    // The reply goes to the XML module's document, which its list's budget lets grow to that
    // budget, at 256 bytes a '<' (about what the sanitizer's allocator spends on a node).
    bool document = false;
};

// Reads c's reply, expecting its refusal (or not), within a peak memory growth of a small
// multiple of the reply.
void read_within_bounds(const hostile_case_t& c) {
    const std::size_t before = peak_bytes();
    EXPECT_EQ(c.refused(c.text.c_str()), c.expect_refused) << c.name;
    const std::size_t growth = peak_bytes() - before;
    // Sixteen bytes a node for the lean reader (a node per four bytes), doubled while its table
    // grows, and room for the sanitizers' own bookkeeping.
    const std::size_t lean = 12 * c.text.size() + (std::size_t{64} << 20);
    const std::size_t document =
        2 * cloud_reply::reply_budget_t::allowance(c.text.size()) + (std::size_t{64} << 20);
    EXPECT_LT(growth, c.document ? document : lean)
        << c.name << ": " << (growth >> 20) << " MiB for " << (c.text.size() >> 20) << " MiB";
}

TEST(CloudHostileReply, ManyEmptyElementsCostBoundedMemory) {
    const std::string elements = many_empty_elements();
    std::vector<hostile_case_t> cases;
    // Read through the XML module's document: refused before any node is made.
    cases.push_back({"user info", soap_reply("GetUserInfo", elements),
                     [](const char* text) {
                         xml_cursor doc;
                         return !cloud_reply::open_result(doc, text, "GetUserInfo");
                     },
                     true});
    cases.push_back({"update check",
                     "<UpdateInfo><Name>client</Name><Files>" + elements + "</Files></UpdateInfo>",
                     [](const char* text) {
                         _KXUpdateInfo info;
                         return read_update_info(text, info) == cloud_err_malformed &&
                                info.Files == nullptr;
                     },
                     true});
    cases.push_back({"fault",
                     "<soap:Envelope><soap:Body>" + elements + "</soap:Body></soap:Envelope>",
                     [](const char* text) {
                         xml_cursor doc;
                         return !cloud_reply::decode_reply(doc, text);
                     },
                     true});
    // A list the lean reader does not take (an instruction in it, which no SOAP reply holds)
    // falls back to the document, which the list's budget refuses before any node is made: for
    // its size, as the records would be.
    auto read_list = [](const char* text, auto read) {
        cloud_reply::reply_budget_t budget(std::strlen(text));
        return cloud_reply::read_list_reply(text, "GetDeviceList", budget, read);
    };
    cases.push_back(
        {"list with an instruction", soap_reply("GetDeviceList", elements, "<?from the service?>"),
         [&](const char* text) {
             return read_list(text, [](auto&, bool) { return cloud_ok; }) == cloud_err_over_budget;
         },
         true});
    // A list of what a reply may hold (a comment and references among them) is read by the lean
    // reader: its children are counted, each exactly once (the comment, as the XML module's
    // document has it, one of them), at sixteen bytes a node.
    for (const char* extra : {"", "<!-- from the service -->", "<a>&#233;&#xD;&#xA;\r\n</a>"}) {
        const int children = static_cast<int>(k_elements) + (*extra ? 1 : 0);
        cases.push_back({"list read lean", soap_reply("GetDeviceList", elements + extra),
                         [&read_list, children](const char* text) {
                             const int count = read_list(text, [](auto& result, bool levels) {
                                 return levels ? result.child_count() : -1;
                             });
                             return count != children;
                         },
                         false});
    }
    for (const hostile_case_t& c : cases) read_within_bounds(c);
}

// The client's own readers, each delivering its one result: replies of many empty entries, of
// the plain shape (read by the lean reader, the entries' records then refused by the budget) and
// not (refused before a document is made).
TEST(CloudHostileReply, TheClientsReadersRefuseListsOfManyEmptyEntries) {
    using reader_t = void (ServiceImpl::*)(int, const char*, ServiceImpl::done_t);
    auto entries = [](const char* entry) {
        std::string s;
        const std::size_t each = std::strlen(entry);
        s.reserve(k_elements * 4 + each);
        while (s.size() < k_elements * 4) s += entry;
        return s;
    };
    ServiceImpl* const client = bio_new_object<ServiceImpl>();
    auto through = [client](const char* op, reader_t reader, int refusal) {
        return [client, op, reader, refusal](const char* text) {
            std::vector<int> codes;
            bas::callback<void(int, bool)> cb([&codes](int code, bool) { codes.push_back(code); });
            soap_completion_t completion =
                ServiceImpl::reader_completion(client, op, reader, cb.get());
            completion.i_call(0, text);
            return codes == std::vector<int>{refusal};
        };
    };
    // A text that is no list, refused before a document is made, is malformed; a list whose
    // entries or document would cost more than its size allows is over the budget.
    const int malformed = cloud_err_malformed, over = cloud_err_over_budget;
    const hostile_case_t cases[] = {
        {"user info", soap_reply("GetUserInfo", many_empty_elements()),
         through("GetUserInfo", &ServiceImpl::on_get_user_info, malformed), true},
        {"alarm history", soap_reply("GetAlarmHistory", entries("<AlarmHistoryInfo/>")),
         through("GetAlarmHistory", &ServiceImpl::on_get_alarm_history, over), true},
        {"alarm history with a comment",
         soap_reply("GetAlarmHistory", entries("<AlarmHistoryInfo/>"), "<!-- c -->"),
         through("GetAlarmHistory", &ServiceImpl::on_get_alarm_history, over), true},
        {"shared devices", soap_reply("GetShareDevice", entries("<ShareDeviceInfo/>")),
         through("GetShareDevice", &ServiceImpl::on_get_share_device, over), true},
        {"shared device tags",
         soap_reply("GetShareDevice", "<ShareDeviceInfo><Tags>" + many_empty_elements() +
                                          "</Tags></ShareDeviceInfo>"),
         through("GetShareDevice", &ServiceImpl::on_get_share_device, over), true},
        // Last: its document is the largest.
        {"alarm history with an instruction",
         soap_reply("GetAlarmHistory", entries("<AlarmHistoryInfo/>"), "<?c?>"),
         through("GetAlarmHistory", &ServiceImpl::on_get_alarm_history, over), true, true},
    };
    for (const hostile_case_t& c : cases) read_within_bounds(c);
    client->release();
}

TEST(CloudHostileReply, ADocumentIsAllowedItsMarksByTheTextsSize) {
    using limits = cloud_reply::document_limits_t;
    const std::size_t floor_marks = limits::k_floor / limits::k_bytes_per_mark;
    EXPECT_EQ(limits::max_marks(0), floor_marks);
    EXPECT_EQ(limits::max_marks(std::size_t{1} << 30),
              (std::size_t{1} << 30) * limits::k_per_text_byte / limits::k_bytes_per_mark);
    EXPECT_EQ(limits::max_marks(SIZE_MAX), SIZE_MAX / limits::k_bytes_per_mark);  // no wrap

    // Just within and just past the allowance of a short text.
    auto with_marks = [](std::size_t n) {
        std::string s = "<r>";
        for (std::size_t i = 1; i + 1 < n; ++i) s += "<a/>";
        return s + "</r>";
    };
    EXPECT_TRUE(cloud_reply::document_fits(with_marks(floor_marks).c_str()));
    EXPECT_FALSE(cloud_reply::document_fits(with_marks(floor_marks + 1).c_str()));
    EXPECT_FALSE(cloud_reply::document_fits(nullptr));
    xml_cursor doc;
    EXPECT_TRUE(cloud_reply::decode_reply(doc, with_marks(floor_marks).c_str()));
    EXPECT_FALSE(cloud_reply::decode_reply(doc, with_marks(floor_marks + 1).c_str()));
}

}  // namespace
