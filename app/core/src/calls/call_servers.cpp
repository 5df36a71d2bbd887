#include "calls/call_servers.h"

#include <QXmppClient.h>
#include <QXmppIq.h>
#include <QXmppUtils.h>

#include <QDomElement>
#include <QHostInfo>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "core/app_log.h"
#include "im/stanza_codec.h"

namespace kx::app::im {
namespace {

constexpr const char* kExternalServices = "urn:xmpp:extdisco:2";

class ServicesQuery : public QXmppIq {
public:
    explicit ServicesQuery(const QString& to) {
        setType(QXmppIq::Get);
        setTo(to);
    }

protected:
    void toXmlElementFromChild(QXmlStreamWriter* writer) const override {
        writer->writeStartElement(QStringLiteral("services"));
        writer->writeDefaultNamespace(QLatin1String(kExternalServices));
        writer->writeEndElement();
    }
};

// Looks `host` up (a literal at once, a name through the resolver) and hands the address to
// `done` on the main thread, bound to `context`.
void resolve(const QString& host, QObject* context, std::function<void(QHostAddress)> done) {
    if (host.isEmpty()) return done(QHostAddress());
    const QHostAddress literal(host);
    if (!literal.isNull()) return done(literal);
    QHostInfo::lookupHost(host, context, [done](const QHostInfo& info) {
        for (const QHostAddress& a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol) return done(a);
        done(info.addresses().isEmpty() ? QHostAddress() : info.addresses().first());
    });
}

}  // namespace

std::vector<AnnouncedService> readAnnouncedServices(const QDomElement& services) {
    std::vector<AnnouncedService> out;
    int looked = 0;
    for (QDomElement e = services.firstChildElement(QStringLiteral("service"));
         !e.isNull() && looked < kMostAnnouncedServices;
         e = e.nextSiblingElement(QStringLiteral("service")), ++looked) {
        AnnouncedService s;
        s.type = e.attribute(QStringLiteral("type"));
        s.transport = e.attribute(QStringLiteral("transport"));
        s.host = e.attribute(QStringLiteral("host"));
        s.username = e.attribute(QStringLiteral("username"));
        s.password = e.attribute(QStringLiteral("password"));
        const QString port = e.attribute(QStringLiteral("port"));
        const QString expires = e.attribute(QStringLiteral("expires"));
        const bool textsHeld =
            s.type.size() <= kMostServiceText && s.transport.size() <= kMostServiceText &&
            s.host.size() <= kMostServiceText && s.username.size() <= kMostServiceText &&
            s.password.size() <= kMostServiceText && port.size() <= kMostServiceText &&
            expires.size() <= kMostServiceText;
        if (!textsHeld || s.host.isEmpty()) continue;
        bool ok = false;
        const uint number = port.toUInt(&ok);
        if (!ok || number == 0 || number > 65535) continue;
        s.port = quint16(number);
        // An end the app cannot read is no word that the credentials have none.
        if (!expires.isEmpty()) {
            s.expires = QXmppUtils::datetimeFromString(expires);
            if (!s.expires.isValid()) continue;
        }
        out.push_back(std::move(s));
    }
    return out;
}

CallServerDiscovery::CallServerDiscovery(std::chrono::milliseconds timeout,
                                         std::chrono::milliseconds renewAhead,
                                         std::chrono::milliseconds renewPause, Found found)
    : timeout_(timeout),
      renewAhead_(renewAhead),
      renewPause_(std::max(renewPause, std::chrono::milliseconds(0))),
      found_(std::move(found)) {
    renewal_.setSingleShot(true);
    connect(&renewal_, &QTimer::timeout, this, [this] {
        qCInfo(kxAppLog) << "calls: the TURN credentials near their end; asking for new ones";
        refresh();
    });
}

QDateTime CallServerDiscovery::renewalAt() const {
    if (!turnExpires_.isValid() || !turnReceived_.isValid()) return {};
    // Half-way through their life at the latest: credentials that live minutes are asked again
    // well before their end, and a late timer (a phone asleep) still finds them good.
    // Never sooner than the pause after they came, whatever life the server gave them (none, or
    // one already over by this phone's clock): else credentials ending within moments of their
    // coming would be asked for again and again at once.
    const qint64 life = std::max<qint64>(0, turnReceived_.msecsTo(turnExpires_));
    const qint64 in = std::max<qint64>(life - qint64(renewAhead_.count()), life / 2);
    return turnReceived_.addMSecs(std::max<qint64>(in, qint64(renewPause_.count())));
}

std::chrono::milliseconds CallServerDiscovery::retryPause() const {
    return std::max(timeout_, renewPause_);
}

bool CallServerDiscovery::renewalDue() const {
    const QDateTime at = renewalAt();
    return at.isValid() && QDateTime::currentDateTimeUtc() >= at;
}

void CallServerDiscovery::scheduleRenewal(std::chrono::milliseconds notBefore) {
    const QDateTime at = renewalAt();
    if (!at.isValid()) return renewal_.stop();
    const qint64 in =
        std::max(QDateTime::currentDateTimeUtc().msecsTo(at), qint64(notBefore.count()));
    renewal_.start(int(std::min<qint64>(in, std::numeric_limits<int>::max())));
}

void CallServerDiscovery::setClient(QXmppClient* client) {
    QXmppClientExtension::setClient(client);
    connect(client, &QXmppClient::connected, this, [this] {
        pendingId_.clear();
        busy_ = false;
        refresh();
    });
    // Nothing is asked while there is no connection: its coming back asks at once.
    connect(client, &QXmppClient::disconnected, this, [this] { renewal_.stop(); });
}

void CallServerDiscovery::refresh() {
    QXmppClient* c = client();
    if (!c || !c->isConnected() || !pendingId_.isEmpty()) return;
    ServicesQuery query(c->configuration().domain());
    // An answer is taken by its id: one no other account can count to (QXmpp numbers its own).
    query.setId(unguessableId());
    pendingId_ = query.id();
    if (!c->sendPacket(query)) {
        pendingId_.clear();
        return;
    }
    busy_ = true;
    const QString id = pendingId_;
    QTimer::singleShot(timeout_, this, [this, id] {
        if (pendingId_ != id) return;
        pendingId_.clear();
        qCInfo(kxAppLog) << "calls: the chat server did not list its call servers in time";
        settle();
    });
}

bool CallServerDiscovery::handleStanza(const QDomElement& element) {
    if (element.tagName() != QLatin1String("iq") || pendingId_.isEmpty() ||
        element.attribute(QStringLiteral("id")) != pendingId_)
        return false;
    pendingId_.clear();
    const QDomElement services = element.firstChildElement(QStringLiteral("services"));
    if (element.attribute(QStringLiteral("type")) == QLatin1String("result") &&
        services.namespaceURI() == QLatin1String(kExternalServices)) {
        std::vector<AnnouncedService> listed = readAnnouncedServices(services);
        if (!listed.empty() || !listed_) {
            listed_ = true;
            use(listed);
            return true;
        }
    }
    // Refused, or answered with no list or one of nothing the phone can read: no word that the
    // server has no call servers. Those it listed before are kept (the credentials good until
    // their end) and asked for again a request's time later; a server that never listed any lists
    // none.
    if (listed_) {
        qCInfo(kxAppLog) << "calls: the chat server did not list its call servers again; the "
                            "known ones are kept";
        settle();
        return true;
    }
    qCInfo(kxAppLog) << "calls: the chat server lists no call servers";
    use({});
    return true;
}

void CallServerDiscovery::settle() {
    if (!busy_ || !pendingId_.isEmpty()) return;  // a newer question is out
    busy_ = false;
    // Unanswered or refused: credentials still due are asked again, a request's time later, and
    // others at their time (the renewal stops while the connection is lost, and a question asked
    // as it comes back may go unanswered too).
    scheduleRenewal(renewalDue() ? retryPause() : std::chrono::milliseconds(0));
    emit settled();
}

void CallServerDiscovery::use(const std::vector<AnnouncedService>& services) {
    // UDP only: QXmpp's ICE speaks STUN and TURN over UDP.
    const AnnouncedService* stun = nullptr;
    const AnnouncedService* turn = nullptr;
    for (const AnnouncedService& s : services) {
        const bool udp = s.transport.isEmpty() || s.transport == QLatin1String("udp");
        if (!udp) continue;
        if (!stun && s.type == QLatin1String("stun")) stun = &s;
        if (!turn && s.type == QLatin1String("turn") && !s.username.isEmpty()) turn = &s;
    }
    auto servers = std::make_shared<CallServers>();
    if (turn) {
        servers->turnPort = turn->port;
        servers->turnUser = turn->username;
        servers->turnPassword = turn->password;
        servers->turnExpires = turn->expires;
    }
    if (stun) servers->stunPort = stun->port;
    // Both addresses looked up, then the servers handed on once.
    const QString stunHost = stun ? stun->host : QString();
    const QString turnHost = turn ? turn->host : QString();
    QPointer<CallServerDiscovery> self(this);
    const QDateTime received = QDateTime::currentDateTimeUtc();
    auto finish = [self, servers, received] {
        if (!self) return;
        qCInfo(kxAppLog) << "calls: STUN" << servers->stunHost.toString() << servers->stunPort
                         << "TURN" << servers->turnHost.toString() << servers->turnPort;
        self->turnReceived_ = servers->hasTurn() ? received : QDateTime();
        self->turnExpires_ = servers->hasTurn() ? servers->turnExpires : QDateTime();
        // Credentials due as they come (a clock ahead of the server's) are asked again a
        // request's time later, not at once and again.
        self->scheduleRenewal(self->renewalDue() ? self->retryPause()
                                                 : std::chrono::milliseconds(0));
        if (self->found_) self->found_(*servers);
        if (self) self->settle();
    };
    resolve(stunHost, this, [this, servers, turnHost, finish](QHostAddress stunAddress) {
        servers->stunHost = stunAddress;
        resolve(turnHost, this, [servers, finish](QHostAddress turnAddress) {
            servers->turnHost = turnAddress;
            finish();
        });
    });
}

}  // namespace kx::app::im
