#pragma once
// The system's word that the network came back: a link that came up (up and running, carrier
// on) or an address given to one, as the kernel announces them on its routing socket (route
// netlink). A service that waits out a pause before trying the network again tries at once
// instead. Nothing is polled: the socket is read when the kernel writes to it, on the thread that
// made the watch. A system without the socket (or a process not allowed one) has no watch: the
// pauses run out as ever (`watching` false). Each datagram is read by `readRouteDatagram`
// (route_datagram.h). What the kernel says again of a link up all along (any change of it) or
// of an address given before (its lifetimes renewed) is no network coming back: the watch keeps
// the links it heard up and the addresses it heard given, and tells only a link not up before or
// an address not given before (what it heard first of each once, as it does not know before).
#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <set>
#include <tuple>

#include "platform/route_datagram.h"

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
    // What the kernel keeps in this many links and addresses is more than a phone has: past it,
    // what is kept is forgotten (each then tells once more).
    static constexpr std::size_t kMostKept = 1024;
    void read();
    // Whether the event is a link or an address that was not up before; it is kept.
    bool isNew(const RouteEvent& event);

    int fd_ = -1;
    std::set<std::int32_t> linksUp_;
    std::set<std::tuple<std::int32_t, unsigned char, unsigned char, std::array<unsigned char, 16>>>
        addresses_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform
