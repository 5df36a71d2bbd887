#include "im/room_archive.h"

#include <QXmppElement.h>
#include <QXmppIq.h>
#include <QXmppUtils.h>

#include <QDateTime>
#include <QDomElement>
#include <QTimer>
#include <utility>

#include "core/app_log.h"
#include "im/archive_guard.h"
#include "im/stanza_codec.h"

namespace kx::app::im {
namespace {

const QString kMam = QStringLiteral("urn:xmpp:mam:2");
const QString kResultSet = QStringLiteral("http://jabber.org/protocol/rsm");
const QString kForward = QStringLiteral("urn:xmpp:forward:0");
const QString kDelay = QStringLiteral("urn:xmpp:delay");

bool sameJid(const QString& a, const QString& b) {
    return QXmppUtils::jidToBareJid(a).compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

RoomArchive::RoomArchive(QObject* owner, std::chrono::milliseconds timeout, int pageSize,
                         int maxPages)
    : owner_(owner), timeout_(timeout), pageSize_(pageSize), maxPages_(maxPages) {}

void RoomArchive::read(Send send, const QString& roomJid, const QString& afterId, Message message,
                       Done done, Page page, int maxPages, const QString& until, Gap gap) {
    const QString queryId = ArchiveGuard::newQueryId();
    Read r;
    r.send = std::move(send);
    r.roomJid = roomJid;
    r.message = std::move(message);
    r.done = std::move(done);
    r.page = std::move(page);
    r.maxPages = maxPages > 0 ? maxPages : maxPages_;
    r.until = until;
    r.gap = std::move(gap);
    reads_.insert(queryId, std::move(r));
    requestPage(queryId, afterId);
}

void RoomArchive::readBack(Send send, const QString& roomJid, const QString& afterId,
                           const QString& beforeId, Message message, BackDone done, Gap gap) {
    const QString queryId = ArchiveGuard::newQueryId();
    Read r;
    r.send = std::move(send);
    r.roomJid = roomJid;
    r.message = std::move(message);
    r.backDone = std::move(done);
    r.maxPages = 1;
    r.back = true;
    r.before = beforeId;
    r.gap = std::move(gap);
    reads_.insert(queryId, std::move(r));
    requestPage(queryId, afterId);
}

void RoomArchive::holds(Send send, const QString& roomJid, const QString& afterId, Held done) {
    const QString queryId = ArchiveGuard::newQueryId();
    Read r;
    r.send = std::move(send);
    r.roomJid = roomJid;
    r.maxPages = 1;
    r.held = std::move(done);
    reads_.insert(queryId, std::move(r));
    requestPage(queryId, afterId);
}

void RoomArchive::requestPage(const QString& queryId, const QString& afterId, bool again) {
    auto it = reads_.find(queryId);
    if (it == reads_.end()) return;
    if (!again) {
        it->askIds.clear();
        ++it->pages;
        // Read on after `afterId`, that message is the one before the page's first; from the
        // newest end, what is before the page is not known.
        it->previousId = it->back ? QString() : afterId;
        it->pageLast.clear();
    }
    it->after = afterId;
    QXmppElement query = element(QStringLiteral("query"), kMam);
    query.setAttribute(QStringLiteral("queryid"), queryId);
    QXmppElement set = element(QStringLiteral("set"), kResultSet);
    set.appendChild(textElement(QStringLiteral("max"), QString::number(it->held ? 0 : pageSize_)));
    if (!afterId.isEmpty()) set.appendChild(textElement(QStringLiteral("after"), afterId));
    // From the newest end (an empty "before": the archive's end), within what came after that id.
    if (it->back)
        set.appendChild(it->before.isEmpty() ? element(QStringLiteral("before"))
                                             : textElement(QStringLiteral("before"), it->before));
    query.appendChild(set);
    QXmppIq iq(QXmppIq::Set);
    iq.setTo(it->roomJid);
    iq.setExtensions({query});
    it->askIds << iq.id();
    if (!it->send || !it->send(iq)) {
        QTimer::singleShot(0, owner_, [this, queryId] { finish(queryId, Outcome::cutShort); });
        return;
    }
    QTimer::singleShot(timeout_, owner_, [this, queryId, iqId = iq.id()] {
        const auto it = reads_.find(queryId);
        if (it == reads_.end() || it->askIds.isEmpty() || it->askIds.last() != iqId) return;
        if (it->askIds.size() < kAsksPerPage) {
            qCInfo(kxAppLog) << "chat room archive did not answer in time; asking again";
            requestPage(queryId, it->after, true);
            return;
        }
        qCInfo(kxAppLog) << "chat room archive did not answer in time";
        finish(queryId, Outcome::cutShort);
    });
}

void RoomArchive::finish(const QString& queryId, Outcome outcome) {
    auto it = reads_.find(queryId);
    if (it == reads_.end()) return;
    const Done done = std::move(it->done);
    const BackDone backDone = std::move(it->backDone);
    const BackPage backPage = it->backPage;
    const Held held = std::move(it->held);
    const bool notHeld = it->notHeld;
    reads_.erase(it);
    if (done) done(outcome);
    if (backDone) backDone(outcome, backPage);
    if (held) held(!notHeld);
}

void RoomArchive::tellGap(Read& read, qint64 oldestMs) {
    const QString dropped = std::exchange(read.dropped, QString());
    if (dropped.isEmpty() || !read.gap) return;
    const Gap gap = read.gap;
    gap(dropped, oldestMs > 0 ? oldestMs : QDateTime::currentMSecsSinceEpoch());
}

void RoomArchive::reset() {
    const QStringList ids = reads_.keys();
    for (const QString& id : ids) finish(id, Outcome::cutShort);
}

bool RoomArchive::handleStanza(const QDomElement& stanza) {
    if (reads_.isEmpty()) return false;
    const QString tag = stanza.tagName();
    if (tag == QLatin1String("message")) {
        const QDomElement result = childElement(stanza, QStringLiteral("result"), kMam);
        if (result.isNull()) return false;
        const QString queryId = result.attribute(QStringLiteral("queryid"));
        const auto it = reads_.find(queryId);
        // Not a result of a read of ours, or not from its room: left to the archive guard.
        if (it == reads_.end() || !sameJid(stanza.attribute(QStringLiteral("from")), it->roomJid) ||
            !QXmppUtils::jidToResource(stanza.attribute(QStringLiteral("from"))).isEmpty())
            return false;
        const QDomElement forwarded = childElement(result, QStringLiteral("forwarded"), kForward);
        const QDomElement inner = forwarded.firstChildElement(QStringLiteral("message"));
        if (inner.isNull()) return true;
        QXmppMessage m;
        m.parse(inner);
        if (!sameJid(m.from(), it->roomJid)) return true;  // another room's: dropped
        // Never a live message: the archive's time, or now when it gives none.
        const QDateTime stamp =
            QXmppUtils::datetimeFromString(childElement(forwarded, QStringLiteral("delay"), kDelay)
                                               .attribute(QStringLiteral("stamp")));
        m.setStamp(stamp.isValid() ? stamp : QDateTime::currentDateTimeUtc());
        const QString id = result.attribute(QStringLiteral("id"));
        const bool usableId = !id.isEmpty() && id.size() <= kMaxArchiveIdLength;
        const QString previous = std::exchange(it->previousId, usableId ? id : QString());
        if (usableId) {
            it->pageLast = id;
            m.setStanzaId(id);
            m.setStanzaIdBy(it->roomJid);
            if (!it->until.isEmpty() && id == it->until) it->reachedUntil = true;
        }
        if (it->back) ++it->backPage.items;
        if (it->back && stamp.isValid()) {
            const qint64 ms = stamp.toMSecsSinceEpoch();
            if (!it->backPage.oldestMs || ms < it->backPage.oldestMs) it->backPage.oldestMs = ms;
        }
        // Read from the oldest after a gap: this is the oldest message the archive holds.
        if (!it->back) tellGap(*it, stamp.isValid() ? stamp.toMSecsSinceEpoch() : 0);
        const Message message = it->message;
        if (message) message(m, previous);
        return true;
    }
    if (tag != QLatin1String("iq")) return false;
    const QString iqId = stanza.attribute(QStringLiteral("id"));
    QString queryId;
    for (auto it = reads_.cbegin(); it != reads_.cend(); ++it)
        if (it->askIds.contains(iqId) &&
            sameJid(stanza.attribute(QStringLiteral("from")), it->roomJid))
            queryId = it.key();
    if (queryId.isEmpty()) return false;
    const QString type = stanza.attribute(QStringLiteral("type"));
    if (type == QLatin1String("error")) {
        // The room keeps no archive (or shows it to nobody); any other refusal cuts it short.
        QString condition;
        const QDomElement error = stanza.firstChildElement(QStringLiteral("error"));
        for (QDomElement c = error.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
            if (c.tagName() != QLatin1String("text")) {
                condition = c.tagName();
                break;
            }
        // An archive that no longer holds the id read after (it keeps a bounded number and
        // dropped the oldest) is read from its oldest message on: nothing it still holds is lost.
        if (condition == QLatin1String("item-not-found") && reads_[queryId].held) {
            reads_[queryId].notHeld = true;
            finish(queryId, Outcome::complete);
            return true;
        }
        if (condition == QLatin1String("item-not-found") && !reads_[queryId].after.isEmpty()) {
            qCWarning(kxAppLog) << "chat room archive no longer holds the message heard last; "
                                   "reading it from its oldest message on";
            reads_[queryId].dropped = reads_[queryId].after;
            requestPage(queryId, QString());
            return true;
        }
        const bool none = condition == QLatin1String("feature-not-implemented") ||
                          condition == QLatin1String("service-unavailable") ||
                          condition == QLatin1String("item-not-found") ||
                          condition == QLatin1String("forbidden");
        finish(queryId, none ? Outcome::noArchive : Outcome::cutShort);
        return true;
    }
    if (type != QLatin1String("result")) return false;
    const QDomElement fin = childElement(stanza, QStringLiteral("fin"), kMam);
    const QDomElement set = childElement(fin, QStringLiteral("set"), kResultSet);
    const QString first = set.firstChildElement(QStringLiteral("first")).text();
    QString last = set.firstChildElement(QStringLiteral("last")).text();
    bool complete = fin.attribute(QStringLiteral("complete")) == QLatin1String("true");
    Read& read = reads_[queryId];
    if (read.held) {
        finish(queryId, Outcome::complete);
        return true;
    }
    // A page read from the oldest is read as far as the results it gave: an end that names
    // another id (one it did not give, one before them, or none) neither tells the page read to
    // there nor ends the read, which goes on after the last result given. A page that names an
    // end and gave nothing at all ends the read cut short. (An end longer than an archive id is
    // taken as it is: it is told to nobody.)
    if (!read.back && last != read.pageLast && last.size() <= kMaxArchiveIdLength) {
        qCWarning(kxAppLog) << "chat room archive page ends at a result it did not give; read on "
                               "after the last it gave";
        if (read.pageLast.isEmpty()) {
            finish(queryId, Outcome::cutShort);
            return true;
        }
        last = read.pageLast;
        complete = false;
    }
    // Read from the oldest after a gap, and nothing held: the archive is empty now.
    if (!read.back) tellGap(read, 0);
    if (read.back) {
        const bool usable = !first.isEmpty() && first.size() <= kMaxArchiveIdLength &&
                            last.size() <= kMaxArchiveIdLength;
        if (usable) {
            read.backPage.first = first;
            read.backPage.last = last;
        }
        bool counted = false;
        const qint64 total =
            set.firstChildElement(QStringLiteral("count")).text().toLongLong(&counted);
        if (counted && total >= 0) read.backPage.total = total;
        // The page is all the archive holds after a gap: its oldest is the oldest held (a page
        // with more before it leaves that to the read from the oldest).
        if (complete || last.isEmpty()) tellGap(read, read.backPage.oldestMs);
        finish(queryId, complete || last.isEmpty()
                            ? Outcome::complete
                            : (usable ? Outcome::partial : Outcome::cutShort));
        return true;
    }
    if (!last.isEmpty() && last.size() <= kMaxArchiveIdLength && read.page) {
        const Page page = read.page;
        page(last);
        if (!reads_.contains(queryId)) return true;
    }
    if (reads_.value(queryId).reachedUntil) {
        finish(queryId, Outcome::complete);
    } else if (complete || last.isEmpty() || last.size() > kMaxArchiveIdLength) {
        finish(queryId, complete || last.isEmpty() ? Outcome::complete : Outcome::cutShort);
    } else if (reads_.value(queryId).pages >= reads_.value(queryId).maxPages) {
        qCInfo(kxAppLog) << "chat room archive read stopped at its page limit";
        finish(queryId, Outcome::cutShort);
    } else {
        requestPage(queryId, last);
    }
    return true;
}

}  // namespace kx::app::im
