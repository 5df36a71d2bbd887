#include "im/room_catch_up.h"

#include <QXmppElement.h>

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "core/app_log.h"
#include "im/message_budget.h"

namespace kx::app::im {

RoomCatchUps::RoomCatchUps(QObject* owner, std::chrono::milliseconds timeout,
                           RoomArchiveLimits limits, Ended ended, Archived archived,
                           ReadThrough readThrough, Gap gap)
    : owner_(owner),
      timeout_(timeout),
      ended_(std::move(ended)),
      archived_(std::move(archived)),
      readThrough_(std::move(readThrough)),
      gap_(std::move(gap)),
      maxPages_(std::max(1, limits.maxPages)),
      pageSize_(std::max(1, limits.pageSize)),
      heldBytes_(limits.heldBytes),
      archive_(owner, timeout, pageSize_, maxPages_) {}

// What a message read from the end holds in memory, by its texts (im/message_budget.h).
std::size_t RoomCatchUps::heldBytesOf(const QXmppMessage& m) {
    std::size_t texts = std::size_t(m.body().size()) + std::size_t(m.subject().size()) +
                        std::size_t(m.id().size()) + std::size_t(m.from().size());
    for (const QXmppElement& e : m.extensions()) texts += std::size_t(e.value().size()) + 64;
    return MessageBudget::sizeOfStanza(texts);
}

RoomArchive::Send RoomCatchUps::sendOn(QXmppClient* client) {
    QPointer<QXmppClient> connection(client);
    return [connection](const QXmppIq& iq) {
        return connection && connection->isConnected() && connection->sendPacket(iq);
    };
}

void RoomCatchUps::joinSent(const QString& roomId, const RoomHeard& heard) {
    Join& j = joins_[roomId];
    j = Join{};
    j.number = ++next_;
    j.readsArchive = heard.timeMs > 0 || !heard.archiveId.isEmpty();
    j.archiveAfter = heard.archiveId;
    j.heardMs = heard.timeMs;
    j.heldSinceMs = heard.heldSinceMs;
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

void RoomCatchUps::subjectCame(const RoomArchive::Send& send, const QString& roomId,
                               const QString& roomJid) {
    const auto it = joins_.find(roomId);
    if (it == joins_.end() || !it->joined || it->subjectSeen) return;
    it->subjectSeen = true;
    const std::uint64_t number = it->number;
    if (!it->readsArchive) return end(roomId, number);
    readBack(send, roomId, roomJid, number, QString());
}

void RoomCatchUps::readBack(const RoomArchive::Send& send, const QString& roomId,
                            const QString& roomJid, std::uint64_t number, const QString& before) {
    const auto it = joins_.find(roomId);
    if (it == joins_.end() || it->number != number) return;
    if (it->backPages == 0) it->beforeMs = it->askedMs = QDateTime::currentMSecsSinceEpoch();
    ++it->backPages;
    it->backPage.clear();
    const auto collect = [this, roomId, number](const QXmppMessage& m, const QString&) {
        const auto it = joins_.find(roomId);
        if (it == joins_.end() || it->number != number) return archived_(m, QString());
        if (it->pageLetGo) return;
        it->backPage.push_back(m);
        it->backBytes += heldBytesOf(m);
        // A page holds what was asked for; once it brings more, or what was read from the end
        // holds more than its share of the budget, the page is let go and no more is read from
        // the end: what the pages before it read (newer, whole, stamped) is handed over now, and
        // the rest, this page with it, is read from the oldest on. Handing over part of a page
        // would place it before what is read from the oldest on in its second, which it comes
        // after, and its place after the rest of the page is not known until that comes.
        const bool full = it->backBytes > heldBytes_;
        if (int(it->backPage.size()) > pageSize_ || full) {
            qCInfo(kxAppLog) << "chat room archive: what was read from its end is handed over at "
                                "its bound; the page being read is read again from the oldest on";
            it->pageLetGo = true;
            it->backFull = true;
            it->backPage.clear();
            it->backPage.shrink_to_fit();
            handOverReadFromTheEnd(roomId, number, false);
        }
    };
    archive_.readBack(
        send, roomJid, it->archiveAfter, before, collect,
        [this, send, roomId, roomJid, number](RoomArchive::Outcome outcome,
                                              const RoomArchive::BackPage& page) {
            stampBackPage(roomId, number);
            const auto it = joins_.find(roomId);
            if (it == joins_.end() || it->number != number) return;
            if (it->newest.isEmpty()) it->newest = page.last;
            // A page let go is read again from the oldest on, with everything before it.
            if (it->pageLetGo && outcome == RoomArchive::Outcome::complete)
                outcome = RoomArchive::Outcome::partial;
            if (!page.first.isEmpty() && !it->pageLetGo) it->oldest = page.first;
            if (!it->pageLetGo) it->backItems += page.items;
            // Back far enough (or as far as a join reads): what waited may go out now. Stopped
            // at the bound in bytes short of that, the room takes messages once the reading from
            // the oldest on has brought the copies of the user's messages it may have (taken
            // sooner, they would be sent again).
            bool takesNow = true;
            if (outcome == RoomArchive::Outcome::partial) {
                const bool covered = it->heldSinceMs <= 0 || (!it->pageLetGo && page.oldestMs > 0 &&
                                                              page.oldestMs <= it->heldSinceMs);
                if (!covered && it->backPages < maxPages_ && !it->backFull)
                    return readBack(send, roomId, roomJid, number, page.first);
                takesNow = covered || !it->backFull;
            }
            if (outcome == RoomArchive::Outcome::cutShort) {
                qCInfo(kxAppLog) << "chat room archive not read";
                it->heardAll = false;
            }
            handOverReadFromTheEnd(roomId, number, outcome == RoomArchive::Outcome::complete);
            switch (outcome) {
                case RoomArchive::Outcome::complete:
                    checkHeld(send, roomId, roomJid, number, page);
                    return end(roomId, number, true);
                case RoomArchive::Outcome::noArchive:
                case RoomArchive::Outcome::cutShort:
                    return end(roomId, number);
                case RoomArchive::Outcome::partial:
                    break;
            }
            if (takesNow) takes(roomId, number);
            readRest(send, roomId, roomJid, number);
        },
        gapOf(roomId));
}

void RoomCatchUps::stampBackPage(const QString& roomId, std::uint64_t number) {
    const auto it = joins_.find(roomId);
    if (it == joins_.end() || it->number != number) return;
    Join& join = *it;
    std::vector<QXmppMessage> page;
    page.swap(join.backPage);
    for (const QXmppMessage& m : page)
        if (m.stamp().isValid() && m.stamp().toMSecsSinceEpoch() % 1000 != 0)
            join.fractionalStamps = true;
    if (!join.fractionalStamps) {
        // From the newest back: the later a message came in its second, the nearer its end.
        for (auto m = page.rbegin(); m != page.rend(); ++m) {
            if (!m->stamp().isValid()) continue;
            const qint64 second = m->stamp().toMSecsSinceEpoch();
            if (second != join.tieSecondMs) {
                join.tieSecondMs = second;
                join.tiesFromTheEnd = 0;
            }
            const int before = std::min(join.tiesFromTheEnd++, 999);
            m->setStamp(QDateTime::fromMSecsSinceEpoch(second + 999 - before, Qt::UTC));
        }
    }
    // Before what came live since the reading began, and each before the one read before it.
    if (join.beforeMs > 0)
        for (auto m = page.rbegin(); m != page.rend(); ++m) {
            if (!m->stamp().isValid()) continue;
            const qint64 ms = std::min(m->stamp().toMSecsSinceEpoch(), join.beforeMs - 1);
            m->setStamp(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
            join.beforeMs = ms;
        }
    // Read from the end: an older page goes before the ones read before it.
    join.readFromTheEnd.push_front(std::move(page));
}

void RoomCatchUps::handOverReadFromTheEnd(const QString& roomId, std::uint64_t number,
                                          bool reachedStart) {
    const auto it = joins_.find(roomId);
    if (it == joins_.end() || it->number != number) return;
    std::deque<std::vector<QXmppMessage>> pages;
    pages.swap(it->readFromTheEnd);
    it->backBytes = 0;
    // Each after the one before it in the archive, the first after the message read after when
    // the pages reached it. Handed over once nothing here is used any more: whoever takes them
    // may change the joins.
    QString previous = reachedStart ? it->archiveAfter : QString();
    for (const std::vector<QXmppMessage>& page : pages)
        for (const QXmppMessage& m : page) {
            archived_(m, previous);
            previous = m.stanzaId();
        }
}

void RoomCatchUps::readRest(const RoomArchive::Send& send, const QString& roomId,
                            const QString& roomJid, std::uint64_t number) {
    const auto it = joins_.find(roomId);
    if (it == joins_.end() || it->number != number) return;
    const qint64 heardMs = it->heardMs;
    // Older than everything read from the end: stamped before it, in the order read.
    const RoomArchive::Message before = [this, roomId, number](const QXmppMessage& read,
                                                               const QString& previous) {
        const auto it = joins_.find(roomId);
        QXmppMessage m = read;
        if (it != joins_.end() && it->number == number && it->beforeMs > 0 && m.stamp().isValid() &&
            m.stamp().toMSecsSinceEpoch() >= it->beforeMs)
            m.setStamp(QDateTime::fromMSecsSinceEpoch(it->beforeMs - 1, Qt::UTC));
        archived_(m, previous);
    };
    archive_.read(
        send, roomJid, it->archiveAfter, before,
        [this, roomId, number](RoomArchive::Outcome outcome) {
            const auto it = joins_.find(roomId);
            if (it == joins_.end() || it->number != number) return;
            if (outcome == RoomArchive::Outcome::complete) return end(roomId, number, true);
            if (outcome == RoomArchive::Outcome::cutShort) {
                qCInfo(kxAppLog) << "chat room archive not read to its end; the next join reads on";
                it->heardAll = false;
            }
            end(roomId, number);
        },
        [this, roomId, number, heardMs](const QString& lastId) {
            const auto it = joins_.find(roomId);
            if (it == joins_.end() || it->number != number) return;
            it->archiveAfter = lastId;
            if (readThrough_) readThrough_(roomId, heardMs, lastId, false);
        },
        maxPages_, it->oldest, gapOf(roomId));
}

void RoomCatchUps::checkHeld(const RoomArchive::Send& send, const QString& roomId,
                             const QString& roomJid, std::uint64_t number,
                             const RoomArchive::BackPage& page) {
    const auto it = joins_.find(roomId);
    if (!gap_ || it == joins_.end() || it->number != number || it->archiveAfter.isEmpty() ||
        it->backItems == 0)
        return;
    const QString after = it->archiveAfter;
    const qint64 oldestMs = page.oldestMs > 0 ? page.oldestMs : QDateTime::currentMSecsSinceEpoch();
    const auto dropped = [this, roomId, after, oldestMs] {
        qCWarning(kxAppLog) << "chat room archive no longer holds the message heard last";
        gap_(roomId, after, oldestMs);
    };
    // The archive counts what it holds: as many as the pages handed over means they reached its
    // oldest message without passing the id.
    if (page.total >= 0) {
        if (it->backItems == page.total) dropped();
        return;
    }
    archive_.holds(send, roomJid, after, [dropped](bool held) {
        if (!held) dropped();
    });
}

RoomArchive::Gap RoomCatchUps::gapOf(const QString& roomId) const {
    if (!gap_) return {};
    return [gap = gap_, roomId](const QString& droppedId, qint64 oldestMs) {
        gap(roomId, droppedId, oldestMs);
    };
}

void RoomCatchUps::takes(const QString& roomId, std::uint64_t number) {
    const auto it = joins_.find(roomId);
    if (it == joins_.end() || it->number != number || !it->joined || it->caughtUp) return;
    it->caughtUp = true;
    if (ended_) ended_(roomId);
}

void RoomCatchUps::end(const QString& roomId, std::uint64_t number, bool all) {
    const auto it = joins_.find(roomId);
    if (it == joins_.end() || it->number != number || !it->joined || it->readEnded) return;
    it->readEnded = true;
    it->caughtUp = true;
    // Everything up to the newest message read was heard.
    if (all && !it->newest.isEmpty() && readThrough_)
        readThrough_(roomId, QDateTime::currentMSecsSinceEpoch(), it->newest, true);
    if (ended_) ended_(roomId);
}

void RoomCatchUps::left(const QString& roomId) {
    // What was read from the end is the room's own words: kept, whatever ends the join.
    const auto it = joins_.find(roomId);
    if (it != joins_.end() && !it->readFromTheEnd.empty())
        handOverReadFromTheEnd(roomId, it->number, false);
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

bool RoomCatchUps::ended(const QString& roomId) const {
    const auto it = joins_.find(roomId);
    return it != joins_.end() && it->readEnded;
}

bool RoomCatchUps::awaitsArchivePages(const QString& roomId) const {
    const auto it = joins_.find(roomId);
    return it != joins_.end() && it->readsArchive && !it->caughtUp;
}

qint64 RoomCatchUps::archivePagesAskedMs(const QString& roomId) const {
    const auto it = joins_.find(roomId);
    return awaitsArchivePages(roomId) ? it->askedMs : 0;
}

bool RoomCatchUps::heardAll(const QString& roomId) const {
    const auto it = joins_.find(roomId);
    return it != joins_.end() && it->readEnded && it->heardAll;
}

}  // namespace kx::app::im
