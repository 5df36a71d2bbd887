#pragma once
// The system's word that the network came back: a link that came up (up and running, carrier
// on) or an address given to one, as the kernel announces them on its routing socket (route
// netlink). A service that waits out a pause before trying the network again tries at once
// instead. Nothing is polled: the socket is read when the kernel writes to it, on the thread that
// made the watch. A system without the socket (or a process not allowed one) has no watch: the
// pauses run out as ever (`watching` false). Each datagram is read by `readRouteDatagram`
// (route_datagram.h).
#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace platform {

class NetworkWatch : public QObject {
    Q_OBJECT
public:
    explicit NetworkWatch(QObject* parent = nullptr);
    ~NetworkWatch() override;
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

    bool watching() const { return fd_ >= 0; }

signals:
    // Once per read of the socket that told of it.
    void cameUp();

private:
    void read();

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform
