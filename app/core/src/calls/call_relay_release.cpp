/*
 * Gives TURN allocations back to their server by sending a Refresh with lifetime zero from the
 * allocation's own socket. A RelayLease duplicates that socket's descriptor and carries the server
 * and credentials; RelayRelease::release() turns it into a Release, which sends, resends and reads
 * answers until the server confirms, refuses or the limit passes. The lease has to be taken while
 * the allocation's socket is still open. Ended releases stay in the list, marked done, until
 * prune() removes them. The destructor of RelayRelease blocks to finish what is pending, without
 * the event loop.
 */
#include "calls/call_relay_release.h"

#include <QXmppStun.h>
#include <QXmppUtils.h>
#include <fcntl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>

#include "calls/call_texts.h"
#include "calls/turn_credentials.h"
#include "core/app_log.h"

namespace kx::app::im {

namespace {

// The STUN magic cookie, which tells STUN messages from other datagrams that reach the same
// socket.
constexpr quint32 kStunCookie = 0x2112A442;
// A server's answer is a few hundred bytes; a datagram larger than this is not one.
constexpr qint64 kMaxAnswerSize = 2048;
// Requests sent with credentials per release: the server's first challenge, then one stale nonce.
constexpr int kMaxAuthenticatedSends = 2;
// Releases going on at once; each lasts at most its limit, so only a flood of calls reaches this,
// and an allocation beyond it is left to run out on the server.
constexpr std::size_t kMaxPending = 256;
// The wait doubles from the first value up to the longest: requests without an answer leave at 0,
// 250, 750, 1750 and 2750 ms, then every second.
constexpr std::chrono::milliseconds kFirstResend{250};
constexpr std::chrono::milliseconds kLongestResend{1000};

// "Refresh" of the TURN protocol, as a request and as its two answers.
constexpr quint16 kRefreshRequest =
    quint16(int(QXmppStunMessage::Refresh) | int(QXmppStunMessage::Request));

}  // namespace

// Only the first allocation found among the component's children counts; without one, or if its
// socket is not bound, there is nothing to give back. The component keeps its own socket, as the
// lease holds a duplicate.
std::optional<RelayLease> RelayLease::take(QXmppIceComponent& component, const QHostAddress& server,
                                           quint16 port, const QString& user,
                                           const QString& password) {
    // The allocation is QXmpp's own child of the component; its socket the allocation's child
    // (the component's host sockets are the component's own).
    const auto children = component.children();
    for (QObject* child : children) {
        if (!child->inherits("QXmppTurnAllocation")) continue;
        auto* socket = child->findChild<QUdpSocket*>(QString(), Qt::FindDirectChildrenOnly);
        if (!socket || socket->state() != QAbstractSocket::BoundState ||
            socket->socketDescriptor() < 0)
            return std::nullopt;
        std::optional<RelayLease> lease =
            ofSocket(socket->socketDescriptor(), server, port, user, password);
        // Remembered so that silenceOwner() can later stop the allocation from reading.
        if (lease) lease->owner_ = socket;
        return lease;
    }
    return std::nullopt;
}

std::optional<RelayLease> RelayLease::ofSocket(qintptr descriptor, const QHostAddress& server,
                                               quint16 port, const QString& user,
                                               const QString& password) {
    if (descriptor < 0 || server.isNull() || port == 0) return std::nullopt;
    // The duplicate shares the local address and port, by which the server recognises the
    // allocation, and stays open when QXmpp closes its own descriptor. A fresh socket would come
    // from another port and could not release it.
    const int copy = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        qCWarning(kxAppLog) << "call: the relay allocation's socket cannot be kept for its release";
        return std::nullopt;
    }
    RelayLease lease;
    lease.descriptor_ = copy;
    lease.server = server;
    lease.port = port;
    lease.user = user;
    lease.password = password;
    return lease;
}

// The source is left with -1, so exactly one lease closes the descriptor.
RelayLease::RelayLease(RelayLease&& other) noexcept
    : server(std::move(other.server)),
      port(other.port),
      user(std::move(other.user)),
      password(std::move(other.password)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      owner_(std::move(other.owner_)) {}

RelayLease& RelayLease::operator=(RelayLease&& other) noexcept {
    // Without this check a self-assignment would close the descriptor and then keep its number.
    if (this == &other) return *this;
    if (descriptor_ >= 0) ::close(descriptor_);
    server = std::move(other.server);
    port = other.port;
    user = std::move(other.user);
    password = std::move(other.password);
    descriptor_ = std::exchange(other.descriptor_, -1);
    owner_ = std::move(other.owner_);
    return *this;
}

RelayLease::~RelayLease() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// Hands the descriptor over: the caller must close it, and the lease's destructor no longer does.
int RelayLease::takeDescriptor() {
    return std::exchange(descriptor_, -1);
}

// Both descriptors share one receive queue, so an answer read by the allocation would never reach
// the release.
void RelayLease::silenceOwner() {
    // Its allocation reads every datagram that comes and drops what it does not wait for.
    if (owner_) QObject::disconnect(owner_.data(), &QUdpSocket::readyRead, nullptr, nullptr);
}

// One allocation being given back.
struct RelayRelease::Release {
    Release(RelayRelease& owner, RelayLease lease, std::chrono::milliseconds limit);

    void send();
    void read();
    void answered(const QXmppStunMessage& answer);
    void finish(bool released, const QString& how);
    // The time left of its limit, and until the next sending; in milliseconds.
    qint64 left() const { return limit_.count() - clock_.elapsed(); }

    RelayRelease& owner_;
    QHostAddress server_;
    quint16 port_;
    QString user_;
    QString password_;
    std::chrono::milliseconds limit_;
    QElapsedTimer clock_;
    QUdpSocket socket_;
    QTimer resend_;
    std::chrono::milliseconds wait_ = kFirstResend;
    QElapsedTimer sinceSent_;
    // The id of the latest request only: each sending makes a new one, so a late answer to an
    // earlier request is dropped by read().
    QByteArray id_;
    // Realm, nonce and key stay empty until the server's first challenge; an empty key means
    // requests go out without credentials.
    QString realm_;
    QByteArray nonce_;
    QByteArray key_;
    // Counts the challenges followed, not the timer's resends.
    int authenticatedSends_ = 0;
    bool done_ = false;
};

RelayRelease::Release::Release(RelayRelease& owner, RelayLease lease,
                               std::chrono::milliseconds limit)
    : owner_(owner),
      server_(lease.server),
      port_(lease.port),
      user_(lease.user),
      password_(lease.password),
      limit_(limit) {
    clock_.start();
    // Done before the first request leaves, so that its answer cannot be taken by the allocation.
    lease.silenceOwner();
    const int descriptor = lease.takeDescriptor();
    // The socket is already bound, hence the state given. On success the QUdpSocket owns the
    // descriptor; on failure it is closed by hand.
    if (!socket_.setSocketDescriptor(descriptor, QAbstractSocket::BoundState,
                                     QIODevice::ReadWrite)) {
        ::close(descriptor);
        // Set directly instead of through finish(), so the owner is not told; the entry waits in
        // the list for a later prune().
        done_ = true;
        qCWarning(kxAppLog) << "call: a relay allocation cannot be given back:"
                            << socket_.errorString();
        return;
    }
    QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this] { read(); });
    resend_.setSingleShot(true);
    QObject::connect(&resend_, &QTimer::timeout, &socket_, [this] {
        if (left() <= 0) return finish(false, QStringLiteral("the server did not answer"));
        wait_ = std::min(wait_ * 2, kLongestResend);
        send();
    });
    send();
}

void RelayRelease::Release::send() {
    if (done_) return;
    QXmppStunMessage request;
    request.setType(kRefreshRequest);
    id_ = QXmppUtils::generateRandomBytes(turn::kRequestIdSize);
    request.setId(id_);
    // A lifetime of zero asks the server to delete the allocation now instead of extending it.
    request.setLifetime(0);
    if (!key_.isEmpty()) {
        request.setUsername(user_);
        request.setRealm(realm_);
        request.setNonce(nonce_);
    }
    socket_.writeDatagram(request.encode(key_), server_, port_);
    sinceSent_.start();
    // Never armed past the limit: with 100 ms left and a wait of 1000, it fires after 100 and the
    // release ends as unanswered.
    resend_.start(int(std::min<qint64>(wait_.count(), std::max<qint64>(left(), 1))));
}

void RelayRelease::Release::read() {
    // done_ is checked on each turn because answered() may finish the release and close the socket
    // inside the loop.
    while (!done_ && socket_.hasPendingDatagrams()) {
        const qint64 size = socket_.pendingDatagramSize();
        // The size may be -1 on failure, hence the clamp; a datagram over the maximum is still
        // read, cut short, to take it off the queue.
        QByteArray datagram(int(std::clamp<qint64>(size, 0, kMaxAnswerSize)), Qt::Uninitialized);
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 got = socket_.readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
        // Only the server's own answer to the request in flight; the other party's media that
        // the relay still forwards, or anyone else's datagram, is dropped.
        if (got < 0 || size > kMaxAnswerSize || fromPort != port_ ||
            !from.isEqual(server_, QHostAddress::TolerantConversion))
            continue;
        datagram.truncate(int(got));
        quint32 cookie = 0;
        QByteArray id;
        const quint16 type = QXmppStunMessage::peekType(datagram, cookie, id);
        if (type == 0 || cookie != kStunCookie || id != id_) continue;
        QXmppStunMessage answer;
        // An answer that carries an integrity check must pass it with the key in use.
        if (!answer.decode(datagram, key_) || answer.messageMethod() != QXmppStunMessage::Refresh)
            continue;
        answered(answer);
    }
}

void RelayRelease::Release::answered(const QXmppStunMessage& answer) {
    if (answer.messageClass() == QXmppStunMessage::Response)
        return finish(true, QStringLiteral("given back"));
    if (answer.messageClass() != QXmppStunMessage::Error) return;
    const int code = answer.errorCode;
    // The server holds no allocation for this address. That also happens when an earlier request
    // worked but its answer was lost, so it counts as released.
    if (code == 437) return finish(true, QStringLiteral("not held (437)"));
    // A challenge: the server's realm and nonce, and the key made from them.
    const bool challenge = code == 401 || code == 438;
    // Gives up on any other error, on a third challenge, on a missing or oversized nonce or realm,
    // and on a 401 that repeats the nonce just used: the credentials themselves were refused, and
    // sending them again would change nothing.
    if (!challenge || authenticatedSends_ >= kMaxAuthenticatedSends || answer.nonce().isEmpty() ||
        answer.nonce().size() > turn::kMaxRealmOrNonce ||
        answer.realm().toUtf8().size() > turn::kMaxRealmOrNonce ||
        (code == 401 && !key_.isEmpty() && answer.nonce() == nonce_))
        return finish(
            false,
            QStringLiteral("refused: %1 %2").arg(code).arg(loggable(answer.errorPhrase, 100)));
    // An answer without a realm keeps the one learnt before, and the key is derived again from
    // whichever holds.
    if (!answer.realm().isEmpty()) realm_ = answer.realm();
    nonce_ = answer.nonce();
    key_ = turn::longTermKey(user_, realm_, password_);
    ++authenticatedSends_;
    // A challenge proves the server is answering, so the resend wait starts over at its shortest.
    wait_ = kFirstResend;
    send();
}

void RelayRelease::Release::finish(bool released, const QString& how) {
    if (done_) return;
    done_ = true;
    resend_.stop();
    socket_.close();
    if (released)
        qCInfo(kxAppLog).noquote() << "call: a relay allocation on" << server_.toString() << "port"
                                   << port_ << how << "in" << clock_.elapsed() << "ms";
    else
        qCWarning(kxAppLog).noquote() << "call: a relay allocation on" << server_.toString()
                                      << "port" << port_ << "was not given back:" << how;
    owner_.done(released);
}

RelayRelease::RelayRelease(std::chrono::milliseconds limit)
    : limit_(limit), context_(std::make_unique<QObject>()) {}

// Drives each pending release by waiting on its socket, doing by hand what the resend timer does
// in the event loop. Limits count from each release's own start, so waits overlap rather than add
// up.
RelayRelease::~RelayRelease() {
    for (const auto& r : releases_) {
        Release& release = *r;
        while (!release.done_) {
            const qint64 left = release.left();
            if (left <= 0) {
                release.finish(false, QStringLiteral("the server did not answer"));
                break;
            }
            // Time until the next resend: with a wait of 500 ms and 200 passed since the last
            // sending, 300.
            const qint64 due =
                std::max<qint64>(release.wait_.count() - release.sinceSent_.elapsed(), 0);
            if (release.socket_.waitForReadyRead(int(std::min(left, std::max<qint64>(due, 1))))) {
                release.read();
            } else if (release.sinceSent_.elapsed() >= release.wait_.count()) {
                release.wait_ = std::min(release.wait_ * 2, kLongestResend);
                release.send();
            }
        }
    }
    releases_.clear();
}

void RelayRelease::release(RelayLease lease) {
    if (lease.descriptor() < 0) return;
    // Ended releases are removed first, so that they do not count towards the maximum.
    prune();
    if (releases_.size() >= kMaxPending) {
        qCWarning(kxAppLog) << "call: too many relay allocations being given back; one is left "
                               "to run out on the server";
        return;
    }
    releases_.push_back(std::make_unique<Release>(*this, std::move(lease), limit_));
}

int RelayRelease::pending() const {
    return int(
        std::count_if(releases_.begin(), releases_.end(), [](const auto& r) { return !r->done_; }));
}

// The deferred prune hangs on context_, so it is dropped if this object goes first.
void RelayRelease::done(bool released) {
    if (released) ++released_;
    // Not here: the release that ended may be reading its socket still.
    QTimer::singleShot(0, context_.get(), [this] { prune(); });
}

void RelayRelease::prune() {
    releases_.erase(
        std::remove_if(releases_.begin(), releases_.end(), [](const auto& r) { return r->done_; }),
        releases_.end());
}

}  // namespace kx::app::im
