#pragma once
// One connection of the web engine to the relay (see pinned_relay.h). Only the engine may use
// the relay: every request must carry the relay's own credentials (the engine is given them when
// the relay first answers "407"); any other local program is answered "407" and nothing of its
// goes anywhere. A connection has a few seconds to show them (webViewTiming()), and the relay
// lets only a few wait at once (kRelayWaitingConnectionsMost), so nobody else can hold the
// app's descriptors.
//
// The engine asks "CONNECT host:port" for https, wss and ws. For a host of the service the tunnel
// first opens its own TLS connection there under the pinned policy, and only once the service's
// certificate has passed does it answer the engine and take up the engine's TLS with the relay's
// certificate, so the engine sends nothing (its cookies the least) before that check; a refused
// certificate answers "502" and nothing of the engine's reaches anyone. Inside, the tunnel reads
// the engine's request and the service's answer as it does a plain http request's (below): one
// request per connection, the service's cookies made its own host's alone (a "Domain" the
// service named is left out, so that the engine sends the session to no other host of that
// domain), and told to the app as they pass: only what the service sets over this pinned
// connection becomes the app's (its session among them), never what a page's script sets. To any
// other host the tunnel carries the engine's bytes as they are (the engine checks that server
// itself), to the addresses that were checked: a host that is another spelling of the service's
// address (another name, its address itself) gets TLS only, never a plain WebSocket's handshake.
//
// The engine sends its plain http requests here too ("GET http://host:port/path"), so that the
// rule for the service holds on the wire whatever path a request took inside the engine (a
// redirect, a frame, a script): a plain http request to a host of the service, on any port and
// by any spelling of it (its name, its address, that address as IPv4-mapped IPv6, another name
// that resolves to it: service_addresses.h), is never sent, and its connection is closed without
// an answer. Any other is sent on, to the addresses that were checked, as the only request of a
// connection of its own ("Connection: close"), without a cookie the app holds.
//
// An answer comes back as the relay's own: the head as the server wrote it, less what belongs to
// a hop, and the body as it is. The app holds no credentials for a page, and the engine, given a
// challenge, sends the request again (a POST with its body), some thirty times. So:
// - a "407" (the server, or a proxy of the phone's network, wants a proxy sign-in) is never
//   passed on: the engine can only take it for the relay's own challenge. The engine gets a
//   page that says so ("502").
// - a "401" reaches the engine without its challenges: a page or a frame gets a page that says
//   the server asked for a sign-in (and which); a script's request the server's own answer.
// - a redirect to an address no page may be taken to ("file:", "data:", "javascript:", ...)
//   gets a page that says so ("502").
// The request has gone once; the relay notes what it answered (RelayRules::pageTold).
// A server that ends without an answer, or with one that is no http, gets the engine a "502"
// too: an engine that sees its connection cut before an answer may send the request again.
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
#include <QUrl>
#include <functional>
#include <memory>

#include "answer_framing.h"

class QAbstractSocket;
class QSslSocket;

namespace platform {

// What the relay knows that a tunnel asks about.
struct RelayRules {
    std::function<bool(const QString& host)> isServiceHost;
    // The service's host names, which a host the engine names is compared with by address.
    std::function<QStringList()> serviceHosts;
    // The "Proxy-Authorization" value the engine was given.
    QByteArray credentials;
    // The cookies the app holds: never sent on over plain http.
    std::function<QList<QNetworkCookie>()> appCookies;
    // Told of the cookies an answer of the service set (its "Set-Cookie" fields as the engine
    // gets them), with the address asked: the only way a cookie of the pages becomes the app's.
    // What a page's script sets stays in the engine (web_cookie_bridge.cpp).
    std::function<void(const QList<QNetworkCookie>& cookies, const QUrl& url)> serviceSetCookies;
    // Told when the pinned check refused a service host's certificate.
    std::function<void(const QString& host)> certificateRefused;
    // Told when the request for `page` met what its page is told of in the app's words (`text`):
    // a sign-in or proxy sign-in asked for, a redirect refused.
    std::function<void(const QUrl& page, const char* text)> pageTold;
};

class RelayTunnel : public QObject {
public:
    // Takes the engine's connection `descriptor`; deletes itself when both ends are closed.
    RelayTunnel(qintptr descriptor, QSslCertificate certificate, QSslKey key,
                std::shared_ptr<const RelayRules> rules, QObject* parent);

    // True once the connection has shown the relay's credentials.
    bool proven() const { return proven_; }
    // Reads what has come on the connection and was not read yet (the application's thread may
    // have been busy meanwhile); true once it has shown the credentials.
    bool readWhatCame();
    // Ends the connection at once (the relay makes room for another).
    void drop() { abortAll(); }

private:
    void readRequest();
    void openTunnel(const QByteArray& authority);
    void forward(const QByteArray& method, const QByteArray& target,
                 const QList<QByteArray>& headerLines, const QByteArray& early);
    void forwardInside(const QByteArray& method, const QByteArray& target,
                       const QList<QByteArray>& headerLines, const QByteArray& early);
    // Makes the head that goes on for the request and takes its body's start; false (and the
    // connection answered or closed) when it cannot be carried.
    bool takeRequest(const QByteArray& method, const QByteArray& path,
                     const QList<QByteArray>& headerLines, const QByteArray& early);
    void openUpstream(bool pinned);
    // Connects to the next of `addresses_`, those the host was checked by.
    void connectNextAddress();
    void upstreamOpen();
    // The engine's TLS inside the service's tunnel is up: its request follows.
    void insideOpen();
    // Takes the head of the server's answer to a forwarded request as it comes; once the final
    // one is whole, writes it to the engine as the relay's own. False while the answer may not
    // flow (its head is not whole yet, or it was answered in its place).
    bool passAnswerHead();
    // Inside the service's tunnel: how the answer with the head `head` and status `status` ends.
    void takeBodyEnd(const QByteArray& head, int status);
    // Inside the service's tunnel: the cookies of the head `head`, as it goes to the engine, are
    // told to the app (RelayRules::serviceSetCookies).
    void takeServiceCookies(const QByteArray& head);
    // Passes the answer's body bytes `bytes` on as far as they are its; returns how many were, -1
    // when they are no body of the kind announced.
    qint64 passBody(const QByteArray& bytes);
    bool bodyEnded() const;
    void passAnswerBody();
    // The answer has ended: the connections await the engine's next request, or close.
    void exchangeDone();
    // The service's connection ended before an answer began: a request the engine may safely
    // send again (a GET on a connection that had carried others, which the service may have
    // closed as it came) goes back to it unanswered; any other is answered "502".
    void noAnswer();
    // Answers the engine with a page saying `text` in place of the server's answer.
    void answerInstead(const QByteArray& status, const char* text, const QByteArray& detail = {});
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
    quint16 port_ = 0;
    bool proven_ = false;
    bool pinned_ = false;
    // The service's tunnel: the engine's TLS ends here and its request is read.
    bool inside_ = false;
    // A tunnel elsewhere that may carry TLS alone (its host reaches the service's address).
    bool tlsOnly_ = false;
    bool tlsSeen_ = false;
    bool flowing_ = false;
    bool connected_ = false;  // the upstream connection was made (its TLS may still fail)
    bool certificateRefused_ = false;
    // A request sent on: what goes first, and how much of its body is still to come (anything
    // after that is another request, which this connection does not carry).
    bool forwarding_ = false;
    QByteArray forwardHead_;
    qint64 bodyLeft_ = 0;
    QUrl page_;                // what the request asked for, without its query
    bool navigation_ = false;  // a page or a frame (a form's answer too), not a script's fetch
    // A WebSocket's handshake to the service, and its answer taken: from then on it is no http.
    bool upgradeAsked_ = false;
    bool upgraded_ = false;
    // Inside the service's tunnel both connections carry one exchange after another (the
    // engine's next request waits for the answer's end): between two, the next request's head
    // is awaited; an exchange that ends the connection closes both.
    bool awaitingRequest_ = false;
    bool closeAfter_ = false;
    int exchanges_ = 0;  // sent on the service's connection so far
    QByteArray method_;  // the request's: the answer to a "HEAD" has no body
    // How the answer's body ends (answer_framing.h).
    BodyEnd bodyEnd_ = BodyEnd::close;
    bool answering_ = false;  // its body is passing, to the end bodyEnd_ names
    qint64 answerLeft_ = 0;
    ChunkedBodyEnd chunked_;
    QList<QHostAddress> addresses_;  // where the upstream connection may go, and the next to try
    int nextAddress_ = 0;
    // The server's answer to a forwarded request until its final head has gone to the engine.
    bool answerHeadPending_ = false;
    QByteArray answerHead_;
    qint64 answerHeadBytes_ = 0;  // of every head so far, informational ones included
    int answerHeadScanned_ = 0;   // how far answerHead_ has been searched for its end
    QTimer connecting_;
};

}  // namespace platform
