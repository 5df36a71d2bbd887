#pragma once
// Reads what a room (a group or a chat room) said after a given archive id from the room's own
// archive, where the server keeps one: page after page from the oldest until the archive says it
// is complete (at most `maxPages`, or until a given id was read), or one page from the newest end
// (before a given id). A page not answered within the time limit is
// asked again (a busy server answers late, not never), twice at most; the results of every ask of
// the read are taken, and the first end of the page that comes moves the read on, as far as the
// results the page gave (an end that names another id is not believed; one that names an id
// and gave nothing ends the read cut short). Each message is
// handed over as the room sent it, with the archive's time stamp and the room's archive id as its
// stanza id. Results count only from that room's address and for the query's id, which nobody
// else can guess. An archive that no longer holds the id a page reads after is read from its
// oldest message on, and the read's `gap` told the id it dropped and the time of the oldest
// message it still holds (read from the oldest: the first result; a page from the newest end:
// its oldest, once that page is all the archive holds), or now when it holds none.
#include <QXmppIq.h>
#include <QXmppMessage.h>

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

class QDomElement;

namespace kx::app::im {

class RoomArchive {
public:
    // `previousId`: the archive id of the message the archive holds just before it, where the
    // read knows it (empty for the first of a page read from the newest end).
    using Message = std::function<void(const QXmppMessage& message, const QString& previousId)>;
    // A page of a read from the oldest was read: everything up to this archive id was handed over.
    using Page = std::function<void(const QString& lastId)>;
    // Writes a query on the connection; false when it cannot (no connection).
    using Send = std::function<bool(const QXmppIq& iq)>;
    enum class Outcome {
        complete,   // read to its end
        noArchive,  // the room keeps none (or lets nobody read it)
        cutShort,   // not read to its end: no answer to any ask in time, the page limit, a failure
        partial,    // a page from the newest end was read, and the archive holds more before it
    };
    using Done = std::function<void(Outcome outcome)>;
    // A page read from the newest end: its oldest and newest archive ids, and the oldest time
    // stamp of its messages (ms since the epoch; 0 when it held none).
    // With how many messages it handed over, and how many the whole archive holds when the
    // archive says so (its result set's count; -1 when it does not).
    struct BackPage {
        QString first;
        QString last;
        qint64 oldestMs = 0;
        int items = 0;
        qint64 total = -1;
    };
    using BackDone = std::function<void(Outcome outcome, const BackPage& page)>;
    // The archive no longer held `droppedId`; the oldest message it still holds is of `oldestMs`
    // (ms since the epoch, the archive's stamp).
    using Gap = std::function<void(const QString& droppedId, qint64 oldestMs)>;

    RoomArchive(QObject* owner, std::chrono::milliseconds timeout, int pageSize, int maxPages);

    // From the oldest after `afterId` on (the whole archive without one), at most `maxPages`
    // pages (the constructor's without one); `page` after each page. Complete once the page that
    // holds `until` (when given) was read.
    void read(Send send, const QString& roomJid, const QString& afterId, Message message, Done done,
              Page page = {}, int maxPages = 0, const QString& until = {}, Gap gap = {});
    // One page from the newest end of what came after `afterId` and before `beforeId` (without
    // one: up to the newest): complete when that was all of it, else partial.
    void readBack(Send send, const QString& roomJid, const QString& afterId,
                  const QString& beforeId, Message message, BackDone done, Gap gap = {});
    // Whether the archive still holds `afterId` (a page of no messages after it): false only when
    // it says it does not; true otherwise (also without an answer in time, or a connection).
    using Held = std::function<void(bool held)>;
    void holds(Send send, const QString& roomJid, const QString& afterId, Held done);
    // Takes the results and answers of the reads under way.
    bool handleStanza(const QDomElement& stanza);
    // The connection ended: every read ends, not complete.
    void reset();

    // Each page is asked once, and again after each time limit without an answer.
    static constexpr int kAsksPerPage = 3;

private:
    struct Read {
        Send send;
        QString roomJid;
        QString after;       // the page being read: after this archive id
        QStringList askIds;  // the ids of the page's asks, the latest last
        int pages = 0;
        int maxPages = 0;
        QString until;  // complete once read
        bool reachedUntil = false;
        bool back = false;  // one page from the newest end, before `before`
        QString before;
        QString previousId;  // the archive id of the last message read, where known
        QString pageLast;    // the archive id of the last result the page gave (empty: none)
        BackPage backPage;
        Message message;
        Done done;
        BackDone backDone;
        Page page;
        Gap gap;
        // The id the archive no longer held, until the oldest message it holds was told.
        QString dropped;
        // A question whether the archive holds `after` (no messages asked), and its answer.
        Held held;
        bool notHeld = false;
    };
    // Tells the read's gap, once.
    void tellGap(Read& read, qint64 oldestMs);
    void requestPage(const QString& queryId, const QString& afterId, bool again = false);
    void finish(const QString& queryId, Outcome outcome);

    QObject* owner_;
    std::chrono::milliseconds timeout_;
    int pageSize_;
    int maxPages_;
    QHash<QString, Read> reads_;  // by query id
};

}  // namespace kx::app::im
