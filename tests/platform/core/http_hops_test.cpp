// Each hop of a request judged again: a picture asked under the system's trust (from another
// https host, or by plain http) that a redirect sends to the service's host, however that host is
// spelled, is made under the pinned certificates there, with the session's cookie: an impostor on
// the service's address holding a certificate the system trusts hears nothing, the genuine
// service answers. A request to the service that a redirect sends elsewhere goes there under the
// caller's trust, without the cookie.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <optional>
#include <string>

#include "net_test_support.h"
#include "platform/http_client.h"

using namespace kx::test;
using platform::HttpClient;
using platform::HttpResult;
using platform::TrustPolicy;

namespace {

// Another host than the service's, on loopback: its own address.
constexpr const char* kElsewhere = "127.0.0.2";

HttpResult fetchAndWait(HttpClient& client, const QString& address, TrustPolicy policy) {
    HttpResult result;
    bool done = false;
    HttpClient::FetchOptions options;
    options.policy = policy;
    client.fetch(QUrl(address), options, [&](HttpResult r) {
        result = std::move(r);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
    return result;
}

void signIn(HttpClient& client, const QString& base) {
    const QByteArray body = soapEnvelope(
        "AuthenticateV2", {{"name", QStringLiteral("lisi@kxdemo")}, {"pass", "lisi&<pw>"}});
    const SendOutcome out = sendAndWait(client, soapRequest(base, body), body, TrustPolicy::pinned);
    ASSERT_TRUE(out.error.isNull()) << out.error.toStdString();
}

// A redirect of `path` on `server` to `location`.
void redirect(kx::sim::web_service_t& server, const std::string& path, const QString& location) {
    kx::sim::web_fault_t fault;
    fault.status = 302;
    fault.location = location.toStdString();
    server.set_fault(path, fault);
}

std::vector<kx::sim::web_request_t> heardAt(const kx::sim::web_service_t& server,
                                            const std::string& path) {
    std::vector<kx::sim::web_request_t> heard;
    for (const auto& r : server.requests())
        if (r.path == path) heard.push_back(r);
    return heard;
}

}  // namespace

TEST(HttpHops, ARedirectToTheServicesHostIsMadeUnderThePinsHoweverItIsSpelled) {
    struct Case {
        const char* what;
        bool plainFirst;       // the first address is plain http (else https the system trusts)
        const char* spelling;  // of the service's host in the redirect
        bool impostor;         // an impostor holds the service's address (else the service)
    };
    const Case cases[] = {
        {"from https the system trusts, to the address, an impostor", false, "127.0.0.1", true},
        {"from https the system trusts, to localhost, an impostor", false, "localhost", true},
        {"from plain http, to the address, an impostor", true, "127.0.0.1", true},
        {"from plain http, to localhost, an impostor", true, "localhost", true},
        {"from https the system trusts, to the address, the service", false, "127.0.0.1", false},
        {"from plain http, to the address, the service", true, "127.0.0.1", false},
        {"from https the system trusts, to localhost, the service", false, "localhost", false},
        {"from plain http, to localhost, the service", true, "localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first host: a server elsewhere, by plain http or under a certificate the system
        // trusts.
        std::optional<impostor_service_t> trustedElsewhere;
        std::optional<kx::sim::web_service_t> plainElsewhere;
        if (c.plainFirst) {
            kx::sim::web_config_t config;
            config.host = kElsewhere;
            plainElsewhere.emplace(config);
        } else {
            trustedElsewhere.emplace(nullptr, kElsewhere);
        }
        kx::sim::web_service_t& first =
            c.plainFirst ? *plainElsewhere : trustedElsewhere->service();
        // What holds the service's address: an impostor under a certificate the system trusts
        // (made for the spelling asked), or the service under the pinned one.
        std::optional<impostor_service_t> impostor;
        std::optional<pinned_service_t> service;
        if (c.impostor)
            impostor.emplace(nullptr, "127.0.0.1", c.spelling);
        else
            service.emplace(nullptr, c.spelling);
        kx::sim::web_service_t& target = c.impostor ? impostor->service() : service->service();

        HttpClient client;
        client.setServiceHosts({QStringLiteral("127.0.0.1")});
        if (!c.impostor && std::string(c.spelling) == "127.0.0.1") signIn(client, service->base());
        redirect(first, "/images/moved.png",
                 QStringLiteral("https://%1:%2/images/shop.png")
                     .arg(QLatin1String(c.spelling))
                     .arg(target.port()));
        const QString address = QString::fromStdString(first.base_address()) + "/images/moved.png";
        const HttpResult result = fetchAndWait(client, address, TrustPolicy::system);

        ASSERT_EQ(heardAt(first, "/images/moved.png").size(), 1u);
        EXPECT_EQ(withSessionCookie(first.requests()), 0u) << "the first host got the session";
        if (c.impostor) {
            EXPECT_EQ(result.error.toStdString(), platform::kCertificateRefusedText);
            EXPECT_TRUE(target.requests().empty()) << "a request reached the impostor";
        } else {
            EXPECT_TRUE(result.ok()) << result.error.toStdString();
            EXPECT_FALSE(result.body.isEmpty());
            const auto heard = heardAt(target, "/images/shop.png");
            EXPECT_EQ(heard.size(), 1u);
            // Asked as a first request there would be: with the session's cookie.
            if (std::string(c.spelling) == "127.0.0.1") {
                EXPECT_EQ(withSessionCookie(heard), 1u);
            }
        }
    }
}

// A picture of the service's that a redirect sends to another host goes there under the trust
// its caller named (here the system's), without the session's cookie.
TEST(HttpHops, ARedirectFromTheServiceToAnotherHostGoesUnderTheCallersTrustWithoutTheCookie) {
    impostor_service_t elsewhere(nullptr, kElsewhere);  // a certificate the system trusts
    pinned_service_t service;
    HttpClient client;
    client.setServiceHosts({QStringLiteral("127.0.0.1")});
    signIn(client, service.base());
    redirect(service.service(), "/images/moved.png",
             QString::fromStdString(elsewhere.service().base_address()) + "/images/shop.png");
    const HttpResult result =
        fetchAndWait(client, service.base() + "/images/moved.png", TrustPolicy::system);
    EXPECT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(heardAt(elsewhere.service(), "/images/shop.png").size(), 1u);
    EXPECT_EQ(withSessionCookie(elsewhere.service().requests()), 0u)
        << "the session's cookie went to another host";
    EXPECT_EQ(withSessionCookie(heardAt(service.service(), "/images/moved.png")), 1u);
}

// However the service's address is written (a number, hex, octal or short forms, upper case, a
// user before it), a picture asked there under the system's trust, or sent there
// by a redirect from plain http, is asked under the pinned certificates: an impostor on the
// address holding a certificate the system trusts for that spelling hears nothing. A client that
// has no service hosts reaches the impostor by each spelling, so each is a way to that server.
TEST(HttpHops, EverySpellingOfTheServicesAddressIsTheService) {
    struct Case {
        const char* spelling;
        const char* certified;  // the name on the impostor's certificate
    };
    const Case cases[] = {
        {"2130706433", "127.0.0.1"}, {"0x7f.1", "127.0.0.1"},      {"127.1", "127.0.0.1"},
        {"0177.0.0.1", "127.0.0.1"}, {"x@127.0.0.1", "127.0.0.1"}, {"LOCALHOST", "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spelling);
        impostor_service_t impostor(nullptr, "127.0.0.1", c.certified);
        const QString address = QStringLiteral("https://%1:%2/images/shop.png")
                                    .arg(QLatin1String(c.spelling))
                                    .arg(impostor.service().port());
        {
            HttpClient unaware;
            const HttpResult reached = fetchAndWait(unaware, address, TrustPolicy::system);
            ASSERT_TRUE(reached.ok()) << reached.error.toStdString();
        }
        const size_t before = impostor.service().requests().size();
        kx::sim::web_config_t config;
        config.host = kElsewhere;
        kx::sim::web_service_t plain(config);
        redirect(plain, "/images/moved.png", address);
        HttpClient client;
        client.setServiceHosts({QStringLiteral("127.0.0.1")});
        EXPECT_EQ(fetchAndWait(client, address, TrustPolicy::system).error.toStdString(),
                  platform::kCertificateRefusedText);
        EXPECT_EQ(
            fetchAndWait(client, QString::fromStdString(plain.base_address()) + "/images/moved.png",
                         TrustPolicy::system)
                .error.toStdString(),
            platform::kCertificateRefusedText);
        EXPECT_EQ(impostor.service().requests().size(), before) << "a request reached the impostor";
    }
}
