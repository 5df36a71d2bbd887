// Sign-in of a generated company (10,000 and 100,000 devices) against the simulated web service
// over pinned HTTPS, from the button ("AuthenticateV2") to the home being opened: the whole
// bootstrap chain with the store tree, its devices and relay records. Beside it, the reference
// sends the same nine operations one after the other and only reads each reply into a document.
// Time and ratio are the process's CPU time (the app's threads; the service runs in a process of
// its own, left free to run on every core); `gui_stall_ms` is the longest the main thread went
// without turning its event loop, measured by a 1 ms timer, and `gui_stall_cpu_ms` the most CPU
// time the main thread spent between two turns: on a loaded machine a gap can be the thread
// waiting for a core, which the second figure tells apart from work done on the main thread.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>
#include <map>
#include <memory>

#include "core/app_context.h"
#include "core/app_manager.h"
#include "core/device_gateway.h"
#include "core/im_service.h"
#include "core/sign_in_flow.h"
#include "core/web_service_client.h"
#include "core/web_service_settings.h"
#include "core/web_transport.h"
#include "event_loop_wait.h"
#include "interleaved.h"
#include "platform/http_client.h"
#include "platform/image_loader.h"
#include "platform/trust_policy.h"
#include "platform/user_defaults.h"
#include "test_tls.h"

using namespace kx::app;

namespace {

// One simulated web service per company size, for the whole run.
class company_service_t {
public:
    explicit company_service_t(size_t devices) {
        const kx::test::pem_pair_t server = ca_.issue("127.0.0.1");
        kx::test::write_text_file(dir_.path().toStdString() + "/server.pem", server.cert);
        kx::test::write_text_file(dir_.path().toStdString() + "/server.key", server.key);
        QStringList args{QStringLiteral("--cert"),    dir_.filePath(QStringLiteral("server.pem")),
                         QStringLiteral("--key"),     dir_.filePath(QStringLiteral("server.key")),
                         QStringLiteral("--company"), QString::number(devices)};
        // The bench may be held to one core; the service gets every core back, so that what is
        // measured is the app's work, not the service's.
        const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
        process_.start(QStringLiteral("taskset"),
                       QStringList{QStringLiteral("-c"), QStringLiteral("0-%1").arg(cpus - 1),
                                   QStringLiteral(KX_WEB_SIM_EXE)} +
                           args);
        if (!process_.waitForStarted(10000)) process_.start(QStringLiteral(KX_WEB_SIM_EXE), args);
        while (process_.state() == QProcess::Running && !process_.canReadLine())
            process_.waitForReadyRead(1000);
        base_ = QString::fromUtf8(process_.readLine()).trimmed();
        platform::setPinnedCertificates(
            QSslCertificate::fromData(QByteArray::fromStdString(ca_.pem().cert), QSsl::Pem));
    }
    ~company_service_t() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(5000);
    }
    QString base() const { return base_; }

private:
    kx::test::test_ca_t ca_{"kx bench pinned CA"};
    QTemporaryDir dir_;
    QProcess process_;
    QString base_;
};

company_service_t& service(size_t devices) {
    static std::map<size_t, std::unique_ptr<company_service_t>> services;
    auto& s = services[devices];
    if (!s) s = std::make_unique<company_service_t>(devices);
    return *s;
}

// The longest gap between turns of the main thread's event loop while it lives.
class stall_meter_t {
public:
    stall_meter_t() {
        clock_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        lastCpu_ = kx::bench::clock_seconds(CLOCK_THREAD_CPUTIME_ID);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
            const double cpu = kx::bench::clock_seconds(CLOCK_THREAD_CPUTIME_ID);
            longestCpu_ = std::max(longestCpu_, cpu - lastCpu_);
            lastCpu_ = cpu;
        });
        timer_.start(1);
    }
    double longest_ms() const { return double(longest_) / 1e6; }
    double longest_cpu_ms() const { return longestCpu_ * 1e3; }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    double lastCpu_ = 0;
    double longestCpu_ = 0;
};

using kx::bench::run_until;

template <class Work>
kx::bench::interval_t timed_process(Work work) {
    const double w0 = kx::bench::clock_seconds(CLOCK_MONOTONIC);
    const double c0 = kx::bench::clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
    work();
    const double c1 = kx::bench::clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double w1 = kx::bench::clock_seconds(CLOCK_MONOTONIC);
    return {w1 - w0, c1 - c0};
}

void BM_sign_in(benchmark::State& state) {
    const size_t devices = size_t(state.range(0));
    platform::HttpClient http;  // the run's own client, as the shell owns the app's
    KXHttpWebTransport transport(http);
    KXWebServiceSettings settings;
    settings.baseAddress = service(devices).base();
    KXWebServiceClient web(transport, settings);
    QTemporaryDir home;
    double stall = 0;
    double stallCpu = 0;
    bool ok = true;
    QString error;
    kx::bench::interleaved_self_timed(
        state,
        [&] {
            KXAppManager session(home.filePath(QStringLiteral("documents")));
            platform::UserDefaults defaults(home.filePath(QStringLiteral("defaults.plist")));
            ImService chat;
            KXDeviceGateway gateway;
            platform::ImageLoader images(http, home.filePath(QStringLiteral("caches")));
            const KXAppContext context(session, web, chat, gateway, images, defaults, http);
            bool done = false;
            auto flow = std::make_unique<KXSignInFlow>(context);
            QObject::connect(flow.get(), &KXSignInFlow::failed, [&](const QString& text, bool) {
                error = text;
                done = true;
            });
            QObject::connect(flow.get(), &KXSignInFlow::finished, [&](KXHome) { done = true; });
            auto meter = std::make_unique<stall_meter_t>();
            const auto interval = timed_process([&] {
                flow->signIn(QStringLiteral("kxdemo"), QStringLiteral("zhangsan"),
                             QStringLiteral("pass1234"));
                ok = run_until([&] { return done; }, 300) && ok && error.isNull() &&
                     session.groupNode()->allDevicesArray.size() >= int(devices);
            });
            stall = std::max(stall, meter->longest_ms());
            stallCpu = std::max(stallCpu, meter->longest_cpu_ms());
            // What is left of the chain (templates) settles before the next run.
            meter.reset();
            run_until([] { return false; }, 1);
            return interval;
        },
        [&] {
            int finished = 0;
            stall_meter_t meter;  // the same timer load as the sign-in's
            const QStringList operations{"AuthenticateV2",
                                         "GetUserInfo",
                                         "GetGroupList",
                                         "GetDeviceList",
                                         "GetDeviceTransferConfig",
                                         "GetTransferServiceInfoEx",
                                         "GetUserList",
                                         "GetPatrolTemplates",
                                         "GetUnreadCount"};
            return timed_process([&] {
                std::function<void(int)> next = [&](int i) {
                    if (i == operations.size()) return;
                    KXWebOperation op;
                    op.name = operations.at(i);
                    if (i == 0)
                        op.parameters = {
                            {QStringLiteral("name"), QStringLiteral("zhangsan@kxdemo")},
                            {QStringLiteral("pass"), QStringLiteral("pass1234")}};
                    else
                        op.credentials = KXSoapCredentials{QStringLiteral("zhangsan@kxdemo"),
                                                           QStringLiteral("pass1234")};
                    if (op.name == QLatin1String("GetDeviceTransferConfig"))
                        op.parameters = {{QStringLiteral("deviceID"), QStringLiteral("-1")}};
                    web.send(
                        op, nullptr,
                        [&, i](const KXReplyDocument& reply) {
                            ok = ok && !reply.isNull();
                            ++finished;
                            next(i + 1);
                        },
                        [&](const QString& text) {
                            error = text;
                            finished = int(operations.size());
                        });
                };
                next(0);
                ok = run_until([&] { return finished == operations.size(); }, 300) && ok;
            });
        },
        kx::bench::ratio_clock::thread_cpu);
    if (!ok || !error.isNull())
        state.SkipWithError(("sign-in failed: " + error.toStdString()).c_str());
    state.counters["gui_stall_ms"] = stall;
    state.counters["gui_stall_cpu_ms"] = stallCpu;
    state.counters["devices"] = double(devices);
}
BENCHMARK(BM_sign_in)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
