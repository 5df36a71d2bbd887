#pragma once
// A simulated web service over HTTPS with certificates made for the test: a CA that the app
// pins, and the service's certificate issued by it (or by another CA, or for another host).
#include <QDir>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/trust_policy.h"
#include "sim/web_service.h"
#include "test_tls.h"

namespace kx::test {

class pinned_service_t {
public:
    // `issuer`: the CA that signs the service's certificate (the pinned one unless given);
    // `host`: the name on the certificate.
    explicit pinned_service_t(const test_ca_t* issuer = nullptr, std::string host = "127.0.0.1",
                              sim::web_config_t config = {})
        : dir_(make_scratch_dir("kx-net-")) {
        const pem_pair_t server = (issuer ? *issuer : ca_).issue(host);
        write_text_file(dir_ + "/server.pem", server.cert);
        write_text_file(dir_ + "/server.key", server.key);
        config.cert_file = dir_ + "/server.pem";
        config.key_file = dir_ + "/server.key";
        service_ = std::make_unique<sim::web_service_t>(config);
        platform::setPinnedCertificates(
            QSslCertificate::fromData(QByteArray::fromStdString(ca_.pem().cert), QSsl::Pem));
    }
    ~pinned_service_t() {
        service_.reset();
        QDir(QString::fromStdString(dir_)).removeRecursively();
    }

    sim::web_service_t& service() { return *service_; }
    QString base() const { return QString::fromStdString(service_->base_address()); }
    const test_ca_t& ca() const { return ca_; }

private:
    test_ca_t ca_{"kx test pinned CA"};
    std::string dir_;
    std::unique_ptr<sim::web_service_t> service_;
};

// Adds a CA to the system's trust for as long as it lives (process-wide: restored on every exit).
class system_trusts_ca_t {
public:
    explicit system_trusts_ca_t(const QSslCertificate& ca)
        : saved_(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration config = saved_;
        config.setCaCertificates(config.caCertificates() << ca);
        QSslConfiguration::setDefaultConfiguration(config);
    }
    ~system_trusts_ca_t() { QSslConfiguration::setDefaultConfiguration(saved_); }
    system_trusts_ca_t(const system_trusts_ca_t&) = delete;
    system_trusts_ca_t& operator=(const system_trusts_ca_t&) = delete;

private:
    QSslConfiguration saved_;
};

// An impostor of the service: the simulated service on the loopback address `host` (one of the
// service's), with a certificate of an authority of its own (`authority`, else one made here)
// that the system trusts while it lives and the app does not pin, made for `name` (`host` when
// none is given). It presents its authority with its certificate, and leaves the pinned
// certificates as they are.
class impostor_service_t {
public:
    explicit impostor_service_t(const test_ca_t* authority = nullptr,
                                std::string host = "127.0.0.1", std::string name = {})
        : ca_(authority ? *authority : own_),
          trusted_(QSslCertificate(QByteArray::fromStdString(ca_.pem().cert), QSsl::Pem)),
          dir_(make_scratch_dir("kx-impostor-")) {
        const pem_pair_t server = ca_.issue(name.empty() ? host : name);
        write_text_file(dir_ + "/server.pem", server.cert + ca_.pem().cert);
        write_text_file(dir_ + "/server.key", server.key);
        sim::web_config_t config;
        config.host = host;
        config.cert_file = dir_ + "/server.pem";
        config.key_file = dir_ + "/server.key";
        service_ = std::make_unique<sim::web_service_t>(config);
    }
    ~impostor_service_t() {
        service_.reset();
        QDir(QString::fromStdString(dir_)).removeRecursively();
    }

    sim::web_service_t& service() { return *service_; }
    QString base() const { return QString::fromStdString(service_->base_address()); }

private:
    test_ca_t own_{"kx test impostor CA"};
    const test_ca_t& ca_;
    system_trusts_ca_t trusted_;
    std::string dir_;
    std::unique_ptr<sim::web_service_t> service_;
};

// The requests of `requests` that carried the service's session cookie.
inline size_t withSessionCookie(const std::vector<sim::web_request_t>& requests,
                                const std::string& cookie = "ASP.NET_SessionId=") {
    size_t n = 0;
    for (const auto& r : requests)
        if (r.cookie.find(cookie) != std::string::npos) ++n;
    return n;
}

// A fault of the service's path that answers with status 200 and a reply of `operation` whose
// result element holds `result` (a refusal: "<Code>0</Code>", "false").
inline sim::web_fault_t soapResultFault(const std::string& operation, const std::string& result) {
    sim::web_fault_t fault;
    fault.status = 200;
    fault.content_type = "text/xml; charset=utf-8";
    fault.body =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<soap:Body><" +
        operation + "Response><" + operation + "Result>" + result + "</" + operation + "Result></" +
        operation + "Response></soap:Body></soap:Envelope>";
    return fault;
}

// The web service's envelope for `operation` with its parameters (texts written as character
// data), with the credentials header when `user` is given.
inline QByteArray soapEnvelope(const QString& operation,
                               const QList<QPair<QString, QString>>& params,
                               const QString& user = {}, const QString& key = {}) {
    auto esc = [](QString t) {
        return t.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    };
    const QString ns = QStringLiteral("http://kx-inspect.test/service");
    QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n");
    if (!user.isNull())
        text += QStringLiteral(
                    "<soap:Header>\n<AuthUser xmlns=\"%1\">\n<UserName>%2</UserName>\n"
                    "<Key>%3</Key>\n</AuthUser>\n</soap:Header>\n")
                    .arg(ns, esc(user), esc(key));
    text += QStringLiteral("<soap:Body>\n");
    if (params.isEmpty()) {
        text += QStringLiteral("<%1 xmlns=\"%2\" />\n").arg(operation, ns);
    } else {
        text += QStringLiteral("<%1 xmlns=\"%2\">\n").arg(operation, ns);
        for (const auto& [name, value] : params)
            text += QStringLiteral("<%1>%2</%1>\n").arg(name, esc(value));
        text += QStringLiteral("</%1>\n").arg(operation);
    }
    text += QStringLiteral("</soap:Body>\n</soap:Envelope>\n");
    return text.toUtf8();
}

// The prepared SOAP request: POST with exactly the two header fields.
inline QNetworkRequest soapRequest(const QString& base, const QByteArray& body) {
    QNetworkRequest request(QUrl(base + QStringLiteral("/service/clientex.asmx")));
    request.setRawHeader("Content-Type", "text/xml; charset=utf-8");
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    return request;
}

// What one send ended with.
struct SendOutcome {
    bool done = false;
    QString text;
    QString error;
};

// How long a test waits for `requests` requests of an HTTP client, made one after another, to
// end: the client ends each within its own time limit (the longer of the one set now and the
// standard one, for a test that changes it meanwhile), however slow the machine, so only a hang
// outlasts this; the rest is for the turns of the event loop that hand the ends over. A wait
// for a request is never shorter: a sanitized TLS handshake on a crowded machine takes seconds.
inline int requestEndBound(int requests = 1) {
    const auto limit =
        std::max(platform::httpTiming().requestTimeout, platform::HttpTiming{}.requestTimeout);
    return int((limit * requests + std::chrono::seconds(10)).count());
}

// Sends through `client` (the test's own: its cookie store keeps what the replies set).
inline SendOutcome sendAndWait(platform::HttpClient& client, const QNetworkRequest& request,
                               const QByteArray& body, platform::TrustPolicy policy,
                               int waitMs = requestEndBound()) {
    auto outcome = std::make_shared<SendOutcome>();
    client.send(
        request, body, policy,
        [outcome](const QString& text) {
            outcome->text = text;
            outcome->done = true;
        },
        [outcome](const QString& error) {
            outcome->error = error;
            outcome->done = true;
        });
    (void)QTest::qWaitFor([&] { return outcome->done; }, waitMs);
    return *outcome;
}

}  // namespace kx::test
