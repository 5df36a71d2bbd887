#pragma once
// What QXmpp reads in place of a stanza the stream scanner skipped (im/stream_scanner.h): a
// stanza of the same kind, so that stream management counts it as handled (the server would
// send it again otherwise), carrying what the skipped stanza's start tags tell (the scanner's
// head, however long they were) and nothing of its content:
// - an iq keeps its id, sender, receiver and type; an answer (result or error) becomes an error
//   ("resource-constraint"), so that whoever asked is answered; a request comes without content
//   (QXmpp refuses it);
// - a presence keeps its sender, receiver, id and type;
// - a message keeps its sender, receiver, id and type and, when it is an archive result or a
//   carbon copy, the wrapping down to the message it carries (with the result's query and
//   archive id, and the archive's stamp). That message, or the message itself, keeps what tells
//   how it is known and who sent it, as it would have been read: its stamp, origin id, the id an
//   archive stamped on it and its sender's occupant id in a room. It holds the mark
//   <unshown xmlns="urn:kx:im:0" key="..."/> (im/stanza_codec.h) with the connection's own key,
//   which nothing received knows: the app keeps it as a message that could not be shown, stored
//   once under the sender and id the message itself would have had, so that a copy of it given
//   again (a group's history, the archive) shows nothing new. An error, or a message whose
//   start does not tell its sender and id, gets no mark: nothing is shown for it.
#include <QByteArray>
#include <QString>

namespace kx::app::im {

struct StandIn {
    QByteArray xml;
    QString sender;       // who sent what was skipped (bare address, at most 256 characters)
    bool marked = false;  // the stand-in is marked as a message that could not be shown
};

// The stand-in of the stanza named `name` ("message", "presence" or "iq") whose head (see
// StreamScanner::head(); cut anywhere) is `head`, marked with `markKey`.
StandIn standInFor(const QByteArray& name, const QByteArray& head, const QString& markKey);

}  // namespace kx::app::im
