#pragma once
// The TURN allocations of a call given back when the call ends, whatever ends it. QXmpp 1.4 never
// does: closing an ICE component asks its allocation to leave twice, and the second time drops
// the release the first made (a Refresh with LIFETIME 0) before it is sent; the call's objects go
// soon after. The server then keeps each allocation for its whole lifetime (ten minutes): a
// server with a quota per user refuses the next calls' relays meanwhile (486), and a new
// allocation from a local port the system gave out again finds the old one there (437).
//
// So each allocation's own socket is leased as the call's stream is made: a second descriptor of
// it, since the server knows an allocation only by the address and port it came from. When the
// call ends the allocation is released from there: a Refresh with LIFETIME 0; the server's
// challenge (401, or 438 for a nonce gone stale) is answered with the long-term credentials the
// chat server gave the call; an allocation the server does not hold (437: never granted, or gone
// already) needs nothing more. What the server sends is read with bounds, only from its address
// and only as the answer to the request in flight. Each release is sent again while unanswered
// and given up at `limit`; what is still going on when the releases end (the app quits) is
// finished there, within the same limit.
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QUdpSocket;
class QXmppIceComponent;

namespace kx::app::im {

// One allocation's socket and what speaks for it: move-only, closes its descriptor.
class RelayLease {
public:
    // The lease of `component`'s relay allocation on `server`, for `user` with `password`;
    // nothing when the component has no allocation socket (no TURN server was given to it).
    static std::optional<RelayLease> take(QXmppIceComponent& component, const QHostAddress& server,
                                          quint16 port, const QString& user,
                                          const QString& password);
    // The lease of the allocation made from the UDP socket `descriptor` (a second descriptor of
    // it is kept; the socket's owner keeps its own); nothing when it cannot be had.
    static std::optional<RelayLease> ofSocket(qintptr descriptor, const QHostAddress& server,
                                              quint16 port, const QString& user,
                                              const QString& password);
    RelayLease(RelayLease&& other) noexcept;
    RelayLease& operator=(RelayLease&& other) noexcept;
    RelayLease(const RelayLease&) = delete;
    RelayLease& operator=(const RelayLease&) = delete;
    ~RelayLease();

    int descriptor() const { return descriptor_; }
    // Hands the descriptor over (the lease no longer closes it).
    int takeDescriptor();
    // QXmpp's own socket of the allocation reads nothing more: the server's answers to the
    // release come to the leased descriptor alone (both are the same socket).
    void silenceOwner();

    QHostAddress server;
    quint16 port = 0;
    QString user;
    QString password;

private:
    RelayLease() = default;

    int descriptor_ = -1;
    QPointer<QUdpSocket> owner_;
};

class RelayRelease {
public:
    explicit RelayRelease(std::chrono::milliseconds limit);
    // Finishes what is still going on, each within what is left of its limit (the app ends: no
    // event loop will turn for them).
    ~RelayRelease();
    RelayRelease(const RelayRelease&) = delete;
    RelayRelease& operator=(const RelayRelease&) = delete;

    // Starts giving the lease's allocation back.
    void release(RelayLease lease);
    // Releases going on now.
    int pending() const;
    // Released (answered by the server, or known not held) since this was made.
    int released() const { return released_; }

    struct Release;

private:
    void done(bool released);
    void prune();

    std::chrono::milliseconds limit_;
    std::vector<std::unique_ptr<Release>> releases_;
    int released_ = 0;
    std::unique_ptr<QObject> context_;  // what runs later ends with this
};

}  // namespace kx::app::im
