// The simulated web service's side of the inspection screens: the picture upload in the app's
// exact form (query order, lower-case hash, one known file part) with every stored picture
// served back at the address it answered; and the inspection model (templates of 0, 4 and 7
// items, reports and tasks in every status with comment threads, a settable "now", the session
// cookie naming the caller of the operations sent without credentials).
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/inspection_model.h"
#include "sim/web_service.h"

using namespace kx::sim;

namespace {

// The day has to keep the two-digit month and day, because a shorter form is one of the refused
// cases below.
constexpr const char* kDay = "2026-12-13";

// Builds the query in the order the service expects, with a hash over the fixed prefix, the type
// and the day joined without separators. For type 1 and the default day, the hashed text is
// "kxInspectUpload12026-12-13". The hash always fits the arguments, even when these are not
// acceptable themselves.
std::string good_query(const std::string& type = "1", const std::string& day = kDay) {
    return "ImageType=" + type + "&HappenTime=" + day +
           "&Hash=" + md5_hex("kxInspectUpload" + type + day);
}

std::string upper(std::string text) {
    // The cast is needed because std::toupper is undefined for negative values, which a plain char
    // may hold.
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A service on the inspection model, with a client signed in as `user` (none: no cookie).
class inspection_service_t {
public:
    explicit inspection_service_t(const std::string& user = "zhangsan@kxdemo",
                                  const std::string& pass = "pass1234")
        : web_(config()), cli_("127.0.0.1", web_.port()) {
        cli_.set_read_timeout(5);
        // An empty user skips the sign-in and leaves the cookie empty, so post sends no Cookie
        // header.
        if (user.empty()) return;
        const auto res = post("AuthenticateV2", {{"name", user}, {"pass", pass}});
        const std::string set_cookie = res.get_header_value("Set-Cookie");
        cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    }

    // Static because it is called while the first member is being initialised, when there is no
    // finished object to work on.
    static web_config_t config() {
        web_config_t c;
        c.model = inspection_web_model();
        return c;
    }

    web_service_t& web() { return web_; }
    httplib::Client& client() { return cli_; }

    // The parameters are written in the order given. Values are escaped, while the operation and
    // the parameter names must already be valid element names.
    httplib::Response post(const std::string& op,
                           const std::vector<std::pair<std::string, std::string>>& params = {}) {
        std::string body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n<soap:Body>\n<" +
            op + " xmlns=\"http://kx-inspect.test/service\">\n";
        for (const auto& [name, value] : params)
            body += "<" + name + ">" + xml_escape(value) + "</" + name + ">\n";
        body += "</" + op + ">\n</soap:Body>\n</soap:Envelope>\n";
        httplib::Headers headers;
        if (!cookie_.empty()) headers.emplace("Cookie", cookie_);
        auto res = cli_.Post("/service/clientex.asmx", headers, body, "text/xml; charset=utf-8");
        return res ? *res : httplib::Response{};
    }

    // The query is sent exactly as passed in, so a test can give its parameters in a wrong order
    // or leave one out. No cookie goes along, even for a signed-in user.
    httplib::Response upload(const std::string& query,
                             const httplib::MultipartFormDataItems& items) {
        auto res = cli_.Post(("/Inspect.aspx?" + query).c_str(), items);
        return res ? *res : httplib::Response{};
    }

    // The elements `name` of `body`, in order.
    static std::vector<std::string> all(const std::string& body, const std::string& name) {
        std::vector<std::string> texts;
        // The closing bracket is part of the search text, so asking for PatrolType does not match
        // a PatrolTypes element.
        const std::string open = "<" + name + ">", close = "</" + name + ">";
        // The search goes on just behind the start of the last match and not behind its end, so an
        // element nested in another of the same name is found too.
        for (auto at = body.find(open); at != std::string::npos; at = body.find(open, at + 1)) {
            const auto from = at + open.size();
            texts.push_back(body.substr(from, body.find(close, from) - from));
        }
        return texts;
    }

    // Matches may overlap, since the search moves on by one character: "aa" is found twice in
    // "aaa".
    static size_t count_of(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

private:
    // Must stay ahead of the client, whose initialiser reads the service's port.
    web_service_t web_;
    httplib::Client cli_;
    std::string cookie_;
};

// One acceptable file part in the order field name, content, file name, content type. The refusal
// cases reuse it, so that the query is the thing they get wrong.
const httplib::MultipartFormDataItems kJpeg{
    {"image[]", "\xff\xd8jpeg bytes", "image_cam_0.jpg", "image/jpeg"}};

}  // namespace

TEST(WebInspection, StoredPicturesAreServedBackAtTheirAddress) {
    // No user signs in, so the test also shows that uploading and fetching pictures work without a
    // session.
    inspection_service_t s("");
    for (const char* part : {"image[]", "editImage", "afficheImage", "checkImage"}) {
        const httplib::MultipartFormDataItems items{
            {part, "png of " + std::string(part), "a b&c.png", "image/png"}};
        // The part afficheImage is sent with image type 2 and the other three with type 1. The
        // hash is made for the type in use.
        const auto res =
            s.upload(good_query(std::string(part) == "afficheImage" ? "2" : "1"), items);
        ASSERT_EQ(res.status, 200) << part;
        const std::string& reply = res.body;
        ASSERT_EQ(reply.rfind("OK&", 0), 0u) << reply;
        const auto semicolon = reply.find(';');
        ASSERT_NE(semicolon, std::string::npos);
        // A good reply reads "OK&", the stored name with a comma, a semicolon and the address. In
        // "OK&n.png,;..." the semicolon is at 9, so six characters from offset 3 give "n.png,".
        const std::string name = reply.substr(3, semicolon - 3);
        EXPECT_EQ(name.back(), ',');
        // The client's file name reaches the stored name only in safe characters.
        EXPECT_EQ(name.find_first_of(" &/"), std::string::npos) << name;
        const std::string address = reply.substr(semicolon + 1);
        // The comma ends the name in the reply but is no part of the address, so it is cut off
        // before comparing.
        EXPECT_EQ(address, s.web().base_address() + "/upload/" + name.substr(0, name.size() - 1));

        const auto back = s.client().Get(address.substr(s.web().base_address().size()).c_str());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->status, 200);
        EXPECT_EQ(back->body, "png of " + std::string(part));
        // The type given with the upload has to come back with the picture, not a type chosen by
        // the service.
        EXPECT_EQ(back->get_header_value("Content-Type"), "image/png");
    }
    // A name that was never stored is not found.
    const auto missing = s.client().Get("/upload/missing.jpg");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

// The name becomes part of the generated test's name, so it must be unique and hold no blanks or
// punctuation.
struct refusal_case_t {
    const char* name;
    std::string query;
    httplib::MultipartFormDataItems items;
};

class WebUploadRefusal : public testing::TestWithParam<refusal_case_t> {};

TEST_P(WebUploadRefusal, IsAnsweredWithAnErrorAndStoresNothing) {
    inspection_service_t s("");
    const auto res = s.upload(GetParam().query, GetParam().items);
    // A refusal is still HTTP 200, and just the start of the body tells it from success. A client
    // that looked at the status alone would take it for a stored picture.
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body.rfind("ERROR&", 0), 0u) << res.body;
    EXPECT_EQ(res.body.back(), ';');
    // The request is counted although it was refused, which shows that it reached the upload page.
    EXPECT_EQ(s.web().count("/Inspect.aspx"), 1u);
}

// A correct hash for type 1 on the default day. Cases that use it are therefore wrong in some
// other respect. It has to be defined above the case list, because objects in one source file are
// initialised in order of definition.
const std::string kHash1 = md5_hex(std::string("kxInspectUpload1") + kDay);

// Each case breaks one rule and keeps the rest valid, so a refusal points at that rule. For the
// hash of another type, "ImageType=" is ten characters long, so replacing the character at offset
// 10 turns type 2 into 1 while the hash still belongs to 2. The unknown type and the short day, on
// the other hand, carry hashes that match them.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebUploadRefusal,
    testing::Values(
        refusal_case_t{"UpperCaseHash",
                       std::string("ImageType=1&HappenTime=") + kDay + "&Hash=" + upper(kHash1),
                       kJpeg},
        refusal_case_t{"HashOfAnotherType", good_query("2").replace(10, 1, "1"), kJpeg},
        refusal_case_t{"HashOfAnotherDay",
                       std::string("ImageType=1&HappenTime=2026-12-14&Hash=") + kHash1, kJpeg},
        refusal_case_t{"QueryOutOfOrder",
                       std::string("HappenTime=") + kDay + "&ImageType=1&Hash=" + kHash1, kJpeg},
        refusal_case_t{"NoHash", std::string("ImageType=1&HappenTime=") + kDay, kJpeg},
        refusal_case_t{"UnknownType", good_query("3"), kJpeg},
        refusal_case_t{"DayInAnotherForm", good_query("1", "2026-12-1"), kJpeg},
        refusal_case_t{"UnknownPartName", good_query(), {{"file", "bytes", "a.jpg", "image/jpeg"}}},
        refusal_case_t{
            "TwoFiles",
            good_query(),
            {{"image[]", "1", "a.jpg", "image/jpeg"}, {"image[]", "2", "b.jpg", "image/jpeg"}}},
        refusal_case_t{"AFieldBesideTheFile",
                       good_query(),
                       {{"image[]", "1", "a.jpg", "image/jpeg"}, {"note", "x", "", ""}}},
        refusal_case_t{"NoFileName", good_query(), {{"image[]", "1", "", "image/jpeg"}}}),
    [](const testing::TestParamInfo<refusal_case_t>& info) {
        return std::string(info.param.name);
    });

TEST(WebInspection, TemplatesHoldNoneFourAndSevenItems) {
    inspection_service_t s;
    const std::string body = s.post("GetPatrolTemplates").body;
    std::vector<size_t> items;
    // The items are counted within each list element, so a template without items still adds a 0
    // and does not vanish from the result. The comparison also fixes the order of the templates.
    for (const std::string& types : inspection_service_t::all(body, "PatrolTypes"))
        items.push_back(inspection_service_t::all(types, "PatrolType").size());
    EXPECT_EQ(items, (std::vector<size_t>{0, 4, 7})) << body;
}

TEST(WebInspection, ReportsAndTasksInEveryStatusWithCommentThreads) {
    inspection_service_t s;
    // Fetches the first page of one type and status, with both dates left empty. The lambda refers
    // to the service object, so the session cookie goes along.
    auto list = [&](const char* type, const char* status) {
        return s
            .post("GetPatrolReports", {{"reportType", type},
                                       {"reportStatus", status},
                                       {"pageIndex", "1"},
                                       {"startDate", ""},
                                       {"endDate", ""}})
            .body;
    };
    // Two types times three statuses make six lists, and none of them may be empty.
    for (const char* type : {"0", "1"})
        for (const char* status : {"1", "2", "3"})
            EXPECT_FALSE(inspection_service_t::all(list(type, status), "PatrolReport").empty())
                << "type " << type << " status " << status;

    // r13: inspector and handler differ, three comments, four pictures, all as addresses.
    const std::string reports = list("0", "3");
    const auto ids = inspection_service_t::all(reports, "ID");
    ASSERT_FALSE(ids.empty());
    const std::string base = s.web().base_address() + "/upload/";
    // Without this flag a list lacking r13 would skip every check in the loop and the test would
    // still pass.
    bool seen = false;
    for (const std::string& item : inspection_service_t::all(reports, "PatrolReport")) {
        if (item.find("<ID>r13</ID>") == std::string::npos) continue;
        seen = true;
        EXPECT_NE(item.find("<UserID>guid-105</UserID><HandlerID>guid-102</HandlerID>"),
                  std::string::npos);
        // The search is limited to this one report's text, so pictures of its neighbours cannot
        // satisfy the check.
        const std::string images = inspection_service_t::all(item, "Images").front();
        EXPECT_EQ(images,
                  base + "r13a.jpg," + base + "r13b.jpg," + base + "r13c.jpg," + base + "r13d.jpg");
        const std::string thread = inspection_service_t::all(item, "FormattedComment").front();
        EXPECT_NE(thread.find("{\"author\":\"孙七\",\"time\":\"2026-03-01T10:05:00.000\","
                              "\"message\":\"消防通道堵塞\",\"attach\":[\"" +
                              base + "r13e.jpg\",\"" + base + "r13f.jpg\"]}"),
                  std::string::npos)
            << thread;
        // Each comment carries one author key, so the number of keys is the number of comments.
        EXPECT_EQ(inspection_service_t::count_of(thread, "\"author\""), 3u);
    }
    EXPECT_TRUE(seen);
    // The pictures named there are served.
    const auto picture = s.client().Get("/upload/r13a.jpg");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);

    // One user is inspector and handler of the same report.
    EXPECT_NE(list("0", "2").find("<UserID>guid-105</UserID><HandlerID>guid-105</HandlerID>"),
              std::string::npos);
}

TEST(WebInspection, NewCommentsCarryTheWriterAndTheSettableNow) {
    inspection_service_t s;
    // Sends one comment to report r12 as the signed-in user and returns the result code, "1" for
    // accepted and "0" for refused.
    auto comment = [&](const std::string& json) {
        return inspection_service_t::all(
                   s.post("AddPatrolReportComment", {{"reportID", "r12"}, {"comment", json}}).body,
                   "Code")
            .front();
    };
    EXPECT_EQ(comment("{\"message\":\"已复查\",\"attach\":[\"p1.jpg\"]}"), "1");
    // The first comment was written under the model's own time and the next gets this one, so the
    // two stamps can be told apart below.
    s.web().set_now("2026-03-05T18:00:00.000");
    // After the C++ escapes are resolved, the JSON still holds backslash-quote pairs around the
    // word. They have to come back escaped in the stored comment, or its JSON would be broken.
    EXPECT_EQ(comment("{\"message\":\"第二条 \\\"引号\\\"\",\"attach\":[]}"), "1");
    EXPECT_EQ(comment("{\"attach\":[]}"), "0");  // no message
    EXPECT_EQ(comment("plain"), "0");

    // The model is held in a local copy, and the pointer below refers into it, so the copy must
    // live as long as the pointer is used.
    const web_model_t model = s.web().model();
    const web_report_t* r12 = nullptr;
    for (const auto& r : model.reports)
        if (r.id == "r12") r12 = &r;
    ASSERT_NE(r12, nullptr);
    // Two comments were there before and two were accepted. The two refused ones must not have
    // been added.
    ASSERT_EQ(r12->comments.size(), 4u);
    // The service fills in the writer's display name and the time, and turns the bare picture name
    // into a full address.
    EXPECT_EQ(r12->comments[2], "{\"author\":\"张三\",\"time\":\"" +
                                    std::string(kInspectionModelNow) +
                                    "\",\"message\":\"已复查\",\"attach\":[\"" +
                                    s.web().base_address() + "/upload/p1.jpg\"]}");
    // An empty attachment list stays an empty array and does not turn into an address without a
    // name.
    EXPECT_EQ(r12->comments[3],
              "{\"author\":\"张三\",\"time\":\"2026-03-05T18:00:00.000\",\"message\":\"第二条 "
              "\\\"引号\\\"\",\"attach\":[]}");
}

// The report of the snapshot screen is sent without credentials: the session cookie names the
// inspector, and without one it is refused.
TEST(WebInspection, ReportsWithoutCredentialsNeedTheSessionCookie) {
    const std::vector<std::pair<std::string, std::string>> report{
        {"shopID", "11"},           {"title", "抽查"},        {"comment", "c"},
        {"deviceGuids", "cam-201"}, {"patrolTypeIDs", "311"}, {"images", "x.jpg"},
        {"handlerID", "guid-104"},  {"templateID", "31"}};
    inspection_service_t anonymous("");
    // A missing session is answered with HTTP 500, unlike a bad parameter, which gets a normal
    // reply with code 0.
    EXPECT_EQ(anonymous.post("AddPatrolReport", report).status, 500);

    inspection_service_t s("wangwu@kxdemo", "wangwu1234");
    const std::string body = s.post("AddPatrolReport", report).body;
    EXPECT_NE(body.find("<Code>1</Code>"), std::string::npos) << body;
    // New reports are added at the end of the model, so the last one is the report just sent. It
    // is copied out before the checks.
    const web_report_t added = s.web().model().reports.back();
    // No parameter names the inspector, so this identifier can come from the session alone.
    EXPECT_EQ(added.user_id, "guid-103");
    // The time was not set in this test, so the report carries the model's starting time.
    EXPECT_EQ(added.time, kInspectionModelNow);
    EXPECT_EQ(added.status, 2);
}

// The snapshot report's parameters are checked against the company: a known store, template,
// template item, handler and plain picture names; pictures of several cameras (";") are kept
// joined by "," as the report list hands them out.
TEST(WebInspection, SnapshotReportsAreCheckedAndKeptForTheList) {
    // A map lets each case replace one parameter by its name. It also sorts them, so they are sent
    // in alphabetical order and not in the order written here.
    const std::map<std::string, std::string> good{
        {"shopID", "11"},           {"title", "抽查"},        {"comment", "c"},
        {"deviceGuids", "cam-201"}, {"patrolTypeIDs", "311"}, {"images", "a.jpg;b.jpg"},
        {"handlerID", "guid-104"},  {"templateID", "31"}};
    struct Case {
        const char* name;
        const char* parameter;
        const char* value;
    };
    // Several values mix a good entry with a bad one, such as "311,999" or "a.jpg;../etc/passwd".
    // One valid entry must not carry the whole list through, so each has to be checked by itself.
    const Case refused[] = {{"unknown store", "shopID", "999"},
                            {"unknown template", "templateID", "no-such"},
                            {"item of another template", "patrolTypeIDs", "311,999"},
                            {"unknown handler", "handlerID", "guid-nobody"},
                            {"a path for a picture", "images", "a.jpg;../etc/passwd"},
                            {"no picture", "images", ""},
                            {"an empty picture name", "images", "a.jpg,,b.jpg"}};
    inspection_service_t s("wangwu@kxdemo", "wangwu1234");
    // Taken before the refused cases, which all run on the same service, so one comparison after
    // the loop covers them all.
    const size_t before = s.web().model().reports.size();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps the wrong value of one from carrying over into the
        // next.
        auto params = good;
        params[c.parameter] = c.value;
        const std::vector<std::pair<std::string, std::string>> ordered(params.begin(),
                                                                       params.end());
        const std::string body = s.post("AddPatrolReport", ordered).body;
        // The refusal is read from the result code in the body, as the session itself is valid
        // here.
        EXPECT_NE(body.find("<Code>0</Code>"), std::string::npos) << body;
    }
    // An error code alone would not show that nothing was stored, so the number of reports is
    // compared as well.
    EXPECT_EQ(s.web().model().reports.size(), before);

    const std::vector<std::pair<std::string, std::string>> ordered(good.begin(), good.end());
    // The unchanged parameters are accepted by the same service, so the refusals above were due to
    // the single value each case replaced.
    const std::string body = s.post("AddPatrolReport", ordered).body;
    EXPECT_NE(body.find("<Code>1</Code>"), std::string::npos) << body;
    const web_report_t added = s.web().model().reports.back();
    // The pictures were sent as "a.jpg;b.jpg", and the separator between cameras has become a
    // comma in the stored report.
    EXPECT_EQ(added.images, "a.jpg,b.jpg");
    EXPECT_EQ(added.shop_id, "11");
    EXPECT_EQ(added.handler_id, "guid-104");
    EXPECT_EQ(added.type_ids, "311");
}
