#pragma once
// What a stream the server keeps for the account needs to be resumed by a later run of the app
// (one that was killed, or ended without its connection), kept in the account's store: the
// resource the stream was bound to, the server's name of the stream, how many of the server's
// stanzas this account has handled on it (never fewer than it acknowledged: the server refuses a
// resumption that counts fewer, and ends the session), and whether the session was shown
// available. A stream ended as the protocol says has none.
#include <QByteArray>
#include <QString>
#include <optional>

namespace kx::app::im {

struct ResumptionRecord {
    QString resource;
    QString streamId;
    quint32 handled = 0;
    bool available = false;

    // One line each: the resource, the stream's name, the count, 1 or 0. Nothing for a text
    // that is not such a record (or names longer than a server gives).
    QString toText() const;
    static std::optional<ResumptionRecord> fromText(const QString& text);
};

// The local name of a top-level element of the stream, read from its start tag alone ("a", "r",
// "enabled", ...; its prefix dropped): each message comes this way, and no reader is made for it.
QByteArray streamElementName(const QByteArray& xml);

}  // namespace kx::app::im
