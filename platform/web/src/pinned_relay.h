#pragma once
// The web views reach the service's own hosts through a relay of the app's. The engine checks a
// server's certificate against the system's trust and tells the app only about chains it has
// refused, so an impostor whose certificate the system trusts would be shown, and handed the
// session's cookie, without a word. So the engine is started with the relay as the proxy of its
// https requests (prepareWebEngine, before the engine starts): for a host of the service the
// relay opens the connection itself under the pinned policy and lets the engine's request
// through only once the service's certificate has passed (relay_tunnel.h); the engine's side of
// that tunnel ends at the relay with a certificate made for this run, which the pages accept
// from the relay alone. Other hosts are tunnelled as they are, checked by the engine. A request
// to the service that cannot go this way (plain http, or a relay that is not running) is
// blocked before it leaves, with its cookies.
//
// One relay per process, like the engine: it listens on loopback from prepareWebEngine on and
// accepts once the first web view is made (on the main thread); the service hosts are those of
// the HTTP clients whose cookies the web views share, and stay so for the run.
#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

class QTcpServer;
class QWebEngineUrlRequestInterceptor;

namespace platform {

class HttpClient;

class PinnedRelay {
public:
    static PinnedRelay& instance();

    // Before the engine starts: makes the relay's certificate and its listening socket, once,
    // and returns the engine's command-line switches that send https through it (empty when
    // the relay could not be made: then no page of the service is shown).
    QByteArray prepare();
    // On the main thread, for a web view that shares `client`'s cookies: the relay accepts from
    // now on (while the application lives), `client`'s service hosts are checked, and the
    // engine's default profile blocks what of theirs cannot come through the relay (its request
    // interceptor is the relay's).
    void serve(HttpClient& client);
    // True once prepared and accepting.
    bool isServing() const;
    // True for a host that a client served has named one of its service's, then or since.
    bool isServiceHost(const QString& host);
    // The relay's own certificate, which the engine meets on every tunnel to the service.
    const QSslCertificate& certificate() const { return certificate_; }

private:
    PinnedRelay() = default;
    void startAccepting();

    int listening_ = -1;  // the socket made before the application, until Qt takes it
    quint16 port_ = 0;
    QByteArray certificatePem_, keyPem_;
    QSslCertificate certificate_;
    QSslKey key_;
    QPointer<QTcpServer> server_;
    QPointer<QWebEngineUrlRequestInterceptor> guard_;
    QList<QPointer<HttpClient>> clients_;
    QStringList serviceHosts_;  // lower case, as the clients keep them
};

}  // namespace platform
