// What a page meets that is no fault of the network, each from the service over the pinned
// connection and from a server elsewhere over http and https: a server asking for a sign-in
// ("401", of every scheme) for the page itself, its frame, its form's POST, its fetch and its
// picture gets each request once (the app holds no credentials for a page: the engine, given any,
// sends the request again and again) and the page says what happened in the app's words; so does
// a page whose server asks for a proxy sign-in ("407"), or sends it on to an address no page may
// open ("file:", "data:", "javascript:", "view-source:").
#include <gtest/gtest.h>

#include <QNetworkCookie>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "net_test_support.h"
#include "platform/web_view.h"
#include "web_test_support.h"

using namespace kx::webtest;

namespace {

// A sign-in challenge of `scheme`, as a server writes it.
std::pair<std::string, std::string> challengeOf(const std::string& scheme) {
    if (scheme == "Basic") return {"WWW-Authenticate", "Basic realm=\"kx store\""};
    if (scheme == "Digest")
        return {"WWW-Authenticate",
                "Digest realm=\"kx store\", qop=\"auth\", algorithm=MD5, "
                "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""};
    return {"WWW-Authenticate", scheme};  // NTLM, Negotiate: the scheme alone
}

// The server's answer asking for a sign-in of `scheme`, with a page of its own.
kx::sim::web_fault_t signInAsked(const std::string& scheme) {
    kx::sim::web_fault_t fault;
    fault.status = 401;
    fault.content_type = "text/html; charset=utf-8";
    fault.body = "<!DOCTYPE html><html><body>401 Unauthorized</body></html>";
    fault.headers = {challengeOf(scheme)};
    return fault;
}

// A page whose frame, form (posted into a frame of its own), fetch and picture go to its own
// server; each marks when it has ended.
QString pageWithParts() {
    return QStringLiteral(
        "<!DOCTYPE html><html><head><link rel=\"icon\" href=\"data:,\"></head><body>"
        "<iframe id=\"frame\" src=\"/app/frame\" onload=\"window.frameDone=1\"></iframe>"
        "<iframe id=\"sink\" name=\"sink\"></iframe>"
        "<form id=\"form\" method=\"POST\" action=\"/app/form\" target=\"sink\">"
        "<input name=\"note\" value=\"patrol\"></form>"
        "<img src=\"/images/guarded.png\" onload=\"window.pictureDone=1\" "
        "onerror=\"window.pictureDone=1\"><script>"
        "fetch('/app/fetch',{method:'POST',body:'data',credentials:'include'})"
        ".then(function(r){window.fetchStatus=r.status;return r.text()})"
        ".then(function(){window.fetchDone=1},function(){window.fetchDone=1});"
        "document.getElementById('sink').onload=function(){window.formDone=1};"
        "document.getElementById('form').submit();</script></body></html>");
}

// The servers a page may come from: the service, and a server elsewhere (127.0.0.2) over plain
// http and over https with a certificate the engine trusts.
struct Servers {
    pinned_service_t service;
    kx::sim::web_service_t plain{[] {
        kx::sim::web_config_t config;
        config.host = "127.0.0.2";
        return config;
    }()};
    kx::test::impostor_service_t tls{&impostorAuthority(), "127.0.0.2"};
};

struct Origin {
    const char* what;
    std::function<kx::sim::web_service_t&(Servers&)> server;
    std::function<QString(Servers&)> base;
    bool relayed;  // the relay reads its answers (the engine alone reads those of https elsewhere)
};

const Origin kOrigins[] = {
    {"the service", [](Servers& s) -> kx::sim::web_service_t& { return s.service.service(); },
     [](Servers& s) { return s.service.base(); }, true},
    {"plain http elsewhere", [](Servers& s) -> kx::sim::web_service_t& { return s.plain; },
     [](Servers& s) { return QString::fromStdString(s.plain.base_address()); }, true},
    {"https elsewhere", [](Servers& s) -> kx::sim::web_service_t& { return s.tls.service(); },
     [](Servers& s) { return s.tls.base(); }, false},
};

// A challenge of `scheme` from `origin`: for the page itself, its frame, form, fetch and picture.
void challengeGoesOnce(const Origin& origin, const std::string& scheme) {
    Servers servers;
    HttpClient client;
    ASSERT_TRUE(signIn(client, servers.service));
    WebView view(client);
    view.resize(320, 480);
    view.show();
    const QString said = QString::fromUtf8(platform::kSignInAskedText);
    kx::sim::web_service_t& server = origin.server(servers);
    server.set_fault("/app/withParts", pageOf(pageWithParts()));
    for (const char* path :
         {"/app/frame", "/app/form", "/app/fetch", "/images/guarded.png", "/app/denied"})
        server.set_fault(path, signInAsked(scheme));

    // The page is shown; its parts each went once.
    EXPECT_EQ(loadAndEnd(view, origin.base(servers) + "/app/withParts"), "finish");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return script(view,
                          "!!(window.frameDone && window.formDone && window.fetchDone &&"
                          " window.pictureDone)")
                .toBool();
        },
        kEngineHang));
    const std::map<std::string, size_t> asked = {
        {"/app/frame", server.count("/app/frame")},
        {"/app/form", server.count("/app/form")},
        {"/app/fetch", server.count("/app/fetch")},
        {"/images/guarded.png", server.count("/images/guarded.png")}};
    EXPECT_EQ(
        asked,
        (std::map<std::string, size_t>{
            {"/app/frame", 1}, {"/app/form", 1}, {"/app/fetch", 1}, {"/images/guarded.png", 1}}));
    EXPECT_EQ(script(view, "window.fetchStatus").toInt(), 401);
    if (origin.relayed) {
        // The frame and the form's answer say, in the app's words, what the server asked.
        for (const char* frame : {"frame", "sink"}) {
            const QString text = script(view, QStringLiteral("document.getElementById('%1')"
                                                             ".contentDocument.body.textContent")
                                                  .arg(QLatin1String(frame)))
                                     .toString();
            EXPECT_TRUE(text.contains(said)) << frame << ": " << text.toStdString();
            EXPECT_TRUE(text.contains(QString::fromStdString(scheme)))
                << frame << ": " << text.toStdString();
        }
    }
    // The service's frame went with the session, as the page did.
    if (&server == &servers.service.service()) {
        for (const auto& request : server.requests()) {
            if (request.path != "/app/frame") continue;
            EXPECT_NE(request.cookie.find("ASP.NET_SessionId="), std::string::npos);
        }
    }

    // A page that is itself answered so fails once, saying why. Inside a far server's TLS
    // only the engine reads the answer, and with no credentials it has nothing to try for a
    // "Negotiate" (a ticket of the system's): it asks nothing, and shows the server's page.
    const QString ended = loadAndEnd(view, origin.base(servers) + "/app/denied");
    if (origin.relayed || scheme != "Negotiate") {
        EXPECT_EQ(ended, "fail " + said);
    } else {
        EXPECT_TRUE(ended.startsWith("fail ")) << ended.toStdString();
    }
    EXPECT_EQ(server.count("/app/denied"), 1u);
}

}  // namespace

// Each way a page is reached, with each scheme of sign-in.
class WebPageChallenge : public ::testing::TestWithParam<std::tuple<int, const char*>> {};

TEST_P(WebPageChallenge, GoesOnceAndThePageSaysSo) {
    ASSERT_TRUE(kWebEnginePrepared);
    challengeGoesOnce(kOrigins[std::get<0>(GetParam())], std::get<1>(GetParam()));
}

namespace {

// "ServiceBasic", "TlsElsewhereNTLM", ...
std::string challengeCaseName(const ::testing::TestParamInfo<WebPageChallenge::ParamType>& info) {
    static const char* const kNames[] = {"Service", "PlainElsewhere", "TlsElsewhere"};
    return std::string(kNames[std::get<0>(info.param)]) + std::get<1>(info.param);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(OriginsAndSchemes, WebPageChallenge,
                         ::testing::Combine(::testing::Values(0, 1, 2),
                                            ::testing::Values("Basic", "NTLM", "Digest",
                                                              "Negotiate")),
                         challengeCaseName);

// A page whose server asks for a proxy sign-in, or sends it on to an address no page may open,
// fails once and says so, from the service and from a server elsewhere over plain http. Inside a
// far server's TLS only the engine reads the answer and tells the app nothing of it: the page
// fails, and its request still goes once.
class WebPageMet : public ::testing::TestWithParam<int> {};

TEST_P(WebPageMet, APageSaysWhatItMetWhereTheNetworkIsNotAtFault) {
    ASSERT_TRUE(kWebEnginePrepared);
    const Origin& origin = kOrigins[GetParam()];
    Servers servers;
    HttpClient client;
    ASSERT_TRUE(signIn(client, servers.service));
    WebView view(client);
    view.resize(320, 480);
    view.show();
    kx::sim::web_fault_t proxySignIn;
    proxySignIn.status = 407;
    proxySignIn.content_type = "text/html";
    proxySignIn.body = "<html><body>proxy sign-in</body></html>";
    proxySignIn.headers = {{"Proxy-Authenticate", "Basic realm=\"corporate proxy\""}};
    struct Case {
        const char* what;
        kx::sim::web_fault_t answer;
        const char* said;
    };
    const Case cases[] = {
        {"a proxy sign-in", proxySignIn, platform::kProxySignInAskedText},
        {"to a file", redirectTo(QStringLiteral("file:///etc/hostname")),
         platform::kPageRedirectRefusedText},
        {"to data", redirectTo(QStringLiteral("data:text/html,<p>elsewhere</p>")),
         platform::kPageRedirectRefusedText},
        {"to a script", redirectTo(QStringLiteral("javascript:alert(1)")),
         platform::kPageRedirectRefusedText},
        {"to a source view",
         redirectTo(QStringLiteral("view-source:") + servers.service.base() + "/app/x"),
         platform::kPageRedirectRefusedText},
    };
    kx::sim::web_service_t& server = origin.server(servers);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.clear_requests();
        server.set_fault("/app/met", c.answer);
        const QString ended = loadAndEnd(view, origin.base(servers) + "/app/met");
        if (origin.relayed) {
            EXPECT_EQ(ended, "fail " + QString::fromUtf8(c.said));
        } else {
            EXPECT_TRUE(ended.startsWith("fail ")) << ended.toStdString();
        }
        EXPECT_EQ(server.count("/app/met"), 1u);
        EXPECT_TRUE(platform::saysWhyThePageFailed(QString::fromUtf8(c.said)));
    }
}

namespace {

std::string metCaseName(const ::testing::TestParamInfo<int>& info) {
    static const char* const kNames[] = {"Service", "PlainElsewhere", "TlsElsewhere"};
    return kNames[info.param];
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(EachOrigin, WebPageMet, ::testing::Values(0, 1, 2), metCaseName);
