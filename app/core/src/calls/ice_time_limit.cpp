#include "calls/ice_time_limit.h"

#include <QXmppStun.h>

#include <QTimer>

namespace kx::app::im {

void leaveIceTimeToTheCall(QXmppIceConnection& ice) {
    // The limit is a single-shot timer the connection owns, whose end it takes as its failure;
    // no other timer of the connection's own is connected to it.
    const auto timers = ice.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    for (QTimer* timer : timers) QObject::disconnect(timer, &QTimer::timeout, &ice, nullptr);
}

}  // namespace kx::app::im
