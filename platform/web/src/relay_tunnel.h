#pragma once
// One connection of the web engine to the relay (see pinned_relay.h). Only the engine may use
// the relay: every request must carry the relay's own credentials (the engine is given them when
// the relay first answers "407"); any other local program is answered "407" and nothing of its
// goes anywhere.
//
// The engine asks "CONNECT host:port" for https. For a host of the service the tunnel first opens
// its own TLS connection there under the pinned policy, and only once the service's certificate
// has passed does it answer the engine and take up the engine's TLS with the relay's
// certificate, so the engine sends nothing (its cookies the least) before that check; a refused
// certificate answers "502" and nothing of the engine's reaches anyone. To any other host the
// tunnel carries the engine's bytes as they are (the engine checks that server itself).
//
// The engine sends its plain http requests here too ("GET http://host:port/path"), so that the
// rule for the service holds on the wire whatever path a request took inside the engine (a
// redirect, a frame, a script): a plain http request to a host of the service, on any port and
// by any spelling of it (its name, its address, that address as IPv4-mapped IPv6, another name
// that resolves to it: service_addresses.h), is never sent, and its connection is closed without
// an answer. Any other is sent on, to the addresses that were checked, as the only request of a
// connection of its own ("Connection: close"), without a cookie the app holds. Its answer comes
// back as the relay's own: the head as the server wrote it, less what belongs to a hop, and the
// body as it is. But a "407" from beyond the relay (the server, or a proxy of the phone's network
// that wants a sign-in) is never passed on: the engine can only take a 407 for the relay's own
// challenge, which the app answers, and it would send the request again, and again (a POST with
// its body). The engine gets an error page that says so, and the request has gone once. A server
// that ends without an answer, or with one that is no http, gets the engine a "502" too: an engine
// that sees its connection cut before an answer may send the request again.
// Once both ends are open the bytes flow both ways, never more than a window ahead of the side
// that writes them; either end closing closes the other after what is on its way. Resolving and
// connecting have the web views' time limit.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

class QAbstractSocket;
class QSslSocket;

namespace platform {

// What the relay knows that a tunnel asks about.
struct RelayRules {
    std::function<bool(const QString& host)> isServiceHost;
    // The service's host names, which a plain http request's host is compared with by address.
    std::function<QStringList()> serviceHosts;
    // The "Proxy-Authorization" value the engine was given.
    QByteArray credentials;
    // The cookies the app holds: never sent on over plain http.
    std::function<QList<QNetworkCookie>()> appCookies;
    // Told when the pinned check refused a service host's certificate.
    std::function<void(const QString& host)> certificateRefused;
};

class RelayTunnel : public QObject {
public:
    // Takes the engine's connection `descriptor`; deletes itself when both ends are closed.
    RelayTunnel(qintptr descriptor, QSslCertificate certificate, QSslKey key,
                std::shared_ptr<const RelayRules> rules, QObject* parent);

private:
    void readRequest();
    void forward(const QByteArray& method, const QByteArray& target,
                 const QList<QByteArray>& headerLines, const QByteArray& early);
    void openUpstream(const QString& host, quint16 port, bool pinned);
    // Sends the forwarded request on to the next of `addresses_`, those its host was checked by.
    void connectNextAddress();
    void upstreamOpen();
    // Takes the head of the server's answer to a forwarded request as it comes; once the final
    // one is whole, writes it to the engine as the relay's own. False while the answer may not
    // flow (its head is not whole yet, or it was refused).
    bool passAnswerHead();
    void startFlowing();
    void pump(QAbstractSocket* from, QAbstractSocket* to);
    void endOf(QAbstractSocket* closed, QAbstractSocket* other);
    void refuse(const QByteArray& status, const QByteArray& extraHeaders = {},
                const QByteArray& page = {});
    void abortAll();
    void deleteWhenClosed();

    QSslSocket* engine_;
    QAbstractSocket* upstream_ = nullptr;
    QSslCertificate certificate_;
    QSslKey key_;
    std::shared_ptr<const RelayRules> rules_;
    QByteArray request_;
    QString host_;
    bool pinned_ = false;
    bool flowing_ = false;
    bool certificateRefused_ = false;
    // A plain http request sent on: what goes first, and how much of its body is still to come
    // (anything after that is another request, which this connection does not carry).
    bool forwarding_ = false;
    QByteArray forwardHead_;
    qint64 bodyLeft_ = 0;
    QList<QHostAddress> addresses_;  // where the forwarded request may go, and the next to try
    int nextAddress_ = 0;
    quint16 port_ = 0;
    // The server's answer to a forwarded request until its final head has gone to the engine.
    bool answerHeadPending_ = false;
    QByteArray answerHead_;
    qint64 answerHeadBytes_ = 0;  // of every head so far, informational ones included
    int answerHeadScanned_ = 0;   // how far answerHead_ has been searched for its end
    QTimer connecting_;
};

}  // namespace platform
