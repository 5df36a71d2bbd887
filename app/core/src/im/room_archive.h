#pragma once
// Reads what a room (a group or a chat room) said after a given archive id from the room's own
// archive, where the server keeps one: page after page until the archive says it is complete (at
// most `maxPages`). A page not answered within the time limit is asked again (a busy server answers
// late, not never), twice at most; the results of every ask of the read are taken, and the first
// end of the page that comes moves the read on. Each message is handed over as the room sent it,
// with the archive's time stamp and the room's archive id as its stanza id. Results count only
// from that room's address and for the query's id, which nobody else can guess.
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
    using Message = std::function<void(const QXmppMessage& message)>;
    // Writes a query on the connection; false when it cannot (no connection).
    using Send = std::function<bool(const QXmppIq& iq)>;
    enum class Outcome {
        complete,   // read to its end
        noArchive,  // the room keeps none (or lets nobody read it)
        cutShort,   // not read to its end: no answer to any ask in time, the page limit, a failure
    };
    using Done = std::function<void(Outcome outcome)>;

    RoomArchive(QObject* owner, std::chrono::milliseconds timeout, int pageSize, int maxPages);

    void read(Send send, const QString& roomJid, const QString& afterId, Message message,
              Done done);
    // Takes the results and answers of the reads under way.
    bool handleStanza(const QDomElement& stanza);
    // The connection ended: every read ends, not complete.
    void reset();

private:
    // Each page is asked once, and again after each time limit without an answer.
    static constexpr int kAsksPerPage = 3;

    struct Read {
        Send send;
        QString roomJid;
        QString after;       // the page being read: after this archive id
        QStringList askIds;  // the ids of the page's asks, the latest last
        int pages = 0;
        Message message;
        Done done;
    };
    void requestPage(const QString& queryId, const QString& afterId, bool again = false);
    void finish(const QString& queryId, Outcome outcome);

    QObject* owner_;
    std::chrono::milliseconds timeout_;
    int pageSize_;
    int maxPages_;
    QHash<QString, Read> reads_;  // by query id
};

}  // namespace kx::app::im
