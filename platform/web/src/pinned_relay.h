#pragma once
// The web views reach the service's own hosts through a relay of the app's. The engine checks a
// server's certificate against the system's trust and tells the app only about chains it has
// refused, so an impostor whose certificate the system trusts would be shown, and handed the
// session's cookie, without a word. So the engine is started with the relay as the proxy of all
// its http and https requests (prepareWebEngine, before the engine starts): for a host of the
// service the relay opens the connection itself under the pinned policy and lets the engine's
// request through only once the service's certificate has passed (relay_tunnel.h); the engine's
// side of that tunnel ends at the relay with a certificate made for this run, which the pages
// accept from the relay alone. Other hosts are tunnelled as they are, checked by the engine. A
// plain http request to the service never leaves the relay, whatever way it took inside the
// engine (a redirect, a frame, a script, any port) and however its host is spelt (the relay
// compares addresses: service_addresses.h); the engine's request interceptor refuses what it
// sees of those too (by name), and all of the service's requests while the relay is not running.
//
// The relay serves the engine alone: it answers nothing without its credentials, a secret made
// for the run that only the engine is given, when it asks (the pages' proxy challenge), so no
// other program on the machine can use it as a proxy; a connection that has not shown them is
// closed soon, and only a few may wait at once. Since the engine can only take a "407" for that
// challenge, none from a server beyond the relay reaches it, and no "401" reaches it with its
// challenge where the relay reads the answer (relay_tunnel.h). What a page's request met that
// the page is told of (a sign-in asked for, a redirect refused) is noted, so that a load can say
// why it failed (toldSince).
//
// One relay per process, like the engine: it listens on loopback from prepareWebEngine on and
// accepts once the first web view is made (on the main thread); the service hosts are those of
// the HTTP clients whose cookies the web views share, and stay so for the run.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

class QAuthenticator;
class QTcpServer;
class QWebEngineUrlRequestInterceptor;

namespace platform {

class HttpClient;
struct RelayRules;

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
    // Those names, lower case.
    QStringList serviceHostNames();
    // The relay's own certificate, which the engine meets on every tunnel to the service.
    const QSslCertificate& certificate() const { return certificate_; }
    // Answers the engine's challenge of the proxy at `proxyHost` with the relay's credentials
    // when that proxy is the relay (true); leaves `authenticator` as it is otherwise.
    bool answerChallenge(const QString& proxyHost, QAuthenticator* authenticator) const;
    // How many times the pinned check has refused the certificate of `host` in this run.
    quint64 certificateRefusals(const QString& host) const;
    // What the relay has told pages so far, counted: a load notes the count when it starts and
    // asks what its page was told since (`toldSince`).
    quint64 toldSoFar() const { return toldCount_; }
    // The app's words for what the request for `page` met after the count was `since` (a sign-in
    // asked for, a redirect refused: web_view.h); null when nothing was told of it.
    QString toldSince(const QUrl& page, quint64 since) const;

private:
    PinnedRelay() = default;
    void startAccepting();
    void noteCertificateRefused(const QString& host);
    void notePageTold(const QUrl& page, const char* text);

    int listening_ = -1;  // the socket made before the application, until Qt takes it
    quint16 port_ = 0;
    QByteArray certificatePem_, keyPem_;
    QSslCertificate certificate_;
    QSslKey key_;
    QPointer<QTcpServer> server_;
    QPointer<QWebEngineUrlRequestInterceptor> guard_;
    QList<QPointer<HttpClient>> clients_;
    QStringList serviceHosts_;  // lower case, as the clients keep them
    QByteArray proxyUser_, proxySecret_;
    std::shared_ptr<RelayRules> rules_;
    QHash<QString, quint64> certificateRefusals_;  // by host, lower case
    // The latest pages told, newest last, a few (a load asks about its own page at its end).
    struct Told {
        quint64 count;
        QString page;  // pageKey()
        const char* text;
    };
    QList<Told> told_;
    quint64 toldCount_ = 0;
};

// `url` as the relay and the engine name the same page alike: its scheme, host, port (the
// scheme's own when none is given) and path, without query, fragment or user.
QString pageKey(const QUrl& url);

}  // namespace platform
