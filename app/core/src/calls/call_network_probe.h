#pragma once
// What this phone's network lets through, tried as a call starts, for the call whose sound then
// finds no way while the phone reached neither the STUN nor the TURN server over UDP: a network
// that lets no UDP out, or a call server whose UDP does not answer. Two things tell them apart:
// whether a TCP connection to the call server's address and port succeeds, and whether UDP gets
// anything back at all. For the second a datagram goes to the chat server's address and port,
// which takes TCP only: through a network that lets UDP pass, that host answers "port
// unreachable" (or anything); through one that drops UDP, nothing comes. Only the host's own
// answer counts, never a firewall's on the way (the error names its sender). Each is tried for at
// most `limit`; an IPv6 chat server is not tried over UDP.
#include <QHostAddress>
#include <QString>
#include <chrono>
#include <memory>

class QSocketNotifier;
class QTcpSocket;
class QTimer;

namespace kx::app::im {

class NetworkProbe {
public:
    NetworkProbe(const QHostAddress& callServer, quint16 callServerPort, const QString& chatHost,
                 quint16 chatPort, std::chrono::milliseconds limit);
    ~NetworkProbe();
    NetworkProbe(const NetworkProbe&) = delete;
    NetworkProbe& operator=(const NetworkProbe&) = delete;

    // A TCP connection to the call server's address and port succeeded.
    bool callServerReachedOverTcp() const { return tcpReached_; }
    // The chat server's host answered a datagram (UDP passes this network both ways).
    bool udpAnswered() const { return udpAnswered_; }

private:
    void startUdp(const QHostAddress& host, quint16 port);
    void sendDatagram();
    void readUdp();
    void stopUdp();

    std::chrono::milliseconds limit_;
    std::unique_ptr<QObject> context_;  // what runs later ends with this
    std::unique_ptr<QTcpSocket> tcp_;
    bool tcpReached_ = false;
    bool tcpDone_ = false;
    int udp_ = -1;
    QHostAddress udpTarget_;
    std::unique_ptr<QSocketNotifier> udpNotifier_;
    std::unique_ptr<QTimer> udpResend_;
    int udpSent_ = 0;
    bool udpAnswered_ = false;
    bool udpDone_ = false;
};

}  // namespace kx::app::im
