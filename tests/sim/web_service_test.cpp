// The simulated web service on its own: the SOAP replies in the form the app's readers walk,
// the session cookie and the credentials header, the upload hash check, the JSON model.
#include "sim/web_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "test_tls.h"

using namespace kx::sim;

namespace {

// The caller passes `params` as ready-made child elements, already escaped and each ending in a
// newline, because the text is joined as it stands. `header` is either empty or a whole
// soap:Header element, which has to come before the body, so it is inserted ahead of it.
std::string envelope(const std::string& op, const std::string& params,
                     const std::string& header = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n" +
           header + "<soap:Body>\n<" + op + " xmlns=\"http://kx-inspect.test/service\">\n" +
           params + "</" + op + ">\n</soap:Body>\n</soap:Envelope>\n";
}

// Holds the certificate files and the config of one https service in a scratch directory. `ca` and
// `dir` are initialised before the constructor body, which needs both. The tests declare the
// fixture before the service, so the service is destroyed first and the files outlive it.
struct tls_fixture_t {
    kx::test::test_ca_t ca{"kx sim test CA"};
    std::string dir = kx::test::make_scratch_dir("kx-web-");
    web_config_t config;
    tls_fixture_t() {
        // The certificate is issued for the address that client() connects to; with another name
        // the verification turned on there would refuse the connection.
        const auto server = ca.issue("127.0.0.1");
        kx::test::write_text_file(dir + "/server.pem", server.cert);
        kx::test::write_text_file(dir + "/server.key", server.key);
        kx::test::write_text_file(dir + "/ca.pem", ca.pem().cert);
        config.cert_file = dir + "/server.pem";
        config.key_file = dir + "/server.key";
    }
    // A directory can be removed only when it is empty, so the files go first. Most tests write no
    // model.json, and the failed removal of a missing file is simply ignored. A test that writes
    // another file into `dir` has to add its name here, or the directory stays behind.
    ~tls_fixture_t() {
        for (const char* f : {"/server.pem", "/server.key", "/ca.pem", "/model.json"})
            std::remove((dir + f).c_str());
        std::remove(dir.c_str());
    }
    // The client trusts the fixture's own CA, which signed the server certificate, so verification
    // can stay on as with a real server. The timeouts, in seconds, turn a service that hangs into
    // a failed request instead of a stuck test run.
    std::unique_ptr<httplib::SSLClient> client(const web_service_t& web) const {
        auto cli = std::make_unique<httplib::SSLClient>("127.0.0.1", web.port());
        cli->set_ca_cert_path((dir + "/ca.pem").c_str());
        cli->enable_server_certificate_verification(true);
        cli->set_connection_timeout(5);
        cli->set_read_timeout(5);
        return cli;
    }
};

}  // namespace

// The order of the posts matters, because the request log is read by index at the end: 0 is the
// sign-in, 1 the call with the cookie, 2 the right key and 3 the wrong one.
TEST(WebService, SignInSetsTheSessionCookieThatLaterOperationsUse) {
    tls_fixture_t tls;
    web_service_t web(tls.config);
    const auto client = tls.client(web);
    auto& cli = *client;
    auto res = cli.Post(
        "/service/clientex.asmx",
        envelope("AuthenticateV2", "<name>zhangsan@kxdemo</name>\n<pass>pass1234</pass>\n"),
        "text/xml; charset=utf-8");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/xml; charset=utf-8");
    // Envelope, body, response, result: each the first child of the one before.
    EXPECT_NE(res->body.find("<soap:Body><AuthenticateV2Response xmlns=\"http://kx-inspect.test/"
                             "service\"><AuthenticateV2Result><Code>1</Code>"),
              std::string::npos)
        << res->body;
    const std::string set_cookie = res->get_header_value("Set-Cookie");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It is an assertion because the cookie cut out below would be useless without it.
    ASSERT_EQ(set_cookie.rfind("ASP.NET_SessionId=", 0), 0u);
    // Keeps the name and value and drops the attributes, which a client doesn't send back:
    // "ASP.NET_SessionId=abc; path=/" becomes "ASP.NET_SessionId=abc". Without a semicolon the
    // whole value is kept.
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

    const std::string info = envelope("GetUserInfo", "");
    res = cli.Post("/service/clientex.asmx", {{"Cookie", cookie}}, info, "text/xml; charset=utf-8");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("<Name>zhangsan</Name><NickName>张三</NickName>"), std::string::npos);

    // Without the cookie the credentials header names the caller; a wrong key does not.
    const auto header = [](const std::string& key) {
        return "<soap:Header>\n<AuthUser xmlns=\"http://kx-inspect.test/service\">\n"
               "<UserName>lisi@kxdemo</UserName>\n<Key>" +
               key + "</Key>\n</AuthUser>\n</soap:Header>\n";
    };
    // The key travels escaped and must come out as lisi&<pw> on the service's side, which the
    // check of requests[2] at the end confirms.
    res = cli.Post("/service/clientex.asmx",
                   envelope("GetUserInfo", "", header("lisi&amp;&lt;pw&gt;")),
                   "text/xml; charset=utf-8");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("<Name>lisi</Name>"), std::string::npos) << res->body;
    res = cli.Post("/service/clientex.asmx", envelope("GetUserInfo", "", header("nope")),
                   "text/xml; charset=utf-8");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("<Code>0</Code>"), std::string::npos);

    const auto requests = web.requests();
    // An assertion, since the indexing below would run past the end of a shorter log. The refused
    // call is counted too.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].params.at("name"), "zhangsan@kxdemo");
    EXPECT_EQ(requests[2].auth_key, "lisi&<pw>");
}

// The two failures are told apart by status: a well-formed envelope naming an operation the
// service lacks gets 500 with a fault, while a body that is not XML gets 400.
TEST(WebService, UnknownOperationAndBadBodyAreSoapFaults) {
    tls_fixture_t tls;
    web_service_t web(tls.config);
    const auto client = tls.client(web);
    auto& cli = *client;
    auto res = cli.Post("/service/clientex.asmx", envelope("NoSuchThing", ""), "text/xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_NE(res->body.find("<soap:Fault>"), std::string::npos);
    res = cli.Post("/service/clientex.asmx", std::string("<not-closed"), "text/xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
}

TEST(WebService, UploadsAreCheckedAgainstTheHashWord) {
    tls_fixture_t tls;
    web_service_t web(tls.config);
    const auto client = tls.client(web);
    auto& cli = *client;
    const httplib::MultipartFormDataItems items{{"image[]", "jpegbytes", "a.jpg", "image/jpeg"}};
    // The two literals join without a separator, so the hashed text ends in a 1 followed directly
    // by the date, the same values that ImageType and HappenTime carry in the query below.
    const std::string good = md5_hex(
        "kxInspectUpload1"
        "2026-12-13");
    auto res =
        cli.Post(("/Inspect.aspx?ImageType=1&HappenTime=2026-12-13&Hash=" + good).c_str(), items);
    ASSERT_TRUE(res);
    // The stored name is put together from the date, the image type and the sent file name. Only
    // the start of the reply is compared, up to the scheme of the address that follows.
    EXPECT_EQ(res->body.rfind("OK&2026-12-13_1_a.jpg,;https://", 0), 0u) << res->body;
    // Repeats the upload with the same hash and only the image type changed, so a hash made for
    // one type must not pass for another.
    res = cli.Post("/Inspect.aspx?ImageType=2&HappenTime=2026-12-13&Hash=" + good, items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.rfind("ERROR", 0), 0u);
    // The rejected upload is counted as well as the accepted one.
    EXPECT_EQ(web.count("/Inspect.aspx"), 2u);
}

TEST(WebService, ModelComesFromItsJsonFile) {
    tls_fixture_t tls;
    kx::test::write_text_file(
        tls.dir + "/model.json",
        R"({"company":"acme","users":[{"id":"7","name":"wang","password":"pw123456","realName":"王五"}],
            "stores":[{"id":"1","name":"一号店","areaId":"9"}]})");
    // The file has to be written and named in the config before the service is constructed,
    // because the model is loaded then.
    tls.config.model_file = tls.dir + "/model.json";
    web_service_t web(tls.config);
    EXPECT_EQ(web.model().company, "acme");
    // Users are looked up as name@company, and the company comes from the file. The same name
    // under the company used by the other tests must therefore not be found.
    ASSERT_NE(web.model().find_user("wang@acme"), nullptr);
    EXPECT_EQ(web.model().find_user("wang@kxdemo"), nullptr);
    EXPECT_EQ(web.model().stores.at(0).name, "一号店");

    kx::test::write_text_file(tls.dir + "/model.json", "{ broken");
    // The load error has to leave the constructor. Only the new service reads the broken text;
    // `web` was built from the earlier content and is not asked again.
    EXPECT_THROW(web_service_t{tls.config}, std::runtime_error);
}

// The operations of the store tree and the bootstrap chain over the model, on a plain-http
// instance (the simulator serves either; the app itself asks every operation, "GetAppSettings"
// included, over pinned https): the signed-in caller's company, and a fault for a caller who is
// nobody.
TEST(WebService, TreeAndBootstrapOperationsAnswerFromTheModel) {
    web_service_t web(web_config_t{});
    // A default config has no certificate, so the service speaks plain http. This is checked first
    // because the client below could not talk to an https instance.
    ASSERT_EQ(web.base_address().rfind("http://", 0), 0u);
    httplib::Client cli("127.0.0.1", web.port());
    cli.set_read_timeout(5);
    // An empty cookie sends no Cookie header at all, which is how the calls below act as a caller
    // who has not signed in.
    const auto post = [&](const std::string& op, const std::string& params,
                          const std::string& cookie = "") {
        httplib::Headers headers;
        if (!cookie.empty()) headers.emplace("Cookie", cookie);
        return cli.Post("/service/clientex.asmx", headers, envelope(op, params),
                        "text/xml; charset=utf-8");
    };

    // Nobody signed in: the operations that need a caller are refused; the pictures are not.
    for (const char* op :
         {"GetGroupList", "GetDeviceList", "GetDeviceTransferConfig", "GetTransferServiceInfoEx",
          "GetUserList", "GetPatrolTemplates", "GetUnreadCount"}) {
        const auto res = post(op, "");
        ASSERT_TRUE(res) << op;
        EXPECT_EQ(res->status, 500) << op;
        EXPECT_NE(res->body.find("<soap:Fault>"), std::string::npos) << op;
    }
    auto res = post("GetAppSettings", "");
    ASSERT_TRUE(res);
    // The port is known only once the service runs, so the expected text is built from it. The
    // address carries no scheme, and the closing "<" makes sure that nothing follows the file
    // name.
    EXPECT_NE(res->body.find("<GetAppSettingsResult><StartPageBackground>127.0.0.1:" +
                             std::to_string(web.port()) + "/images/start.png<"),
              std::string::npos)
        << res->body;

    res = post("AuthenticateV2", "<name>zhangsan@kxdemo</name>\n<pass>pass1234</pass>\n");
    ASSERT_TRUE(res);
    const std::string set_cookie = res->get_header_value("Set-Cookie");
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

    res = post("GetGroupList", "", cookie);
    ASSERT_TRUE(res);
    // Store 12 hangs under group 2 and lists its devices as int elements. The fragment is matched
    // as one string, so the order of the elements is checked along with their values.
    EXPECT_NE(res->body.find("<ID>12</ID><Name>淮海路店</Name><ParentID>2</ParentID><GroupType>1"
                             "</GroupType><ShopIcon></ShopIcon><Devices><int>202</int><int>203"
                             "</int></Devices>"),
              std::string::npos)
        << res->body;
    res = post("GetDeviceList", "", cookie);
    ASSERT_TRUE(res);
    // An offline device has an empty channel list. The other form is index:name pairs joined by
    // commas, so "0:大厅,1:仓库" describes two channels.
    EXPECT_NE(res->body.find("<Online>false</Online><Channel></Channel>"), std::string::npos);
    EXPECT_NE(res->body.find("<Channel>0:大厅,1:仓库</Channel>"), std::string::npos);

    res = post("GetDeviceTransferConfig", "<deviceID>202</deviceID>\n", cookie);
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("<GetDeviceTransferConfigResult><DeviceTransferConfig><DeviceID>202"
                             "</DeviceID><DeviceSN>KX0000000002</DeviceSN><UseTransferService>1"
                             "</UseTransferService><ServiceID>T1</ServiceID>"
                             "</DeviceTransferConfig></GetDeviceTransferConfigResult>"),
              std::string::npos)
        << res->body;
    // An id that merely starts with a digit must be refused; reading "2x" as 2 would be a wrong
    // answer.
    res = post("GetDeviceTransferConfig", "<deviceID>2x</deviceID>\n", cookie);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);

    res = post("GetTransferServiceInfoEx", "", cookie);
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("<RelayServerPort>7100</RelayServerPort>"), std::string::npos);
    res = post("GetUserList", "", cookie);
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("<UserInfo><ID>102</ID>"), std::string::npos);
    res = post("GetPatrolTemplates", "", cookie);
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("<PatrolTypes><PatrolType><ID>11</ID><Name>陈列</Name></PatrolType>"),
              std::string::npos);

    // The counters count what is newer than each mark; an empty mark counts everything.
    res = post("GetUnreadCount",
               "<mstart></mstart>\n<nstart>2026-01-20T00:00:00.000</nstart>\n"
               "<rstart>2027-01-01T00:00:00.000</rstart>\n<tstart></tstart>\n<astart></astart>\n",
               cookie);
    ASSERT_TRUE(res);
    // The marks give each counter its own case: one notice is newer than 20 January 2026, no
    // report is newer than the start of 2027, and the empty marks let the system message, the task
    // and the alarm count, one each.
    EXPECT_NE(res->body.find("<SystemMessageCount>1</SystemMessageCount><NoticeCount>1"
                             "</NoticeCount><PatrolReportCount>0</PatrolReportCount>"
                             "<PatrolTaskCount>1</PatrolTaskCount><AlarmCount>1</AlarmCount>"),
              std::string::npos)
        << res->body;

    res = post("GetUserInfo", "", cookie);
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("<IMUser>kx_zhangsan</IMUser><IMPass>im-zhangsan</IMPass><Roles>"
                             "<string>督导</string></Roles><LicenseModules><string>Video</string>"),
              std::string::npos)
        << res->body;
}
