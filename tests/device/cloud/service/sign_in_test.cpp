// Sign-in, the user record and Logout against the simulated cloud service.
#include <gtest/gtest.h>

#include <string>

#include "client_fixture.h"
#include "cloud/cloud_codes.h"
#include "cloud/web_service.h"
#include "cloud_test_support.h"
#include "sim/cloud_service_sim.h"

namespace {

using namespace cloud_test;
using kx::sim::cloud_reply_t;
using kx::sim::cloud_service_sim_t;

// The helpers make one call and wait for its answer, so a test can script a reply, call, and then
// look at the client's state without racing it. Whether the client counts as signed in has no
// accessor here; the tests learn it from how Logout is answered.
class CloudSignIn : public client_fixture {
protected:
    // By default the AuthenticateV2 operation is used; 0 selects the older Authenticate, whose
    // result is a bare text in place of a code and description.
    std::tuple<int, bool> sign_in(int slot_v2 = 1) {
        results_t<int, bool> results;
        if (slot_v2)
            ws_.call(&websvc_intf_t::authenticate, "ann@shop", "secret", results.callback().get());
        else
            ws_.call(&websvc_intf_t::authenticate_v1, "ann@shop", "secret",
                     results.callback().get());
        EXPECT_TRUE(results.wait_for(1));
        // An accepted sign-in goes on to fetch the user record, and that second request must not
        // report to the caller's callback as well. The wait is meant to run out, so it adds 100 ms
        // to each sign-in.
        EXPECT_FALSE(results.wait_for(2, 100ms));  // exactly one result
        return results.size() ? results.items()[0] : std::make_tuple(-99, false);
    }
    std::tuple<int, bool> logout() {
        results_t<int, bool> results;
        ws_.logout(results.callback().get());
        EXPECT_TRUE(results.wait_for(1));
        return results.size() ? results.items()[0] : std::make_tuple(-99, false);
    }
    cloud_reply_t result(const std::string& xml) {
        cloud_reply_t r;
        r.result_xml = xml;
        return r;
    }
};

TEST_F(CloudSignIn, AcceptedSignInChainsTheUserRecordAndKeepsTheCookies) {
    cloud_reply_t accepted = result("<Code>1</Code><Description>welcome</Description>");
    // Two cookies are set but only the last is expected back on the next request, with its path
    // attribute still attached.
    accepted.set_cookies = {"ASP.NET_SessionId=abc; path=/", "token=t1; path=/"};
    sim_.script("AuthenticateV2", accepted);
    EXPECT_EQ(sign_in(), std::make_tuple(0, true));
    auto requests = sim_.requests();
    // The count is asserted first because both requests are indexed below.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].operation, "AuthenticateV2");
    EXPECT_EQ(requests[0].params[0], std::make_pair(std::string("name"), std::string("ann@shop")));
    EXPECT_EQ(requests[0].params[1], std::make_pair(std::string("pass"), std::string("secret")));
    EXPECT_EQ(requests[1].operation, "GetUserInfo");
    EXPECT_EQ(requests[1].cookie, "token=t1; path=/");
    for (auto& r : requests) EXPECT_EQ(r.problem, "") << r.operation;

    _WebUserInfo* user = ws_.get(&websvc_intf_t::user_info);
    EXPECT_EQ(+user->ID, 42);
    EXPECT_STREQ(user->Name, "ann");
    EXPECT_STREQ(user->Email, "ann@example.com");
    EXPECT_TRUE(user->EmailValid);
    EXPECT_STREQ(user->Roles[0], "admin");
    EXPECT_STREQ(user->Roles[1], "viewer");
    EXPECT_EQ(+user->Actor, 3);
    EXPECT_EQ(+user->UseTransferService, 1);

    // A successful logout ends the session on the client's side, which the second call then relies
    // on.
    EXPECT_EQ(logout(), std::make_tuple(0, true));
    // Signed out: the next logout is refused without a request.
    EXPECT_EQ(logout(), std::make_tuple(cloud_err_not_signed_in, false));
    // Three requests in all: AuthenticateV2, GetUserInfo and the first Logout.
    EXPECT_EQ(sim_.requests().size(), 3u);
}

TEST_F(CloudSignIn, SignInAnswersWithoutTheChain) {
    struct case_t {
        const char* name;
        cloud_reply_t reply;
        std::tuple<int, bool> expected;
        const char* describe;
        bool signed_in;
    };
    cloud_reply_t fault;
    fault.kind = cloud_reply_t::fault;
    fault.fault_text = "System.Security.SecurityException: bad password at Quillmont.Auth()";
    cloud_reply_t not_xml;
    not_xml.kind = cloud_reply_t::not_xml;
    // The cases share one client and their order matters, because the description outlives a call.
    // "change password" from the first case is still expected after the next two: one brings no
    // description, and the other's "odd" is not taken since its code is missing.
    case_t cases[] = {
        {"code 14",
         result("<Code>14</Code><Description>change password</Description>"),
         {14, true},
         "change password",
         true},
        {"code 2 without description",
         result("<Code>2</Code>"),
         {2, false},
         "change password",
         false},
        {"description without code",
         result("<Description>odd</Description>"),
         {cloud_err_malformed, false},
         "change password",
         false},
        {"soap fault", fault, {cloud_err_sign_in_refused, false}, " bad password", false},
        {"not xml", not_xml, {cloud_err_malformed, false}, " bad password", false},
    };
    for (auto& c : cases) {
        sim_.script("AuthenticateV2", c.reply);
        EXPECT_EQ(sign_in(), c.expected) << c.name;
        EXPECT_STREQ(ws_.get_describe(), c.describe) << c.name;
        // Signed in or not shows in Logout: refused at once when not.
        bool refused = std::get<0>(logout()) == cloud_err_not_signed_in;
        EXPECT_EQ(!refused, c.signed_in) << c.name;
    }
    // Code 14 signs the user in and reports true, yet it does not fetch the user record; only the
    // plain acceptance does that.
    EXPECT_TRUE(sim_.requests_of("GetUserInfo").empty());
}

TEST_F(CloudSignIn, FirstSignInTakesOnlyZeroAsAcceptance) {
    struct case_t {
        const char* result;
        std::tuple<int, bool> expected;
    } cases[] = {{"0", {0, true}}, {"3", {0, false}}, {"", {0, false}}, {"yes", {0, false}}};
    for (auto& c : cases) {
        cloud_reply_t reply = result(c.result);
        // An empty text is sent as the simulator's separate empty-result reply instead of as
        // ordinary result content.
        if (!*c.result) reply.kind = cloud_reply_t::empty_result;
        sim_.script("Authenticate", reply);
        EXPECT_EQ(sign_in(0), c.expected) << c.result;
    }
    // Of the four sign-ins only the one answered "0" goes on to fetch the user record.
    EXPECT_EQ(sim_.requests_of("GetUserInfo").size(), 1u);
}

TEST_F(CloudSignIn, LogoutReadsItsStatus) {
    struct case_t {
        const char* name;
        const char* result;
        std::tuple<int, bool> expected;
        const char* describe;
        bool still_signed_in;
    } cases[] = {
        {"code 3 with description",
         "<Code>3</Code><Description>session gone</Description>",
         {3, false},
         "session gone",
         false},
        {"no code",
         "<Description>x</Description>",
         {cloud_err_malformed, false},
         "session gone",
         true},
        {"code 5 alone", "<Code>5</Code>", {5, false}, "session gone", true},
    };
    // Code 3 ends the session although the call reports false, while a missing code or code 5
    // leaves it in place. As in the sign-in cases, "session gone" carries over from the first
    // case, so the order must be kept.
    for (auto& c : cases) {
        // The first case leaves the client signed out, so each round signs in again before its
        // Logout is tried.
        ASSERT_EQ(sign_in(), std::make_tuple(0, true));
        sim_.script("Logout", result(c.result));
        EXPECT_EQ(logout(), c.expected) << c.name;
        EXPECT_STREQ(ws_.get_describe(), c.describe) << c.name;
        bool refused = std::get<0>(logout()) == cloud_err_not_signed_in;
        EXPECT_EQ(!refused, c.still_signed_in) << c.name;
    }
}

TEST_F(CloudSignIn, LogoutFailuresAtTheTransport) {
    ASSERT_EQ(sign_in(), std::make_tuple(0, true));
    cloud_reply_t fault;
    fault.kind = cloud_reply_t::fault;
    fault.fault_text = "System.InvalidOperationException: not now at Quillmont.Session()";
    sim_.script("Logout", fault);
    // The fault reply comes back as an HTTP status error, yet its text is still read for the
    // description. The session survives it, or the next logout would be refused as not signed in
    // and never reach its timeout.
    EXPECT_EQ(logout(), std::make_tuple(cloud_err_http_status, false));
    EXPECT_STREQ(ws_.get_describe(), " not now");

    // The limit is lowered only now, so the calls before it run with the usual one. The reply's
    // delay of one second is ten times the limit, which leaves no doubt which comes first.
    kx::timing().cloud_reply_timeout_ms = 100;
    cloud_reply_t slow;
    slow.delay = 1s;
    sim_.script("Logout", slow);
    EXPECT_EQ(logout(), std::make_tuple(cloud_err_timeout, false));
}

TEST_F(CloudSignIn, UserRecordReading) {
    sim_.set_result("GetUserInfo",
                    "<ID>7</ID><Name>bob</Name><EmailValid>true</EmailValid>"
                    "<Roles><string>a</string><string>b</string><string>c</string></Roles>");
    // No sign-in comes first: the user record can be asked for without a session.
    results_t<int, bool> results;
    ws_.call(&websvc_intf_t::get_user_info, results.callback().get());
    ASSERT_TRUE(results.wait_for(1));
    EXPECT_EQ(results.items()[0], std::make_tuple(0, true));
    _WebUserInfo* user = ws_.get(&websvc_intf_t::user_info);
    EXPECT_EQ(+user->ID, 7);
    EXPECT_FALSE(user->EmailValid);  // a boolean element counts only as a number
    EXPECT_STREQ(user->Roles[0], "a");
    EXPECT_STREQ(user->Roles[1], "b");
    // Elements the reply lacks differ by type: a number becomes -1 and a text a null pointer, so
    // NickName has to be checked before it is used.
    EXPECT_EQ(+user->Actor, -1);
    EXPECT_TRUE(user->NickName == nullptr);

    // A reply without its levels keeps the record.
    cloud_reply_t missing;
    missing.kind = cloud_reply_t::missing_level;
    sim_.script("GetUserInfo", missing);
    ws_.call(&websvc_intf_t::get_user_info, results.callback().get());
    ASSERT_TRUE(results.wait_for(2));
    EXPECT_EQ(results.items()[1], std::make_tuple(cloud_err_malformed, false));
    // A malformed reply leaves the earlier record whole, unlike the share list, which a failed
    // call empties.
    EXPECT_EQ(+user->ID, 7);
    EXPECT_STREQ(user->Name, "bob");
}

TEST_F(CloudSignIn, CaptchaQuestionsAnswerYesOrNo) {
    results_t<int, bool> results;
    // Only the first question is scripted; the second call gets the simulator's own reply, which
    // is expected to mean yes.
    sim_.script("Request2StepCaptcha", result("false"));
    ws_.call(&websvc_intf_t::request_2_step_captcha, "ann", 2, results.callback().get());
    ws_.call(&websvc_intf_t::authenticate_with_captcha, "ann", "pw", "1234",
             results.callback().get());
    ASSERT_TRUE(results.wait_for(2));
    // An answer of no is a successful call with code 0 and false. The two results are told apart
    // by position, so this relies on them arriving in the order of the calls.
    EXPECT_EQ(results.items()[0], std::make_tuple(0, false));
    EXPECT_EQ(results.items()[1], std::make_tuple(0, true));
    auto requests = sim_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].params[1], std::make_pair(std::string("type"), std::string("2")));
    EXPECT_EQ(requests[1].params[2], std::make_pair(std::string("captcha"), std::string("1234")));
    for (auto& r : requests) EXPECT_EQ(r.problem, "") << r.operation;
    // A captcha answer signs nobody in.
    EXPECT_EQ(logout(), std::make_tuple(cloud_err_not_signed_in, false));
}

}  // namespace
