// The simulated web service's account side: the statistics and attendance pages need the
// session cookie and the history lists the caller's own check-ins; an avatar sent inline as
// Base64 (with line breaks) becomes an address the service serves, a picture name stays a name,
// and a broken picture is refused.
#include <gtest/gtest.h>
#include <httplib.h>

#include "sim/web_service.h"

using namespace kx::sim;

namespace {

class account_session_t {
public:
    // Each object runs a service of its own, so tests share no accounts, cookies or check-ins. The
    // sign-in happens inside the constructor, through the same post helper as later calls, while
    // the cookie is still empty.
    explicit account_session_t(bool signed_in = true)
        : web_(web_config_t{}), cli_("127.0.0.1", web_.port()) {
        cli_.set_read_timeout(5);
        if (signed_in) {
            const auto res =
                post("AuthenticateV2", {{"name", "zhangsan@kxdemo"}, {"pass", "pass1234"}});
            const std::string set_cookie = res.get_header_value("Set-Cookie");
            // A Set-Cookie value carries attributes after the first semicolon, and just the
            // name=value part before it may be sent back. Without a semicolon find gives npos, and
            // substr keeps the whole text.
            cookie_ = set_cookie.substr(0, set_cookie.find(';'));
        }
    }

    web_service_t& web() { return web_; }

    // The Cookie header is left out altogether when there is no session, so the same helpers serve
    // signed-in and anonymous requests.
    httplib::Headers headers() const {
        httplib::Headers h;
        if (!cookie_.empty()) h.emplace("Cookie", cookie_);
        return h;
    }

    // Values are XML-escaped, but the operation and the parameter names go into the envelope as
    // they are, so they must be valid element names.
    httplib::Response post(const std::string& op,
                           const std::vector<std::pair<std::string, std::string>>& params = {}) {
        std::string body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n<soap:Body>\n<" +
            op + " xmlns=\"http://kx-inspect.test/service\">\n";
        for (const auto& [name, value] : params)
            body += "<" + name + ">" + xml_escape(value) + "</" + name + ">\n";
        body += "</" + op + ">\n</soap:Body>\n</soap:Envelope>\n";
        auto res = cli_.Post("/service/clientex.asmx", headers(), body, "text/xml; charset=utf-8");
        // A transport failure gives a default response, so a check on its status or body fails in
        // the test and no empty result is dereferenced.
        return res ? *res : httplib::Response{};
    }

    // Returns the text of the first element with that exact name and no attributes. A missing
    // element gives "(none)", which keeps it apart from an element that is present but empty.
    std::string field(const std::string& op,
                      const std::vector<std::pair<std::string, std::string>>& params,
                      const std::string& name) {
        const std::string body = post(op, params).body;
        const auto open = body.find("<" + name + ">");
        if (open == std::string::npos) return "(none)";
        // The 2 stands for the angle brackets of the opening tag. With "Code" found at offset 10,
        // the text starts at 10 + 4 + 2 = 16.
        const auto from = open + name.size() + 2;
        return body.substr(from, body.find("</" + name + ">", from) - from);
    }

    httplib::Response get(const std::string& path) {
        auto res = cli_.Get(path, headers());
        return res ? *res : httplib::Response{};
    }

    // This call goes to the JSON interface and not to the SOAP address, but it carries the same
    // session cookie.
    httplib::Response sign(const std::string& json) {
        auto res = cli_.Post("/api/Attendance/Sign", headers(), json, "application/json");
        return res ? *res : httplib::Response{};
    }

    // The session cookie's value, as the service set it.
    std::string session_token() const { return cookie_.substr(cookie_.find('=') + 1); }

private:
    // The order of these members matters: the client's initialiser asks the service for its port,
    // so the service has to be constructed first.
    web_service_t web_;
    httplib::Client cli_;
    std::string cookie_;
};

// Base64 with a line break every 64 characters, as the app sends an avatar.
std::string base64_lines(const std::string& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string plain;
    size_t i = 0;
    // Full groups of three bytes are packed into 24 bits and cut into four 6-bit indexes, highest
    // first. The bytes FF D8 FF give 63, 61, 35, 63, which is "/9j/". The casts keep bytes above
    // 7F from being sign-extended.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                           (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) plain += alphabet[(v >> s) & 63];
    }
    // One byte left over becomes two characters and "==", and two bytes become three characters
    // and a single "=". The length is thus a multiple of four in either case.
    if (i < bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
        plain += alphabet[(v >> 18) & 63];
        plain += alphabet[(v >> 12) & 63];
        plain += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        plain += '=';
    }
    std::string out;
    for (size_t p = 0; p < plain.size(); p += 64) {
        // The break is written before each line except the first, so the text does not end with
        // one.
        if (p) out += "\r\n";
        out += plain.substr(p, 64);
    }
    return out;
}

}  // namespace

TEST(WebAccount, PagesNeedTheSessionCookie) {
    // No sign-in takes place, so these requests carry no cookie at all.
    account_session_t anonymous(false);
    for (const char* path :
         {"/app/PeopleFlow/Statistics", "/app/PeopleFlow/Statistics/Tops",
          "/app/PeopleFlow/Statistics/Trend", "/app/PeopleFlow/PosStatistics/Add",
          "/App/Hotspot/Statistics", "/App/Attendance/History/My"})
        EXPECT_EQ(anonymous.get(path).status, 401) << path;
    account_session_t signed_in;
    const auto page = signed_in.get("/app/PeopleFlow/Statistics/Trend");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("客流趋势"), std::string::npos);
}

// Every page of the site a screen shows (statistics, attendance, rankings, any other) shows what
// such a page shows, a table, and never the session's cookie: neither its value nor a script that
// writes out what the page's cookies hold.
TEST(WebAccount, PagesShowTablesNeverTheSession) {
    account_session_t s;
    const std::string token = s.session_token();
    // An empty token would be found in any page, and a very short one could turn up by chance, so
    // the search below means something only with a token of some length.
    ASSERT_GE(token.size(), 8u);
    for (const char* path :
         {"/app/PeopleFlow/Statistics", "/app/PeopleFlow/Statistics/Tops",
          "/app/PeopleFlow/Statistics/Trend", "/app/PeopleFlow/PosStatistics/Add",
          "/App/Hotspot/Statistics", "/App/Attendance/History/My",
          "/ShopPatrol/ProblemReportsEx?startDate=2026-01-01T00:00:00&endDate=2026-12-31T23:59:59",
          "/ShopPatrol/PatrolTypeReports", "/ShopPatrol/InspectReportsEx", "/App/Something/Else"}) {
        SCOPED_TRACE(path);
        const auto page = s.get(path);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.body.find(token), std::string::npos) << page.body;
        // The word alone is searched for, which also catches a script reading document.cookie,
        // where the token itself would not stand in the page.
        EXPECT_EQ(page.body.find("cookie"), std::string::npos) << page.body;
        // The made-up address must still answer 200 without the session, but it is exempt from the
        // table check.
        if (std::string(path).find("Something") == std::string::npos) {
            EXPECT_NE(page.body.find("<table"), std::string::npos) << page.body;
        }
    }
}

TEST(WebAccount, HistoryListsTheCallersCheckIns) {
    account_session_t s;
    // The service is new with this object, so the history starts at zero and the record found
    // later can be no other than the one sent below.
    EXPECT_NE(s.get("/App/Attendance/History/My").body.find("0 条记录"), std::string::npos);
    const std::string addr = "上海市上海市黄浦区南京东路";
    // The hash is computed over the same values that go into the JSON below, so a field changed in
    // one place has to be changed in the other. Type 2 is the one the history shows as 签退.
    const std::string hash = attendance_hash(2, "121.473700", "31.230400", addr, "", "abc.jpg",
                                             "2016-05-01T18:00:00", "AGENT-1");
    const std::string json =
        "{\"type\":2,\"lng\":\"121.473700\",\"lat\":\"31.230400\",\"addr\":\"" + addr +
        "\",\"remark\":\"\",\"images\":\"abc.jpg\",\"time\":\"2016-05-01T18:00:00\",\"hash\":\"" +
        hash + "\",\"agentId\":\"AGENT-1\"}";
    // The history checks below make sense only if the check-in was accepted, so a refusal ends the
    // test here.
    ASSERT_NE(s.sign(json).body.find("\"ResultCode\":1"), std::string::npos);
    const std::string history = s.get("/App/Attendance/History/My").body;
    EXPECT_NE(history.find("1 条记录"), std::string::npos);
    EXPECT_NE(history.find("签退"), std::string::npos);
    EXPECT_NE(history.find(addr), std::string::npos);
    // The time as a person reads it, not as the record holds it.
    EXPECT_NE(history.find(">2016-05-01 18:00:00<"), std::string::npos) << history;
    // The T between date and time belongs to the stored form and must not reach the page.
    EXPECT_EQ(history.find("2016-05-01T18:00:00"), std::string::npos) << history;
}

TEST(WebAccount, InlineAvatarBecomesAServedAddress) {
    account_session_t s;
    std::string jpeg = "\xFF\xD8\xFF\xE0";
    // The loop adds the byte values 0 to 255 and then 0 to 43 again, so zero bytes and high bytes
    // have to survive decoding. With the four leading bytes the picture has 304 bytes, which makes
    // 408 Base64 characters on seven lines.
    for (int i = 0; i < 300; ++i) jpeg += char(i);
    const std::string text = base64_lines(jpeg);
    // Makes sure that the text really contains line breaks, since otherwise the decoding of broken
    // lines would go untested.
    ASSERT_NE(text.find("\r\n"), std::string::npos);
    EXPECT_EQ(
        s.field("UpdateProfile",
                {{"nickName", "张三"}, {"department", ""}, {"position", ""}, {"imageFile", text}},
                "Code"),
        "1");
    const std::string avatar = s.field("GetUserInfo", {}, "Avatar");
    const std::string prefix = s.web().base_address() + "/upload/avatar_";
    // rfind with position 0 looks at the start alone, so this is a test for the prefix.
    ASSERT_EQ(avatar.rfind(prefix, 0), 0u) << avatar;
    // The service hands out a full address while the client wants a path, so the base address is
    // cut off.
    const auto served = s.get(avatar.substr(s.web().base_address().size()));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, jpeg);

    // A short picture name is still a name; a broken long text is refused and changes nothing.
    EXPECT_EQ(s.field("UpdateProfile", {{"imageFile", "me.jpg"}}, "Code"), "1");
    // A plain name comes back under this fixed host, whereas the uploaded picture above had an
    // address under the running service.
    EXPECT_EQ(s.field("GetUserInfo", {}, "Avatar"), "https://kx-inspect.test/upload/me.jpg");
    // The exclamation mark is not a Base64 character, and 300 of them are too long to pass for a
    // picture name.
    EXPECT_EQ(s.field("UpdateProfile", {{"imageFile", std::string(300, '!')}}, "Code"), "0");
    EXPECT_EQ(s.field("GetUserInfo", {}, "Avatar"), "https://kx-inspect.test/upload/me.jpg");
}
