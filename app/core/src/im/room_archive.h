#pragma once
// Reads what a room (a group or a chat room) said after a given archive id from the room's own
// archive, where the server keeps one: page after page until the archive says it is complete (at
// most `maxPages`, each within the time limit). Each message is handed over as the room sent it,
// with the archive's time stamp and the room's archive id as its stanza id. Results count only
// from that room's address and for the query's id, which nobody else can guess.
#include <QXmppClient.h>
#include <QXmppMessage.h>

#include <QHash>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>

class QDomElement;

namespace kx::app::im {

class RoomArchive {
public:
    using Message = std::function<void(const QXmppMessage& message)>;
    enum class Outcome {
        complete,   // read to its end
        noArchive,  // the room keeps none (or lets nobody read it)
        cutShort,   // not read to its end: no answer in time, the page limit, a failure
    };
    using Done = std::function<void(Outcome outcome)>;

    RoomArchive(QObject* owner, std::chrono::milliseconds timeout, int pageSize, int maxPages);

    void read(QXmppClient* client, const QString& roomJid, const QString& afterId, Message message,
              Done done);
    // Takes the results and answers of the reads under way.
    bool handleStanza(const QDomElement& stanza);
    // The connection ended: every read ends, not complete.
    void reset();

private:
    struct Read {
        QPointer<QXmppClient> client;
        QString roomJid;
        QString iqId;
        int pages = 0;
        Message message;
        Done done;
    };
    void requestPage(const QString& queryId, const QString& afterId);
    void finish(const QString& queryId, Outcome outcome);

    QObject* owner_;
    std::chrono::milliseconds timeout_;
    int pageSize_;
    int maxPages_;
    QHash<QString, Read> reads_;  // by query id
};

}  // namespace kx::app::im
