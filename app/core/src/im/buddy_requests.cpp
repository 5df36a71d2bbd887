/*
 * Decides whether an incoming friend request is shown, from who still waits for an answer and when
 * each requester's earlier ones were shown. An answer ends the waiting but keeps the times, so
 * asking again still counts against the window.
 */
#include "im/buddy_requests.h"

#include "core/app_log.h"

namespace kx::app::im {

bool BuddyRequests::tell(const QString& requester, qint64 nowMs) {
    if (waiting_.contains(requester)) return false;  // the same request again
    const qint64 windowMs = qint64(limits_.strangerWindow.count());
    const auto refuse = [&](const char* why) {
        // Emptied when full to bound its memory, at the price of logging some requester a second
        // time.
        if (floodsLogged_.size() >= kMaxWaiting) floodsLogged_.clear();
        if (!floodsLogged_.contains(requester)) {
            floodsLogged_.insert(requester);
            qCWarning(kxAppLog) << "chat friend requests of" << requester << "not told:" << why;
        }
        return false;
    };
    if (waiting_.size() >= kMaxWaiting) return refuse("too many wait for an answer");
    // Requesters whose requests all left the window are forgotten, so that the record is no
    // larger than the requests the window holds.
    if (toldAt_.size() >= 2 * kMaxWaiting) {
        for (auto it = toldAt_.begin(); it != toldAt_.end();) {
            // Times are appended in order of arrival, so the last is the newest.
            if (!waiting_.contains(it.key()) && (it->empty() || it->back() <= nowMs - windowMs))
                it = toldAt_.erase(it);
            else
                ++it;
        }
        if (toldAt_.size() >= 2 * kMaxWaiting) return refuse("too many asked lately");
    }
    std::deque<qint64>& told = toldAt_[requester];
    while (!told.empty() && told.front() <= nowMs - windowMs) told.pop_front();
    // With 3 per 60000 ms and requests told at 0, 10000 and 20000, one at 50000 is refused; at
    // 60000 the first has expired and it passes.
    if (int(told.size()) >= limits_.strangerChecks) return refuse("too many of his lately");
    told.push_back(nowMs);
    waiting_.insert(requester);
    return true;
}

void BuddyRequests::answered(const QString& requester) {
    waiting_.remove(requester);
    floodsLogged_.remove(requester);
}

void BuddyRequests::clear() {
    waiting_.clear();
    toldAt_.clear();
    floodsLogged_.clear();
}

}  // namespace kx::app::im
