#pragma once
// What the web view tests share: an engine started with the app's relay and trusting the
// impostors' authority (as a system trusts a CA it ships), the test's host names, a load's
// bounds and outcome, the sign-in, a page's script, the simulated service's faults, and a plain
// http server elsewhere that counts what it is asked.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "net_test_support.h"
#include "platform/web_view.h"

namespace kx::webtest {

using kx::test::pinned_service_t;
using platform::HttpClient;
using platform::WebView;

// The authority of the impostors below. The engine trusts it as a system would trust a CA it
// ships: the engine is told, before it starts, to take a chain holding this authority's key
// for a valid one.
inline const kx::test::test_ca_t& impostorAuthority() {
    static const kx::test::test_ca_t authority("kx web impostor CA");
    return authority;
}

inline bool engineTrustsTheImpostors() {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.isEmpty()) flags += ' ';
    flags +=
        "--ignore-certificate-errors-spki-list=" +
        QByteArray::fromStdString(kx::test::spki_sha256_base64(impostorAuthority().pem().cert));
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    return true;
}

// The names of a service and of another host of its domain, which the relay resolves to loopback
// addresses of their own for the whole run (a name once the service's stays one).
inline constexpr const char* kServiceName = "svc.corp.kx-test";     // 127.0.0.1
inline constexpr const char* kSiblingName = "static.corp.kx-test";  // 127.0.0.2
inline bool nameTheTestHosts() {
    platform::setWebHostAddresses(QLatin1String(kServiceName),
                                  {QHostAddress(QStringLiteral("127.0.0.1"))});
    platform::setWebHostAddresses(QLatin1String(kSiblingName),
                                  {QHostAddress(QStringLiteral("127.0.0.2"))});
    return true;
}

// Before the QApplication of the test main exists.
inline const bool kWebEnginePrepared =
    (engineTrustsTheImpostors(), nameTheTestHosts(), platform::prepareWebEngine(), true);

// A page's own time limit in these cases: the phone's, the view's default. Only a page that hangs
// comes near it, however crowded the machine (the engine's processes run beside the test's).
inline std::chrono::milliseconds pageLimit() {
    return platform::WebViewTiming{}.loadTimeout;
}
// How long a case waits for a load to end: its limit ends it, so only a hang outlasts this.
inline int loadEnds(std::chrono::milliseconds limit = pageLimit()) {
    return int(limit.count()) + 15000;
}
// How long a case waits for the engine (a script's answer, a cookie passed on, a picture drawn)
// or for the relay's answer: a bound against a hang, which a crowded machine does not reach.
inline constexpr int kEngineHang = 60000;

struct LoadOutcome {
    QStringList events;  // "start", "finish", "fail <text>"
    bool ended = false;
};

// Records the loads of `view` for as long as `scope` lives (the view's, by default).
inline std::shared_ptr<LoadOutcome> watch(WebView& view, QObject* scope = nullptr) {
    auto outcome = std::make_shared<LoadOutcome>();
    if (!scope) scope = &view;
    QObject::connect(&view, &WebView::didStartLoad, scope,
                     [outcome] { outcome->events << "start"; });
    QObject::connect(&view, &WebView::didFinishLoad, scope, [outcome] {
        outcome->events << "finish";
        outcome->ended = true;
    });
    QObject::connect(&view, &WebView::didFailLoad, scope, [outcome](const QString& text) {
        outcome->events << "fail " + text;
        outcome->ended = true;
    });
    return outcome;
}

// Loads `url` in `view` and waits for the load to end; gives every event of the load.
inline LoadOutcome loadOf(WebView& view, const QString& url) {
    QObject scope;  // the watch ends with this load
    auto outcome = watch(view, &scope);
    view.load(QUrl(url), WebView::CachePolicy::reloadIgnoringCache, pageLimit());
    (void)QTest::qWaitFor([&] { return outcome->ended; }, loadEnds());  // `ended` tells
    return *outcome;
}

// Loads `url` in `view` and returns how the load ended ("finish" or "fail <text>"; nothing where
// it did not end, which fails the case).
inline QString loadAndEnd(WebView& view, const QString& url) {
    const LoadOutcome outcome = loadOf(view, url);
    EXPECT_TRUE(outcome.ended) << "the load did not end";
    return outcome.ended ? outcome.events.last() : QString();
}

// Loads `url` in `view`: it holds where the load ends in "finish", and tells every event of the
// load where it does not.
inline ::testing::AssertionResult loadsWhole(WebView& view, const QString& url) {
    const LoadOutcome outcome = loadOf(view, url);
    if (outcome.ended && outcome.events.last() == "finish") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the load of " << url.toStdString() << (outcome.ended ? " ended: " : " did not end: ")
           << outcome.events.join('|').toStdString();
}

// Signs in through `client` at the service, whose host the client names its service's.
inline bool signIn(HttpClient& client, pinned_service_t& web) {
    client.setServiceHosts({QStringLiteral("127.0.0.1")});
    const QByteArray body =
        kx::test::soapEnvelope("AuthenticateV2", {{"name", "lisi@kxdemo"}, {"pass", "lisi&<pw>"}});
    return kx::test::sendAndWait(client, kx::test::soapRequest(web.base(), body), body,
                                 platform::TrustPolicy::pinned)
        .error.isNull();
}

inline QVariant script(WebView& view, const QString& text) {
    QVariant result;
    bool done = false;
    view.runJavaScript(text, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kEngineHang));
    return result;
}

// A fault that redirects to `address`.
inline kx::sim::web_fault_t redirectTo(const QString& address) {
    kx::sim::web_fault_t fault;
    fault.status = 302;
    fault.location = address.toStdString();
    return fault;
}

// A page answered with `html`.
inline kx::sim::web_fault_t pageOf(const QString& html) {
    kx::sim::web_fault_t fault;
    fault.status = 200;
    fault.content_type = "text/html; charset=utf-8";
    fault.body = html.toStdString();
    return fault;
}

// The relay's port, from the switches prepareWebEngine gave the engine.
inline quint16 relayPort() {
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const int at = flags.indexOf("https=127.0.0.1:");
    if (at < 0) return 0;
    return quint16(flags.mid(at + 16).split(' ').first().split(';').first().toUShort());
}

// The first request `received` holds whole: its head, and the body its length names.
struct WholeRequest {
    QByteArray method;
    QByteArray target;
    QByteArray head;
    QByteArray body;
    int size = 0;  // the bytes of `received` it takes
};
// Nothing while more of the request must come.
inline std::optional<WholeRequest> wholeRequest(const QByteArray& received) {
    const int end = received.indexOf("\r\n\r\n");
    if (end < 0) return std::nullopt;
    qint64 length = 0;
    for (const QByteArray& line : received.left(end).split('\n'))
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    if (received.size() < end + 4 + length) return std::nullopt;
    const QList<QByteArray> words = received.left(received.indexOf('\r')).split(' ');
    WholeRequest request;
    request.method = words.value(0);
    request.target = words.value(1);
    request.head = received.left(end);
    request.body = received.mid(end + 4, int(length));
    request.size = end + 4 + int(length);
    return request;
}

// A plain http server elsewhere (on 127.0.0.2) that keeps the head and the request line of each
// request it has whole (its head, and the body its length names) and answers "/page" with
// `page`, anything else with `answer`, then closes. The engine's own ask for an icon, which may
// come after a test has moved on, is answered "404" and not counted.
class AnsweringServer {
public:
    AnsweringServer() {
        EXPECT_TRUE(server_.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) take(socket);
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.2:%1").arg(server_.serverPort()); }
    QByteArray page;
    QByteArray answer;
    // "GET /frame" -> how many times it came.
    std::map<std::string, int> asked;
    // The head of every request, the engine's ask for an icon too.
    QList<QByteArray> heads;

private:
    void take(QTcpSocket* socket) {
        auto* received = new QByteArray;
        QObject::connect(socket, &QObject::destroyed, [received] { delete received; });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
            *received += socket->readAll();
            const std::optional<WholeRequest> request = wholeRequest(*received);
            if (!request) return;
            const QByteArray target = request->target;
            heads << request->head;
            received->clear();
            if (target == "/favicon.ico") {
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
                return;
            }
            ++asked[(request->method + ' ' + target).toStdString()];
            if (target == "/page") {
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                    "Content-Length: " +
                    QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
            } else {
                socket->write(answer);
            }
            socket->disconnectFromHost();
        });
    }

    QTcpServer server_;
};

}  // namespace kx::webtest
