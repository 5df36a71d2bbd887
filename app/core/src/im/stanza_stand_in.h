#pragma once
// What QXmpp reads in place of a stanza the stream scanner skipped (im/stream_scanner.h): a
// stanza of the same kind, so that stream management counts it as handled (the server would
// send it again otherwise), carrying what the skipped stanza's first bytes tell and nothing of
// its content:
// - an iq keeps its id, sender, receiver and type; an answer (result or error) becomes an error
//   ("resource-constraint"), so that whoever asked is answered; a request comes without content
//   (QXmpp refuses it);
// - a presence keeps its sender, receiver, id and type;
// - a message keeps its sender, receiver, id and type and, when it is an archive result or a
//   carbon copy, the wrapping down to the message it carries (with the result's query and
//   archive id, and the archive's stamp). That message, or the message itself, holds only the
//   mark <unshown xmlns="urn:kx:im:0"/> (im/stanza_codec.h): the app keeps it as a message that
//   could not be shown, stored once by its sender and id like any other, so that a copy of it
//   given again (a group's history, the archive) shows nothing new. An error, or a message
//   whose start does not tell its sender and id, gets no mark: nothing is shown for it.
#include <QByteArray>
#include <QString>

namespace kx::app::im {

struct StandIn {
    QByteArray xml;
    QString sender;       // who sent what was skipped (bare address, at most 256 characters)
    bool marked = false;  // the stand-in is marked as a message that could not be shown
};

// The stand-in of the stanza named `name` ("message", "presence" or "iq") whose first bytes are
// `head` (cut anywhere).
StandIn standInFor(const QByteArray& name, const QByteArray& head);

}  // namespace kx::app::im
