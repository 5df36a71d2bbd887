#pragma once
// Tells who put the delay stamp on a message that came on the stream: its sender (a peer's own
// word of when it wrote it, believed within bounds), or the server (the account's stream queue
// sent again after a resumption, offline storage, a room's history), which stamps in whole
// seconds when it handed the message on late. QXmpp keeps only the stamp; this reads the
// stamp's `from` before QXmpp parses the message, and answers for that one message. Added in
// front of every other extension; it takes nothing away from them.
#include <QXmppClientExtension.h>
#include <QXmppMessage.h>

#include <QDateTime>
#include <QString>

namespace kx::app::im {

class StampSourceReader : public QXmppClientExtension {
    Q_OBJECT
public:
    bool handleStanza(const QDomElement& element) override;

    // Whether `message` (as QXmpp parsed the last message element read) carries a stamp of its
    // sender's: a one-to-one message whose delay names no one but the sender.
    bool stampedBySender(const QXmppMessage& message) const;

private:
    QString lastId_;
    QDateTime lastStamp_;
    bool lastBySender_ = false;
};

}  // namespace kx::app::im
