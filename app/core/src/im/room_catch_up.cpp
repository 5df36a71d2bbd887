#include "im/room_catch_up.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "core/app_log.h"

namespace kx::app::im {

RoomCatchUps::RoomCatchUps(QObject* owner, std::chrono::milliseconds timeout,
                           RoomArchiveLimits limits, Ended ended, Archived archived)
    : owner_(owner),
      timeout_(timeout),
      ended_(std::move(ended)),
      archived_(std::move(archived)),
      archive_(owner, timeout, std::max(1, limits.pageSize), std::max(1, limits.maxPages)) {}

void RoomCatchUps::joinSent(const QString& roomId, const RoomHeard& heard) {
    Join& j = joins_[roomId];
    j = Join{};
    j.number = ++next_;
    j.readsArchive = heard.timeMs > 0 || !heard.archiveId.isEmpty();
    j.archiveAfter = heard.archiveId;
}

void RoomCatchUps::joined(const QString& roomId) {
    const auto it = joins_.find(roomId);
    if (it == joins_.end() || it->joined) return;
    it->joined = true;
    const std::uint64_t number = it->number;
    QTimer::singleShot(timeout_, owner_, [this, roomId, number] {
        const auto it = joins_.find(roomId);
        if (it != joins_.end() && it->number == number && !it->subjectSeen) end(roomId, number);
    });
}

void RoomCatchUps::subjectCame(QXmppClient* client, const QString& roomId, const QString& roomJid) {
    const auto it = joins_.find(roomId);
    if (it == joins_.end() || !it->joined || it->subjectSeen) return;
    it->subjectSeen = true;
    const std::uint64_t number = it->number;
    if (!it->readsArchive) return end(roomId, number);
    QPointer<QXmppClient> connection(client);
    const auto send = [connection](const QXmppIq& iq) {
        return connection && connection->isConnected() && connection->sendPacket(iq);
    };
    archive_.read(send, roomJid, it->archiveAfter, archived_,
                  [this, roomId, number](RoomArchive::Outcome outcome) {
                      const auto it = joins_.find(roomId);
                      if (it == joins_.end() || it->number != number) return;
                      if (outcome == RoomArchive::Outcome::cutShort) {
                          qCInfo(kxAppLog) << "chat room archive not read to its end";
                          it->heardAll = false;
                      }
                      end(roomId, number);
                  });
}

void RoomCatchUps::end(const QString& roomId, std::uint64_t number) {
    const auto it = joins_.find(roomId);
    if (it == joins_.end() || it->number != number || !it->joined || it->caughtUp) return;
    it->caughtUp = true;
    if (ended_) ended_(roomId);
}

void RoomCatchUps::left(const QString& roomId) {
    joins_.remove(roomId);
}

void RoomCatchUps::reset() {
    joins_.clear();
    archive_.reset();
}

bool RoomCatchUps::caughtUp(const QString& roomId) const {
    const auto it = joins_.find(roomId);
    return it != joins_.end() && it->caughtUp;
}

bool RoomCatchUps::heardAll(const QString& roomId) const {
    const auto it = joins_.find(roomId);
    return it != joins_.end() && it->caughtUp && it->heardAll;
}

}  // namespace kx::app::im
