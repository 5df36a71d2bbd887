// A page loaded in a web view whose answer sets `n` cookies (each load new names), beside the
// same page setting one, in the same run: both from a plain http server of another host on
// loopback, through the app's web relay, so what differs is the cookies alone. The engine takes an
// answer's cookies one at a time, tens of milliseconds each, before the page goes on; the relay
// gives it at most the first 50 of an answer. `ours_ms` and `reference_ms` are the mean load
// times from the load's start to its end; `ratio_to_reference` is ours over the reference's.
// Run under scripts/with-xvfb.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "bench_main.h"
#include "platform/http_client.h"
#include "platform/web_view.h"

namespace {

// Answers every request with `answer` and closes.
class page_server_t {
public:
    page_server_t() {
        server_.listen(QHostAddress(QStringLiteral("127.0.0.2")));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QAbstractSocket::disconnected, socket,
                                 &QObject::deleteLater);
                auto received = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                    *received += socket->readAll();
                    if (!received->contains("\r\n\r\n")) return;
                    socket->write(answer);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.2:%1").arg(server_.serverPort()); }
    QByteArray answer;

private:
    QTcpServer server_;
};

QByteArray pageSetting(int cookies, const QByteArray& prefix) {
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    for (int i = 0; i < cookies; ++i)
        head += "Set-Cookie: " + prefix + QByteArray::number(i) + "=1\r\n";
    const QByteArray page = "<html><body>cookies</body></html>";
    return head + "Content-Length: " + QByteArray::number(page.size()) +
           "\r\nConnection: close\r\n\r\n" + page;
}

// The milliseconds from the load's start to its end (a failed load too: its limit is the page's).
double loadMs(platform::WebView& view, const QUrl& url) {
    bool ended = false;
    QObject scope;
    QObject::connect(&view, &platform::WebView::didFinishLoad, &scope, [&] { ended = true; });
    QObject::connect(&view, &platform::WebView::didFailLoad, &scope, [&] { ended = true; });
    QElapsedTimer clock;
    clock.start();
    view.load(url, platform::WebView::CachePolicy::reloadIgnoringCache);
    while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return double(clock.nsecsElapsed()) / 1e6;
}

void BM_page_setting_cookies(benchmark::State& state) {
    const int cookies = int(state.range(0));
    platform::HttpClient client;
    platform::WebView view(client);
    view.resize(320, 480);
    view.show();
    page_server_t server;
    int round = 0;
    server.answer = pageSetting(0, "");
    (void)loadMs(view, QUrl(server.base() + "/warm"));  // the engine's processes started
    double ours = 0, reference = 0;
    for (auto _ : state) {
        ++round;
        const QByteArray prefix = "r" + QByteArray::number(round) + "n";
        server.answer = pageSetting(1, "ref" + prefix);
        reference += loadMs(view, QUrl(server.base() + "/reference" + QString::number(round)));
        server.answer = pageSetting(cookies, prefix);
        ours += loadMs(view, QUrl(server.base() + "/ours" + QString::number(round)));
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["reference_ms"] = reference / n;
    state.counters["ratio_to_reference"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_page_setting_cookies)
    ->Arg(20)
    ->Arg(400)
    ->Arg(2500)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    platform::prepareWebEngine();  // before the application, as the app does
    QApplication app(argc, argv);
    return kx::bench::run_benchmarks(argc, argv, {});
}
