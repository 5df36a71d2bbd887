#include "pinned_relay.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAuthenticator>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <algorithm>

#include "platform/cookie_store.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/web_view.h"
#include "relay_identity.h"
#include "relay_tunnel.h"

namespace platform {

namespace {

// Hands each connection of the engine to a tunnel of its own. Connections that have not shown
// the relay's credentials yet are few: a further one closes the oldest of them, so that no
// program on the machine can hold the app's descriptors (each also has a few seconds only).
class RelayServer : public QTcpServer {
public:
    RelayServer(QSslCertificate certificate, QSslKey key, std::shared_ptr<const RelayRules> rules,
                QObject* parent)
        : QTcpServer(parent),
          certificate_(std::move(certificate)),
          key_(std::move(key)),
          rules_(std::move(rules)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                      [](const QPointer<RelayTunnel>& tunnel) {
                                          return !tunnel || tunnel->proven();
                                      }),
                       waiting_.end());
        while (waiting_.size() >= kRelayWaitingConnectionsMost) {
            // The oldest may have shown them already, and only not been read (a burst of the
            // engine's own connections while the application was busy).
            const QPointer<RelayTunnel> oldest = waiting_.takeFirst();
            if (!oldest || oldest->readWhatCame()) continue;
            qCWarning(kxPlatformLog) << "web relay: too many connections without credentials;"
                                        " the oldest is closed";
            oldest->drop();
        }
        waiting_.append(new RelayTunnel(descriptor, certificate_, key_, rules_, this));
    }

private:
    QSslCertificate certificate_;
    QSslKey key_;
    std::shared_ptr<const RelayRules> rules_;
    QList<QPointer<RelayTunnel>> waiting_;  // oldest first; some may have shown them since
};

// A secret of 32 random bytes as text that a "Basic" credential carries as it is.
QByteArray makeSecret() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Requests to the service that cannot come through the relay are blocked before they leave,
// with their cookies: plain http (nothing to check), or any while the relay is not accepting.
// Runs on the main thread, for every page of the engine's default profile.
class ServiceRequestGuard : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        PinnedRelay& relay = PinnedRelay::instance();
        if (!relay.isServiceHost(url.host())) return;
        const bool secure =
            url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("wss");
        if (secure && relay.isServing()) return;
        qCWarning(kxPlatformLog) << "web view: request to the service refused,"
                                 << (secure ? "the pinned relay is not running:" : "not https:")
                                 << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        info.block(true);
    }
};

// A listening socket on 127.0.0.1 and a port the system chose; -1 when none could be made.
int listenOnLoopback(quint16& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

PinnedRelay& PinnedRelay::instance() {
    static PinnedRelay relay;
    return relay;
}

QByteArray PinnedRelay::prepare() {
    if (port_ == 0) {
        const RelayIdentityPem identity = makeRelayIdentity();
        if (identity.certificate.isEmpty() || identity.key.isEmpty()) return {};
        listening_ = listenOnLoopback(port_);
        if (listening_ < 0) return {};
        certificatePem_ = identity.certificate;
        keyPem_ = identity.key;
        proxyUser_ = "kx-web-view";
        proxySecret_ = makeSecret();
    }
    // Plain http too, so that a plain request to the service is stopped on the wire; loopback
    // addresses too: Chromium sends them past any proxy unless told otherwise.
    const QByteArray relay = "127.0.0.1:" + QByteArray::number(port_);
    return "--proxy-server=http=" + relay + ";https=" + relay + " --proxy-bypass-list=<-loopback>";
}

bool PinnedRelay::answerChallenge(const QString& proxyHost, QAuthenticator* authenticator) const {
    if (!authenticator || port_ == 0 || proxyHost != QLatin1String("127.0.0.1")) return false;
    authenticator->setUser(QString::fromLatin1(proxyUser_));
    authenticator->setPassword(QString::fromLatin1(proxySecret_));
    return true;
}

QString pageKey(const QUrl& url) {
    QUrl page = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    if (page.port() < 0) page.setPort(page.scheme() == QLatin1String("https") ? 443 : 80);
    if (page.path().isEmpty()) page.setPath(QStringLiteral("/"));
    return page.toString(QUrl::FullyEncoded);
}

void PinnedRelay::notePageTold(const QUrl& page, const char* text) {
    constexpr int kKept = 64;
    if (told_.size() >= kKept) told_.removeFirst();
    told_.append({++toldCount_, pageKey(page), text});
}

QString PinnedRelay::toldSince(const QUrl& page, quint64 since) const {
    const QString key = pageKey(page);
    for (auto it = told_.crbegin(); it != told_.crend() && it->count > since; ++it)
        if (it->page == key) return QString::fromUtf8(it->text);
    return {};
}

quint64 PinnedRelay::certificateRefusals(const QString& host) const {
    return certificateRefusals_.value(host.toLower());
}

void PinnedRelay::noteCertificateRefused(const QString& host) {
    ++certificateRefusals_[host.toLower()];
}

void PinnedRelay::serve(HttpClient& client) {
    clients_.removeAll(nullptr);
    if (!clients_.contains(&client)) clients_.append(&client);
    if (!guard_) {
        guard_ = new ServiceRequestGuard(QCoreApplication::instance());
        QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(guard_);
    }
    if (!server_ && listening_ >= 0) startAccepting();
}

void PinnedRelay::startAccepting() {
    certificate_ = QSslCertificate(certificatePem_, QSsl::Pem);
    key_ = QSslKey(keyPem_, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    rules_ = std::make_shared<RelayRules>();
    rules_->isServiceHost = [](const QString& host) {
        return PinnedRelay::instance().isServiceHost(host);
    };
    rules_->serviceHosts = [] { return PinnedRelay::instance().serviceHostNames(); };
    rules_->credentials = "Basic " + (proxyUser_ + ':' + proxySecret_).toBase64();
    rules_->appCookies = [] {
        QList<QNetworkCookie> held;
        for (const QPointer<HttpClient>& client : PinnedRelay::instance().clients_)
            if (client) held += client->cookies().cookies();
        return held;
    };
    rules_->serviceSetCookies = [](const QList<QNetworkCookie>& cookies, const QUrl& url) {
        // Into the store of each client whose service the answer came from, as the client
        // takes the cookies of its own replies.
        const QString host = url.host().toLower();
        for (const QPointer<HttpClient>& client : PinnedRelay::instance().clients_)
            if (client && client->serviceHosts().contains(host, Qt::CaseInsensitive))
                client->cookies().setCookiesFromUrl(cookies, url);
    };
    rules_->certificateRefused = [](const QString& host) {
        PinnedRelay::instance().noteCertificateRefused(host);
    };
    rules_->pageTold = [](const QUrl& page, const char* text) {
        PinnedRelay::instance().notePageTold(page, text);
    };
    // It goes with the application, before the event loop it runs on.
    auto* server = new RelayServer(certificate_, key_, rules_, QCoreApplication::instance());
    if (certificate_.isNull() || key_.isNull() || !server->setSocketDescriptor(listening_)) {
        qCWarning(kxPlatformLog) << "web relay: cannot accept; pages of the service are refused";
        delete server;
        ::close(listening_);
        listening_ = -1;
        return;
    }
    listening_ = -1;  // Qt's now
    server_ = server;
}

bool PinnedRelay::isServing() const {
    return server_ != nullptr;
}

bool PinnedRelay::isServiceHost(const QString& host) {
    return !host.isEmpty() && serviceHostNames().contains(host.toLower());
}

QStringList PinnedRelay::serviceHostNames() {
    // A host once named the service's stays one: the engine keeps the cookies it was given for
    // it after the client that named it has gone.
    for (const QPointer<HttpClient>& client : clients_)
        if (client)
            for (const QString& named : client->serviceHosts())
                if (!serviceHosts_.contains(named)) serviceHosts_.append(named);
    return serviceHosts_;
}

}  // namespace platform
