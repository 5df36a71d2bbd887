/*
 * Runs two independent checks, a TCP connect to the call server and UDP datagrams to the chat
 * server, and leaves their outcome in flags the getters return. The constructor starts both and
 * returns without waiting, so the flags turn true only as the Qt event loop runs. The UDP path
 * goes from an optional name lookup to startUdp(), then to sendDatagram() on a timer and readUdp()
 * on socket activity, and ends in stopUdp(). The done flags close a path for good.
 */
#include "calls/call_network_probe.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostInfo>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "core/app_log.h"

namespace kx::app::im {

namespace {

// The datagram is sent a few times over the limit: the first may be lost, and a host sends its
// "unreachable" answers at a bounded rate.
constexpr int kDatagramTries = 3;
constexpr std::uint8_t kIcmpUnreachable = 3;
constexpr std::uint8_t kIcmpPortUnreachable = 3;

}  // namespace

NetworkProbe::NetworkProbe(const QHostAddress& callServer, quint16 callServerPort,
                           const QString& chatHost, quint16 chatPort,
                           std::chrono::milliseconds limit)
    : limit_(limit), context_(std::make_unique<QObject>()) {
    // Context of the connections, the lookup and the timers below: destroying it cancels them, so
    // their lambdas never run on a destroyed probe.
    QObject* ctx = context_.get();
    if (!callServer.isNull() && callServerPort != 0) {
        tcp_ = std::make_unique<QTcpSocket>();
        QTcpSocket* tcp = tcp_.get();
        QObject::connect(tcp, &QTcpSocket::connected, ctx, [this, tcp] {
            // Reaching the server is all that is asked, so the connection is dropped at once, with
            // the flags set first.
            tcpReached_ = true;
            tcpDone_ = true;
            tcp->abort();
        });
        QObject::connect(tcp, &QAbstractSocket::errorOccurred, ctx, [this] { tcpDone_ = true; });
        tcp->connectToHost(callServer, callServerPort);
        QTimer::singleShot(limit, ctx, [this, tcp] {
            if (!tcpDone_) tcp->abort();
            tcpDone_ = true;
        });
    } else {
        tcpDone_ = true;
    }

    QHostAddress chat;
    if (chatPort == 0 || chatHost.isEmpty()) {
        udpDone_ = true;
    } else if (chat.setAddress(chatHost)) {
        startUdp(chat, chatPort);
    } else {
        QHostInfo::lookupHost(chatHost, ctx, [this, chatPort](const QHostInfo& info) {
            const auto addresses = info.addresses();
            for (const QHostAddress& a : addresses)
                if (a.protocol() == QAbstractSocket::IPv4Protocol) return startUdp(a, chatPort);
            udpDone_ = true;
        });
    }
    // This may fire before the lookup answers: stopUdp() then sets udpDone_, and a late startUdp()
    // returns without opening a socket.
    QTimer::singleShot(limit, ctx, [this] { stopUdp(); });
}

NetworkProbe::~NetworkProbe() {
    context_.reset();  // nothing of the probe runs from here on
    if (tcp_) tcp_->abort();
    stopUdp();
}

void NetworkProbe::startUdp(const QHostAddress& host, quint16 port) {
    if (udpDone_ || host.protocol() != QAbstractSocket::IPv4Protocol) {
        udpDone_ = true;
        return;
    }
    // Qt's UDP socket gives no word of the "unreachable" answers a host sends back, nor who sent
    // them: the kernel's error queue of a connected socket tells both.
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(host.toIPv4Address());
    // IP_RECVERR makes the kernel queue ICMP errors for readUdp(), so it is set before anything is
    // sent. Connecting fixes the peer, so plain recv() yields only datagrams from that address and
    // port.
    if (udp_ < 0 || ::setsockopt(udp_, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0 ||
        ::connect(udp_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        qCInfo(kxAppLog) << "call: the UDP check of this network could not start:"
                         << std::strerror(errno);
        stopUdp();
        return;
    }
    udpTarget_ = host;
    udpNotifier_ = std::make_unique<QSocketNotifier>(udp_, QSocketNotifier::Read);
    QObject::connect(udpNotifier_.get(), &QSocketNotifier::activated, context_.get(),
                     [this] { readUdp(); });
    udpResend_ = std::make_unique<QTimer>();
    // With a limit of 4000 ms the interval is 1000: datagrams leave at 0, 1000 and 2000, and the
    // tick at 3000 stops the timer, which leaves the last one half the limit to be answered. The
    // floor of 1 ms keeps a limit under 4 ms from giving a zero interval.
    udpResend_->setInterval(std::max(limit_ / (kDatagramTries + 1), std::chrono::milliseconds(1)));
    QObject::connect(udpResend_.get(), &QTimer::timeout, context_.get(),
                     [this] { sendDatagram(); });
    udpResend_->start();
    sendDatagram();
}

void NetworkProbe::sendDatagram() {
    if (udp_ < 0 || udpSent_ >= kDatagramTries) {
        if (udpResend_) udpResend_->stop();
        return;
    }
    ++udpSent_;
    static const char kProbe[] = "kx";
    (void)::send(udp_, kProbe, sizeof kProbe - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void NetworkProbe::readUdp() {
    if (udp_ < 0) return;
    // What the kernel queued: the answers to the datagrams sent, by whom.
    for (int i = 0; i < 16; ++i) {
        char data[64];
        char control[512];
        iovec io{data, sizeof data};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(udp_, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
            sock_extended_err error{};
            // Copied out rather than cast, since the control buffer promises no alignment for the
            // struct.
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            if (error.ee_origin != SO_EE_ORIGIN_ICMP || error.ee_type != kIcmpUnreachable ||
                error.ee_code != kIcmpPortUnreachable)
                continue;
            // The sender of the answer follows the error in the same control message.
            sockaddr_in sender{};
            const auto* after = reinterpret_cast<const unsigned char*>(CMSG_DATA(c)) + sizeof error;
            // The address is there only if the message is long enough for both structs; a shorter
            // one is skipped before the copy.
            if (c->cmsg_len < CMSG_LEN(sizeof error + sizeof sender)) continue;
            std::memcpy(&sender, after, sizeof sender);
            if (sender.sin_family == AF_INET &&
                QHostAddress(ntohl(sender.sin_addr.s_addr)) == udpTarget_)
                udpAnswered_ = true;
        }
    }
    // Anything the host sent back.
    char buffer[64];
    while (::recv(udp_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) udpAnswered_ = true;
    if (udpAnswered_) stopUdp();
}

void NetworkProbe::stopUdp() {
    // The notifier goes before the descriptor is closed, so it never watches a closed or reused
    // number. Repeated calls are harmless: the limit, an answer, a failed start and the destructor
    // all end here.
    udpNotifier_.reset();
    udpResend_.reset();
    if (udp_ >= 0) ::close(udp_);
    udp_ = -1;
    udpDone_ = true;
}

}  // namespace kx::app::im
