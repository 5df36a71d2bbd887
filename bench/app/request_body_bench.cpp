// The time from a request's headers to its body, as the web service reads them, while the main
// thread is busy the way a crowded phone's is (slices of work one after the other, the event
// loop turning only between them). Ours is the HTTP client, whose requests with a body are made on
// a thread of its own; the reference, in the same run, is Qt's network manager on the main thread,
// which asks the main thread for a request's body once its headers have gone. Both post the same
// "GetDeviceList" envelope to the simulated web service over pinned HTTPS, each on a connection of
// its own (the service keeps none open), so the time is the body's wait, not the network's.
// `ours_us` and `reference_us` are the mean head-to-body times; `ratio_to_reference` is ours over
// the reference's (below 1 is faster).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <memory>

#include "bench_main.h"
#include "interleaved.h"
#include "platform/http_client.h"
#include "platform/trust_policy.h"
#include "sim/web_service.h"
#include "test_tls.h"

namespace {

// How long each slice of the main thread's work lasts.
constexpr std::chrono::milliseconds kSlice{20};

class service_t {
public:
    service_t() {
        const kx::test::pem_pair_t server = ca_.issue("127.0.0.1");
        kx::test::write_text_file(dir_.path().toStdString() + "/server.pem", server.cert);
        kx::test::write_text_file(dir_.path().toStdString() + "/server.key", server.key);
        kx::sim::web_config_t config;
        config.cert_file = dir_.path().toStdString() + "/server.pem";
        config.key_file = dir_.path().toStdString() + "/server.key";
        web_ = std::make_unique<kx::sim::web_service_t>(config);
        platform::setPinnedCertificates(
            QSslCertificate::fromData(QByteArray::fromStdString(ca_.pem().cert), QSsl::Pem));
    }
    kx::sim::web_service_t& web() { return *web_; }
    QUrl endpoint() const {
        return QUrl(QString::fromStdString(web_->base_address()) +
                    QStringLiteral("/service/clientex.asmx"));
    }

private:
    kx::test::test_ca_t ca_{"kx bench pinned CA"};
    QTemporaryDir dir_;
    std::unique_ptr<kx::sim::web_service_t> web_;
};

QByteArray deviceListEnvelope() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
           "<soap:Header>\n<AuthUser xmlns=\"http://kx-inspect.test/service\">\n"
           "<UserName>zhangsan@kxdemo</UserName>\n<Key>pass1234</Key>\n</AuthUser>\n"
           "</soap:Header>\n<soap:Body>\n<GetDeviceList xmlns=\"http://kx-inspect.test/service\" "
           "/>\n</soap:Body>\n</soap:Envelope>\n";
}

QNetworkRequest soapRequest(const QUrl& endpoint, const QByteArray& body) {
    QNetworkRequest request(endpoint);
    request.setRawHeader("Content-Type", "text/xml; charset=utf-8");
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    return request;
}

// The main thread busy in slices while it lives: each turn of its event loop runs one slice.
class busy_main_t {
public:
    busy_main_t() {
        QObject::connect(&timer_, &QTimer::timeout, [] {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < kSlice.count()) {
            }
        });
        timer_.start(0);
    }

private:
    QTimer timer_;
};

// Turns the event loop until `done` (or a bound against a hang).
template <class Done>
bool run_until(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// The head-to-body time of the one request the service has read; a negative time when there
// is none.
double head_to_body_seconds(kx::sim::web_service_t& web) {
    const auto requests = web.requests();
    if (requests.size() != 1) return -1;
    return std::chrono::duration<double>(requests[0].body_time - requests[0].head_time).count();
}

void BM_request_body_after_headers(benchmark::State& state) {
    service_t service;
    platform::HttpClient client;
    QNetworkAccessManager reference;
    const QByteArray body = deviceListEnvelope();
    bool ok = true;
    busy_main_t busy;
    kx::bench::interleaved_self_timed(
        state,
        [&] {
            service.web().clear_requests();
            bool done = false;
            client.send(
                soapRequest(service.endpoint(), body), body, platform::TrustPolicy::pinned,
                [&](const QString&) { done = true; }, [&](const QString&) { done = true; });
            ok = run_until([&] { return done; }) && ok;
            const double gap = head_to_body_seconds(service.web());
            ok = ok && gap >= 0;
            return kx::bench::interval_t{gap, gap};
        },
        [&] {
            service.web().clear_requests();
            QNetworkRequest request = soapRequest(service.endpoint(), body);
            request.setSslConfiguration(platform::sslConfiguration(platform::TrustPolicy::pinned));
            QNetworkReply* reply = reference.post(request, body);
            ok = run_until([&] { return reply->isFinished(); }) && ok;
            ok = ok && reply->error() == QNetworkReply::NoError;
            reply->deleteLater();
            const double gap = head_to_body_seconds(service.web());
            ok = ok && gap >= 0;
            return kx::bench::interval_t{gap, gap};
        },
        kx::bench::ratio_clock::wall);
    if (!ok) state.SkipWithError("a request failed or the service did not read it");
    state.counters["main_slice_ms"] = double(kSlice.count());
}
BENCHMARK(BM_request_body_after_headers)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return kx::bench::run_benchmarks(argc, argv, {});
}
