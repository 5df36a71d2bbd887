#pragma once
// Keeps archive results that are not the account's own away from the archive reader: a result
// message or a query's end counts only when it comes from the account's own archive (no sender,
// or the account's bare address) and, for a result, names the query asked last (an id nobody
// else can guess). Anything else that looks like an archive answer is dropped and logged with
// its sender. Added to the client before the archive reader, so it sees every stanza first.
// The reader hands on a result's message without the result's archive id, which the guard
// keeps for it: the reader tells the message at once, before the next stanza is read.
// A refusal of the query asked last (an error answer to its id, from the own archive) is told
// here: the archive reader never answers one, so the query would wait for ever.
#include <QXmppClientExtension.h>

#include <QDomElement>
#include <QString>

namespace kx::app::im {

class ArchiveGuard : public QXmppClientExtension {
    Q_OBJECT
public:
    // The account's own bare address and the query whose results are taken from now on (empty:
    // none).
    void expect(const QString& ownBareJid, const QString& queryId) {
        ownJid_ = ownBareJid;
        queryId_ = queryId;
    }
    bool handleStanza(const QDomElement& element) override;
    // The archive id of the result passed on last (empty when it had none, or an unusable one),
    // and the message it carries as it was written (null when it carries none).
    const QString& resultId() const { return resultId_; }
    const QDomElement& resultMessage() const { return resultMessage_; }

    // A new query id: 128 random bits.
    static QString newQueryId();
    // The archive id of a result of the query `queryId` from `ownBareJid`'s archive, read from
    // the start of its message (`head`, which may end anywhere); empty when `head` is no such
    // result.
    static QString resultIdIn(const QByteArray& head, const QString& ownBareJid,
                              const QString& queryId);

signals:
    // The own archive refused the query `queryId`; `condition` names why (the error's condition
    // element, at most 64 characters; empty when it names none).
    void refused(const QString& queryId, const QString& condition);

private:
    bool fromOwnArchive(const QDomElement& element) const;
    static bool fromOwnArchive(const QString& from, const QString& ownBareJid);

    QString ownJid_;
    QString queryId_;
    QString resultId_;
    QDomElement resultMessage_;
};

}  // namespace kx::app::im
