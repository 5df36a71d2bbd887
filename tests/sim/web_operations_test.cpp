// The simulated web service's operations of the store, inspection, message and account screens
// over its model, and its check of the attendance record's hash word. Plain HTTP keeps these
// quick; the HTTPS side is the same server and has tests of its own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <memory>

#include "sim/message_sample.h"
#include "sim/store_tree_sample.h"
#include "sim/web_service.h"

using namespace kx::sim;

namespace {

// A signed-in client of a fresh service.
class session_t {
public:
    // Signs in at construction, so a test can post at once. An empty user skips that step and
    // leaves cookie_ empty, which gives an anonymous session. The config is taken by value and
    // moved into the service, so any sample data must be in its model before this call.
    explicit session_t(const std::string& user = "zhangsan@kxdemo",
                       const std::string& pass = "pass1234", web_config_t config = {})
        : web_(std::move(config)), cli_("127.0.0.1", web_.port()) {
        // Five seconds without data ends a read, so a stalled service fails the test instead of
        // hanging it.
        cli_.set_read_timeout(5);
        if (!user.empty()) {
            const auto res = post("AuthenticateV2", {{"name", user}, {"pass", pass}});
            const std::string set_cookie = res.get_header_value("Set-Cookie");
            // Keeps the name=value pair and drops the attributes: "k=v; path=/" becomes "k=v".
            // Without a ';' the find gives npos and the whole text is kept; without a Set-Cookie
            // header the result is empty and later requests go out unsigned.
            cookie_ = set_cookie.substr(0, set_cookie.find(';'));
        }
    }

    web_service_t& web() { return web_; }

    // Signs in again as another user of the same service (its session cookie replaces ours).
    void signInAs(const std::string& user, const std::string& pass) {
        // Cleared before the call because post() would otherwise send the former user's cookie
        // with the sign-in. If the reply sets no cookie, the session stays anonymous rather than
        // falling back to the former user.
        cookie_.clear();
        const auto res = post("AuthenticateV2", {{"name", user}, {"pass", pass}});
        const std::string set_cookie = res.get_header_value("Set-Cookie");
        cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    }

    // Wraps the operation in a SOAP envelope, with the parameters as child elements in the order
    // given. The reply's own cookie is not stored here; the constructor and signInAs() do that, so
    // an AuthenticateV2 sent through field() checks a password without changing who this session
    // is.
    httplib::Response post(const std::string& op,
                           const std::vector<std::pair<std::string, std::string>>& params = {}) {
        std::string body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n<soap:Body>\n<" +
            op + " xmlns=\"http://kx-inspect.test/service\">\n";
        // Values are escaped because some hold markup characters, such as the password
        // "lisi&<pw>". Names go in unescaped, so they have to be valid element names.
        for (const auto& [name, value] : params)
            body += "<" + name + ">" + xml_escape(value) + "</" + name + ">\n";
        body += "</" + op + ">\n</soap:Body>\n</soap:Envelope>\n";
        httplib::Headers headers;
        if (!cookie_.empty()) headers.emplace("Cookie", cookie_);
        auto res = cli_.Post("/service/clientex.asmx", headers, body, "text/xml; charset=utf-8");
        // With no reply at all, dereferencing the result would be undefined, so a default response
        // with an empty body stands in. field() then yields "(none)", and the comparison fails
        // with a readable value.
        return res ? *res : httplib::Response{};
    }

    // The text of the first `<name>` in the reply to `op`.
    std::string field(const std::string& op,
                      const std::vector<std::pair<std::string, std::string>>& params,
                      const std::string& name) {
        return first(post(op, params).body, name);
    }

    // Finds a tag by plain text search, so it must be written without attributes. In "<ID>13</ID>"
    // the text starts at 0 + 2 + 2 = 4 and the closing tag is at 6, which gives "13". "(none)"
    // marks an absent element and keeps it apart from one that is present but empty. The text
    // comes back as sent, with any entities still escaped.
    static std::string first(const std::string& body, const std::string& name) {
        const auto open = body.find("<" + name + ">");
        if (open == std::string::npos) return "(none)";
        const auto from = open + name.size() + 2;
        return body.substr(from, body.find("</" + name + ">", from) - from);
    }

    // Tests pass an opening tag with its brackets, such as "<MsgInfo>", so that closing tags and
    // longer names are not counted too.
    static size_t count(const std::string& body, const std::string& what) {
        size_t n = 0;
        for (auto pos = body.find(what); pos != std::string::npos; pos = body.find(what, pos + 1))
            ++n;
        return n;
    }

    // Sends the text untouched, which lets a test post malformed JSON. The raw result is returned,
    // so callers must check that it holds a response before they dereference it.
    httplib::Result sign(const std::string& json) {
        httplib::Headers headers;
        if (!cookie_.empty()) headers.emplace("Cookie", cookie_);
        return cli_.Post("/api/Attendance/Sign", headers, json, "application/json");
    }

    // A GET of `path` (a picture the service serves).
    httplib::Result get(const std::string& path) {
        httplib::Headers headers;
        if (!cookie_.empty()) headers.emplace("Cookie", cookie_);
        return cli_.Get(path, headers);
    }

private:
    // Members are built in declaration order, and cli_ needs the port of a web_ that already
    // exists. Destruction runs the other way, so the client goes before the service it talks to.
    // Swapping the two lines breaks both.
    web_service_t web_;
    httplib::Client cli_;
    std::string cookie_;
};

// Apart from addr, hash and type, the values are fixed and must stay equal to those the test hands
// to attendance_hash(), or the valid record would be refused too. The type is written without
// quotes, as a number. Nothing is escaped, so addr must not contain a quote or a backslash.
std::string record_json(const std::string& addr, const std::string& hash,
                        const std::string& type = "1") {
    return "{\"type\":" + type + ",\"lng\":\"121.473700\",\"lat\":\"31.230400\",\"addr\":\"" +
           addr +
           "\",\"remark\":\"\",\"images\":\"abc.jpg\",\"time\":\"2016-05-01T09:00:00\","
           "\"hash\":\"" +
           hash + "\",\"agentId\":\"AGENT-1\"}";
}

}  // namespace

// The digest text is the values one after the other in the record's order, upper-case hex.
TEST(WebOperations, AttendanceRecordsAreCheckedByTheirHash) {
    const std::string addr = "上海市上海市黄浦区南京东路";
    const std::string hash = attendance_hash(1, "121.473700", "31.230400", addr, "", "abc.jpg",
                                             "2016-05-01T09:00:00", "AGENT-1");
    // Written out by hand so that attendance_hash() is checked against an independent text. There
    // are no separators: type 1 and longitude 121.473700 run together as "1121.473700", and the
    // empty remark leaves nothing between the address and "abc.jpg".
    std::string expected =
        md5_hex("1121.47370031.230400" + addr + "abc.jpg2016-05-01T09:00:00AGENT-1");
    std::transform(expected.begin(), expected.end(), expected.begin(), ::toupper);
    EXPECT_EQ(hash, expected);

    session_t s;
    auto res = s.sign(record_json(addr, hash));
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("\"ResultCode\":1"), std::string::npos) << res->body;
    ASSERT_EQ(s.web().model().attendance.size(), 1u);
    // The JSON names no user, so the id has to come from the signed-in session.
    EXPECT_EQ(s.web().model().attendance[0].user_id, "101");

    // Another address under the same hash, the hash in lower case, another kind, a missing
    // member, no JSON at all: refused, nothing recorded.
    std::string lower = hash;
    // This case needs a digest with at least one letter, since digits have no lower case. The
    // input is fixed, so the digest is the same in every run.
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (const std::string& json :
         {record_json("上海市", hash), record_json(addr, lower), record_json(addr, hash, "2"),
          std::string("{\"type\":1}"), std::string("not json")}) {
        // A refusal is still an ordinary HTTP reply, with ResultCode 0 in its body. That is why
        // the result itself must be present even for text that is not JSON.
        res = s.sign(json);
        ASSERT_TRUE(res);
        EXPECT_NE(res->body.find("\"ResultCode\":0"), std::string::npos) << json;
    }
    // Still the one record accepted at the start, after five refusals.
    EXPECT_EQ(s.web().model().attendance.size(), 1u);

    // The record and its hash are the ones accepted above, so the missing sign-in is what gets
    // this one refused.
    session_t nobody("");
    res = nobody.sign(record_json(addr, hash));
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("\"ResultCode\":0"), std::string::npos);
}

// The width and height a PNG's header declares.
std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
    // Reads four bytes, most significant first, as PNG stores its integers: 00 00 75 30 is 117 *
    // 256 + 48 = 30000. The uint8_t cast comes first because a plain char may be signed, and a
    // byte of 0x80 or more would then spread ones over the upper bits.
    auto at = [&](size_t i) {
        return uint32_t(uint8_t(png[i])) << 24 | uint32_t(uint8_t(png[i + 1])) << 16 |
               uint32_t(uint8_t(png[i + 2])) << 8 | uint32_t(uint8_t(png[i + 3]));
    };
    // The signature takes 8 bytes and the first chunk's length and type another 8, so the width is
    // at 16 and the height at 20, ending at byte 24. Anything shorter or without the signature
    // gives 0 x 0, which fails a size check without reading past the end.
    if (png.size() < 24 || png.compare(0, 4, "\x89PNG") != 0) return {0, 0};
    return {at(16), at(20)};
}

// The stores' pictures are the service's own: a sample store's picture is at the service's
// address and is a store's front; an icon sent inline with "AddShop" is kept and served back.
// A name the test asks for gives a picture that declares 30,000 x 30,000 pixels.
TEST(WebOperations, StorePicturesAreServedByTheServiceItself) {
    web_config_t config;
    config.model = default_web_model();
    add_store_tree_sample(*config.model);
    session_t s("zhangsan@kxdemo", "pass1234", std::move(config));
    // The port is known once the service runs, so the expected prefix is built after the session.
    const std::string own = "http://127.0.0.1:" + std::to_string(s.web().port()) + "/upload/";
    const std::string icon = s.field("GetShopInfo", {{"gid", "402"}}, "Icon");
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test.
    ASSERT_EQ(icon.rfind(own, 0), 0u) << icon;
    EXPECT_NE(s.post("GetGroupList").body.find("<ShopIcon>" + icon + "</ShopIcon>"),
              std::string::npos);
    // The client already holds host and port, so the address is cut down to its path. The prefix
    // check above guarantees that "/upload/" is found.
    auto front = s.get(icon.substr(icon.find("/upload/")));
    ASSERT_TRUE(front);
    EXPECT_EQ(front->status, 200);
    EXPECT_EQ(png_size(front->body), (std::pair<uint32_t, uint32_t>{240, 120}));

    // Four leading bytes and then the values 0 to 99, 104 bytes in all. The zero byte among them
    // would expose code that treats the picture as a C string.
    std::string jpeg = "\xFF\xD8\xFF\xE0";
    for (int i = 0; i < 100; ++i) jpeg += char(i);
    // The same 104 bytes as base64, 140 characters with one '=' because 104 leaves a remainder of
    // 2 when divided by 3. The line break before the last group is deliberate: the decoder has to
    // skip it for the comparison below to hold.
    const std::string base64 =
        "/9j/4AABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSor"
        "LC0uLzAxMjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpb"
        "XF1eX2Bh\r\nYmM=";
    const std::vector<std::pair<std::string, std::string>> shop = {
        {"parentID", "2"},      {"shopNo", "SH003"}, {"name", "徐家汇店"},
        {"shopType", "标准店"}, {"phone", "021"},    {"address", "虹桥路 1 号"},
        {"openTime", "9-21"},   {"area", "100"},     {"imageFile", base64}};
    const std::string id = s.field("AddShop", shop, "AddShopResult");
    // "0" is the answer to a refused store, so going on with it would look up a store that was not
    // added.
    ASSERT_NE(id, "0");
    const std::string added = s.field("GetShopInfo", {{"gid", id}}, "Icon");
    ASSERT_EQ(added.rfind(own, 0), 0u) << added;
    auto kept = s.get(added.substr(added.find("/upload/")));
    ASSERT_TRUE(kept);
    // Compares every byte, so a picture that was re-encoded or cut short would fail.
    EXPECT_EQ(kept->body, jpeg);

    auto huge = s.get("/images/declared-huge.png");
    ASSERT_TRUE(huge);
    EXPECT_EQ(png_size(huge->body), (std::pair<uint32_t, uint32_t>{30000, 30000}));
    // The huge size exists in the header alone. The body stays under 200 bytes, and png_size()
    // reads the header without decoding any pixels.
    EXPECT_LT(huge->body.size(), 200u);
}

TEST(WebOperations, StoresAndDevicesChangeTheModel) {
    session_t s;
    EXPECT_EQ(s.field("GetShopInfo", {{"gid", "11"}}, "ShopNo"), "SH001");
    EXPECT_EQ(s.field("GetShopInfo", {{"gid", "11"}}, "Dtime"), "2026-01-01T08:00:00.000");
    // An unknown id gives an empty result element, not a missing one, which would read "(none)".
    // An id that is not a number is treated differently and fails with status 500.
    EXPECT_EQ(s.field("GetShopInfo", {{"gid", "99"}}, "GetShopInfoResult"), "");
    EXPECT_EQ(s.post("GetShopInfo", {{"gid", "x"}}).status, 500);

    const std::vector<std::pair<std::string, std::string>> shop = {
        {"parentID", "2"},      {"shopNo", "SH003"}, {"name", "徐家汇店"},
        {"shopType", "标准店"}, {"phone", "021"},    {"address", "虹桥路 1 号"},
        {"openTime", "9-21"},   {"area", "100"},     {"imageFile", "shop.jpg"}};
    const std::string id = s.field("AddShop", shop, "AddShopResult");
    // The exact id can be expected because the service is fresh and this is its first added store.
    EXPECT_EQ(id, "13");
    EXPECT_NE(s.post("GetGroupList").body.find("<ID>13</ID><Name>徐家汇店</Name><ParentID>2"),
              std::string::npos);
    // Changes a copy, because the valid list is used again for the manager below. Index 0 is
    // parentID, so the order of the list matters here.
    auto unknown_area = shop;
    unknown_area[0].second = "77";
    EXPECT_EQ(s.field("AddShop", unknown_area, "AddShopResult"), "0");
    // This session starts a service of its own, so nothing done through s affects its answers. The
    // password also shows that '&', '<' and '>' survive the trip through the XML.
    session_t manager("lisi@kxdemo", "lisi&<pw>");  // without the right to add
    EXPECT_EQ(manager.field("AddShop", shop, "AddShopResult"), "0");

    const std::vector<std::pair<std::string, std::string>> bind = {
        {"sn", "KX0000000009"}, {"pass", "key9"}, {"name", "后门"}, {"gid", "11"}};
    EXPECT_EQ(s.field("BindDevice", bind, "BindDeviceResult"), "204");
    EXPECT_EQ(s.field("BindDevice", bind, "BindDeviceResult"), "0");  // bound already
    // The binding above went to the other service, so this refusal does not come from the device
    // being bound already.
    EXPECT_EQ(manager.field("BindDevice", bind, "BindDeviceResult"), "0");
    EXPECT_NE(s.post("GetDeviceList").body.find("<SN>KX0000000009</SN><Name>后门</Name>"),
              std::string::npos);

    EXPECT_EQ(
        s.field("RenameDevice", {{"deviceID", "204"}, {"newName", "侧门"}}, "RenameDeviceResult"),
        "true");
    EXPECT_EQ(
        s.field("RenameDevice", {{"deviceID", "999"}, {"newName", "x"}}, "RenameDeviceResult"),
        "false");
    // The device bound above is the last camera in the model. It has the new name, and the failed
    // rename to "x" did not touch it.
    EXPECT_EQ(s.web().model().cameras.back().name, "侧门");
}

TEST(WebOperations, ReportsAndTasksFollowTheirLifecycle) {
    session_t s;
    // Type "0" lists reports and "1" lists tasks. Status "0" does not narrow the list: the report
    // awaiting rectification appears under it, while status "1" finds none. The wide date range
    // keeps reports made during the test inside the list.
    const auto list = [&](const std::string& type, const std::string& status,
                          const std::string& page = "1") {
        return s
            .post("GetPatrolReports", {{"startDate", "2026-01-01T00:00:00"},
                                       {"endDate", "2036-12-31T23:59:59"},
                                       {"reportStatus", status},
                                       {"pageIndex", page},
                                       {"reportType", type}})
            .body;
    };
    std::string body = list("0", "0");
    EXPECT_EQ(session_t::count(body, "<PatrolReport>"), 1u);
    EXPECT_EQ(session_t::first(body, "StatusTxt"), "待整改");
    EXPECT_NE(body.find("<PatrolTypes><PatrolType><ID>11</ID><Name>陈列</Name><Score>10</Score>"
                        "<Matched>1</Matched>"),
              std::string::npos)
        << body;
    EXPECT_EQ(session_t::count(list("0", "1"), "<PatrolReport>"), 0u);
    // A page past the end is an empty list, not an error or a repeat of the last page.
    EXPECT_EQ(session_t::count(list("0", "0", "2"), "<PatrolReport>"), 0u);
    EXPECT_EQ(session_t::first(list("1", "0"), "ID"), "t1");

    EXPECT_EQ(s.field("AddPatrolReport",
                      {{"shopID", "12"},
                       {"title", "抽查"},
                       {"comment", ""},
                       {"deviceGuids", ""},
                       {"patrolTypeIDs", "21"},
                       {"images", "x.jpg"},
                       {"handlerID", ""},
                       {"templateID", "2"}},
                      "Code"),
              "1");
    EXPECT_EQ(s.field("AddPatrolReport", {{"shopID", "99"}, {"title", "t"}}, "Code"), "0");
    // Submitting the task turns it into a report. The task list drops from one to none, and the
    // report list grows to 3: the initial one, the one added above and this one.
    EXPECT_EQ(s.field("AddPatrolReportByTask",
                      {{"runId", "t1"},
                       {"reportStatus", "1"},
                       {"handlerId", "guid-102"},
                       {"comment", "已整改"},
                       {"patrolTypeIds", "11"},
                       {"title", ""},
                       {"images", ""}},
                      "Code"),
              "1");
    EXPECT_EQ(s.field("AddPatrolReportByTask", {{"runId", "t1"}, {"reportStatus", "1"}}, "Code"),
              "0");  // no longer a task
    EXPECT_EQ(session_t::count(list("1", "0"), "<PatrolReport>"), 0u);
    EXPECT_EQ(session_t::count(list("0", "0"), "<PatrolReport>"), 3u);

    EXPECT_EQ(
        s.field("AddPatrolReportComment",
                {{"reportID", "r1"}, {"comment", "{\"message\":\"好\",\"attach\":[]}"}}, "Code"),
        "1");
    // The comment parameter must itself be JSON, so plain text is refused.
    EXPECT_EQ(s.field("AddPatrolReportComment", {{"reportID", "r1"}, {"comment", "plain"}}, "Code"),
              "0");
    // Only the report's handler answers a report awaiting rectification (2 to 3); the inspector
    // then passes or rejects it, and no other status is taken.
    EXPECT_EQ(s.field("SetPatrolReportStatus", {{"reportID", "r1"}, {"reportStatus", "3"}}, "Code"),
              "0");
    // The user is switched within the same service on purpose. A new session_t would start another
    // service, where none of the changes made so far exist.
    s.signInAs("lisi@kxdemo", "lisi&<pw>");
    EXPECT_EQ(s.field("SetPatrolReportStatus", {{"reportID", "r1"}, {"reportStatus", "3"}}, "Code"),
              "1");
    s.signInAs("zhangsan@kxdemo", "pass1234");
    EXPECT_EQ(s.field("SetPatrolReportStatus", {{"reportID", "r1"}, {"reportStatus", "4"}}, "Code"),
              "0");
    // Finding r1 under status 3 shows both that the handler's answer was stored and that the
    // refused status 4 left it alone.
    body = list("0", "3");
    EXPECT_EQ(session_t::first(body, "ID"), "r1");
    // The thread keeps the comment with its writer and the service's time.
    const std::string thread = session_t::first(body, "FormattedComment");
    // The time comes from the service's clock and differs between runs, so the test checks the
    // text before and after it but not its value.
    EXPECT_EQ(thread.rfind("[{\"author\":\"张三\",\"time\":\"", 0), 0u) << thread;
    EXPECT_NE(thread.find("\"message\":\"好\",\"attach\":[]}]"), std::string::npos) << thread;

    EXPECT_EQ(session_t::count(s.post("GetHandlers", {{"shopId", "11"}}).body, "<UserInfo>"), 2u);
    EXPECT_EQ(session_t::count(s.post("GetHandlers", {{"shopId", "99"}}).body, "<UserInfo>"), 0u);
}

// The message sample: two pages of announcements and of system messages with 0, 1 and many
// pictures, alarms on several days before "now", and unread counts after the marks.
TEST(WebOperations, MessageSamplePagesPicturesAlarmDaysAndUnreadCounts) {
    web_config_t config;
    config.model = default_web_model();
    // The sample's times are laid out back from this fixed "now", which is what makes the exact
    // dates and counts below repeatable.
    add_message_sample(*config.model, "2026-03-02T09:30:00.000");
    session_t s("zhangsan@kxdemo", "pass1234", config);
    const std::string page1 = s.post("GetNotices", {{"pageIndex", "1"}}).body;
    // Pages start at 1 and hold ten announcements, so the 14 in the sample split into 10 and 4,
    // and page 3 is empty.
    EXPECT_EQ(session_t::count(page1, "<MsgInfo>"), 10u);
    EXPECT_EQ(session_t::first(page1, "Dtime"), "2026-03-02T07:30:00.000");
    EXPECT_EQ(session_t::count(s.post("GetNotices", {{"pageIndex", "2"}}).body, "<MsgInfo>"), 4u);
    EXPECT_EQ(session_t::count(s.post("GetNotices", {{"pageIndex", "3"}}).body, "<MsgInfo>"), 0u);
    std::vector<size_t> pictures;
    // Cuts out one message at a time, from its opening tag to its closing tag, so that pictures
    // are counted per message and not over the whole page.
    for (size_t at = page1.find("<MsgInfo>"); at != std::string::npos;
         at = page1.find("<MsgInfo>", at + 1)) {
        const std::string item = page1.substr(at, page1.find("</MsgInfo>", at) - at);
        pictures.push_back(session_t::count(item, "<string>"));
    }
    EXPECT_NE(std::find(pictures.begin(), pictures.end(), 0u), pictures.end());
    EXPECT_NE(std::find(pictures.begin(), pictures.end(), 1u), pictures.end());
    EXPECT_NE(std::find(pictures.begin(), pictures.end(), 9u), pictures.end());
    EXPECT_EQ(session_t::count(s.post("GetSystemMsg", {{"pageIndex", "2"}}).body, "<MsgInfo>"), 2u);

    std::vector<std::string> days;
    // The alarms are spread over several pages, so the days are gathered from all three before
    // anything is counted.
    for (int page = 1; page <= 3; ++page) {
        const std::string body = s.post("GetAlarmHistory", {{"startTime", "2026-02-20T00:00:00"},
                                                            {"endTime", "2026-03-02T23:59:59"},
                                                            {"pageIndex", std::to_string(page)},
                                                            {"alarmType", "全部"},
                                                            {"SN", ""}})
                                     .body;
        for (size_t at = body.find("<Dtime>"); at != std::string::npos;
             at = body.find("<Dtime>", at + 1))
            days.push_back(body.substr(at + 7, 10));
    }
    EXPECT_EQ(days.size(), 27u);  // 3 a day for 9 days (the built-in alarm is older)
    // std::unique drops equal neighbours and nothing else, so without the sort a day that turns up
    // in separate places would be counted more than once.
    std::sort(days.begin(), days.end());
    EXPECT_GE(std::unique(days.begin(), days.end()) - days.begin(), kSampleAlarmDays);

    // Announcements after a mark one day back: the two-hourly ones of the last day.
    const std::string counts = s.post("GetUnreadCount", {{"mstart", "2026-03-02T09:30:00.000"},
                                                         {"nstart", "2026-03-01T09:30:00.000"},
                                                         {"astart", "2026-03-02T00:00:00.000"},
                                                         {"rstart", "2099-01-01T00:00:00.000"},
                                                         {"tstart", "2099-01-01T00:00:00.000"}})
                                   .body;
    EXPECT_EQ(session_t::first(counts, "NoticeCount"), "2");
    EXPECT_EQ(session_t::first(counts, "SystemMessageCount"), "0");
    EXPECT_EQ(session_t::first(counts, "AlarmCount"), "2");  // 08:30 and 01:30 of the day
}

// An alarm's picture is what the camera saw: a picture of a camera's proportions, not a dot.
TEST(WebOperations, AnAlarmsPictureIsWhatTheCameraSaw) {
    session_t s;
    const std::string body = s.post("GetAlarmHistory", {{"startTime", "2026-01-01T00:00:00"},
                                                        {"endTime", "2026-12-31T23:59:59"},
                                                        {"pageIndex", "1"},
                                                        {"alarmType", "全部"},
                                                        {"SN", ""}})
                                 .body;
    const std::string address = session_t::first(body, "ImageUrl");
    const size_t path = address.find("/upload/");
    // Must stop the test here, because substr() throws when it is given npos as the start.
    ASSERT_NE(path, std::string::npos) << body;
    const auto picture = s.get(address.substr(path));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);
    EXPECT_EQ(png_size(picture->body), (std::pair<uint32_t, uint32_t>{320, 180}));
}

TEST(WebOperations, MessagesAndTheAccount) {
    session_t s;
    std::string body = s.post("GetNotices", {{"pageIndex", "1"}}).body;
    EXPECT_EQ(session_t::first(body, "MsgID"), "n2");  // newest first
    // Picture names are served by the service itself, under its upload address.
    EXPECT_NE(body.find("/upload/a.jpg</string>"), std::string::npos);
    // The model's bare picture name has become a full address, so a client can fetch it as it
    // stands.
    EXPECT_NE(body.find("<Images><string>http"), std::string::npos);
    EXPECT_EQ(
        s.field("AddNotice", {{"title", "通知"}, {"content", "内容"}, {"images", "p.jpg"}}, "Code"),
        "1");
    EXPECT_EQ(s.field("AddNotice", {{"title", ""}, {"content", "x"}, {"images", ""}}, "Code"), "0");
    // The newest announcement comes first, so this also shows that the refused one without a title
    // was not stored after it.
    EXPECT_EQ(s.field("GetNotices", {{"pageIndex", "1"}}, "Title"), "通知");
    EXPECT_EQ(s.field("GetSystemMsg", {{"pageIndex", "1"}}, "MsgID"), "s1");

    const auto alarms = [&](const std::string& sn) {
        // The date and time are separated by a space here and by a 'T' in the tests above; the
        // service accepts both.
        return s
            .post("GetAlarmHistory", {{"startTime", "2026-01-01 00:00:00"},
                                      {"endTime", "2026-12-31 23:59:59"},
                                      {"pageIndex", "1"},
                                      {"alarmType", "全部"},
                                      {"SN", sn}})
            .body;
    };
    EXPECT_EQ(session_t::count(alarms(""), "<AlarmInfo>"), 1u);
    EXPECT_EQ(session_t::count(alarms("KX0000000001"), "<AlarmInfo>"), 0u);
    // The one built-in alarm belongs to this camera. A list of serial numbers therefore matches
    // when any of them is this one, as the two joined lists below show.
    EXPECT_EQ(session_t::first(alarms("KX0000000002"), "DeviceName"), "门口");
    // A store's cameras go as their serial numbers joined by ",".
    EXPECT_EQ(session_t::count(alarms("KX0000000001,KX0000000002"), "<AlarmInfo>"), 1u);
    EXPECT_EQ(session_t::count(alarms("KX0000000001,KX0000000003"), "<AlarmInfo>"), 0u);
    // A filter that matches nothing gives an empty list without a Code element, so it does not
    // look like a failed operation.
    EXPECT_EQ(session_t::count(alarms("KX0000000001"), "<Code>"), 0u);

    EXPECT_EQ(
        s.field(
            "UpdateProfile",
            {{"nickName", "张三丰"}, {"department", ""}, {"position", ""}, {"imageFile", "me.jpg"}},
            "Code"),
        "1");
    EXPECT_EQ(s.field("GetUserInfo", {}, "NickName"), "张三丰");
    EXPECT_EQ(s.field("GetUserInfo", {}, "Avatar"), "https://kx-inspect.test/upload/me.jpg");

    // The order matters. Both refusals must leave the password as it was, or the last change,
    // which still gives "pass1234" as the old one, would fail.
    EXPECT_EQ(s.field("ModifyPassword", {{"oldPass", "wrong1"}, {"newPass", "newpass1"}},
                      "ModifyPasswordResult"),
              "false");
    EXPECT_EQ(s.field("ModifyPassword", {{"oldPass", "pass1234"}, {"newPass", "short"}},
                      "ModifyPasswordResult"),
              "false");
    EXPECT_EQ(s.field("ModifyPassword", {{"oldPass", "pass1234"}, {"newPass", "newpass1"}},
                      "ModifyPasswordResult"),
              "true");

    EXPECT_EQ(s.field("UpFeedback", {{"comment", "好用"}}, "Code"), "1");
    EXPECT_EQ(s.web().model().feedback, std::vector<std::string>{"好用"});
}

// Sign-up and password reset need the last code sent to the number; a code works once.
TEST(WebOperations, MobileCodesGateSignUpAndReset) {
    // No sign-in, since a person who is registering or has lost a password has no session to use.
    session_t s("");
    EXPECT_EQ(s.field("RequestMobileCaptcha", {{"name", ""}, {"mobile", "12345"}}, "Code"), "0");
    ASSERT_EQ(s.field("RequestMobileCaptcha", {{"name", ""}, {"mobile", "13900000009"}}, "Code"),
              "1");
    // The code is read from the service's model, where the latest one sent is last.
    const std::string code = s.web().model().captchas.back().second;
    const std::vector<std::pair<std::string, std::string>> signUp = {{"name", "wangwu@kxdemo"},
                                                                     {"pass", "wangwu123"},
                                                                     {"mobile", "13900000009"},
                                                                     {"captcha", code}};
    auto wrong = signUp;
    // Picks another value if the real code happens to be "000000", so the wrong code differs from
    // it in every run.
    wrong[3].second = "000000" == code ? "111111" : "000000";
    EXPECT_EQ(s.field("RegisterUserWithMobile", wrong, "Code"), "0");
    // The failed attempt just before did not use the code up: the right one still works.
    EXPECT_EQ(s.field("RegisterUserWithMobile", signUp, "Code"), "1");
    EXPECT_EQ(s.field("RegisterUserWithMobile", signUp, "Code"), "0");  // used up, and taken
    EXPECT_EQ(s.field("AuthenticateV2", {{"name", "wangwu@kxdemo"}, {"pass", "wangwu123"}}, "Code"),
              "1");

    ASSERT_EQ(s.field("RequestMobileCaptcha", {{"name", "13900000009"}, {"mobile", "13900000009"}},
                      "Code"),
              "1");
    // Sign-up consumed the first code, so a second is requested and has to be read after that
    // request.
    const std::string reset = s.web().model().captchas.back().second;
    EXPECT_EQ(s.field("ResetPasswordByMobile",
                      {{"name", "13900000009"},
                       {"newpass", "again123"},
                       {"mobile", "13900000009"},
                       {"captcha", reset}},
                      "Code"),
              "1");
    // The reset named the account by its mobile number, while this signs in by user name. Success
    // shows that both lead to the same account.
    EXPECT_EQ(s.field("AuthenticateV2", {{"name", "wangwu@kxdemo"}, {"pass", "again123"}}, "Code"),
              "1");
}
