#pragma once
// One chat message as an XMPP message stanza and back. On the wire:
// - the text in <body>; the message's id as the stanza id and as its origin id; no <delay>;
// - the extension dictionary as JSON in <ext xmlns="urn:kx:im:0">;
// - an attachment as its address (<x xmlns="jabber:x:oob"><url>) with
//   <attachment xmlns="urn:kx:im:0"> naming the kind, file name, size, length, duration and the
//   sender's thumbnail address;
// - a location as <geoloc xmlns="http://jabber.org/protocol/geoloc"> (lat, lon, text);
// - a command as <cmd xmlns="urn:kx:im:0" action="..."/> with no body and <no-store/>;
// - a one-to-one message is markable; a read ack is a <displayed/> marker.
// Reading checks every length and number it takes; a stanza that does not make a message gives
// nothing.
#include <QXmppMessage.h>

#include <optional>

#include "core/im_message.h"
#include "im/stanza_limits.h"

class QDomElement;

namespace kx::app::im {

inline constexpr const char* kAppNamespace = "urn:kx:im:0";
inline constexpr const char* kGeolocNamespace = "http://jabber.org/protocol/geoloc";
// <unshown xmlns="urn:kx:im:0" key="..."/>: the mark the connection puts on a message it skipped
// (im/stanza_stand_in.h), with a key of its own that nothing received knows (unguessableId). Such a
// message is read as a text saying that a message could not be shown; a mark without that key
// (another account can write one into anything it sends) is no mark, and is left out.
inline constexpr const char* kUnshownMark = "unshown";
// 128 bits from the system's random source, as hex: a query id or a mark key nobody guesses.
QString unguessableId();
// Largest extension dictionary or text taken from a peer.
inline constexpr int kMaxTextBytes = 256 * 1024;
// The most of a location's place text and of a command's action kept: a place's name or a
// command's word is short; what a peer writes past it is dropped.
inline constexpr int kMostPlaceCharacters = 4096;
inline constexpr int kMostCommandCharacters = 4096;

QXmppMessage toStanza(const ImMessage& message, const QString& domain);
// The address a message goes to: the account, or the group's or chat room's address.
QString addressOf(const ImMessage& message, const QString& domain);
// The stanza's size as the server writes it on, in bytes: as QXmpp writes it, with every
// apostrophe an entity of six bytes (im/stanza_limits.h).
qint64 wireSize(const QXmppStanza& stanza);
// Whether the message's stanza (toStanza) is at most kMaxStanzaBytes as the server writes it on.
// Known without writing the stanza when its texts are short: each of their characters is at most
// six bytes on the wire (an apostrophe or quote as an entity, any other character three bytes
// at most, a surrogate pair four), and the rest of the stanza is a small frame. Only a message
// near the limit is written out and measured (wireSize).
bool fitsOnTheWire(const ImMessage& message, const QString& domain);

// The chat account name of a JID of `domain`; empty for another domain.
QString accountOf(const QString& jid, const QString& domain);

// Largest attachment a peer may announce.
inline constexpr qint64 kMaxAttachmentBytes = qint64(1) << 40;

// An element named `name` (in the namespace `ns` when given), and one holding a text.
QXmppElement element(const QString& name, const QString& ns = {});
QXmppElement textElement(const QString& name, const QString& text);
// The first child of `parent` named `tag` in the namespace `ns` (null when there is none).
QDomElement childElement(const QDomElement& parent, const QString& tag, const QString& ns);

// A message from the stanza, as seen by `me` (the account name): sender, receiver, chatter,
// direction, and the id its archive gave it (the account's own archive for a one-to-one message,
// the group's for a group's). Nothing for stanzas that carry no message (markers, errors, empty
// ones). A stanza refused for what it carries (or a part of it dropped, such as an extension that
// is no JSON) names the reason in `why`, for the log. Only a mark with `markKey` (see
// kUnshownMark) makes a message one that could not be shown; without a key none does.
std::optional<ImMessage> fromStanza(const QXmppMessage& stanza, const QString& domain,
                                    const QString& me, QString* why = nullptr,
                                    const QString& markKey = {});

// The address of the server's group service for `domain`; a group message goes to the group's
// address there (type groupchat, not markable).
QString groupServiceOf(const QString& domain);
// The service of the chat rooms: "chatrooms.<domain>".
QString roomServiceOf(const QString& domain);

// The message's id on the wire: the origin id, else the stanza's id.
QString wireId(const QXmppMessage& stanza);

// Longest id kept as it is.
inline constexpr int kMaxMessageIdLength = 256;
// Longest archive id taken from the server.
inline constexpr int kMaxArchiveIdLength = 256;
// The id the archive `archive` (a bare address: the account's own, or a group's) gave the stanza,
// when that archive stamped it (its stanza id names it) and it is of a usable length; else empty.
// A sender may write stanza ids of its own into what it sends: only the archive's is believed.
QString archiveIdOf(const QXmppMessage& stanza, const QString& archive);
// The id a received message is stored under (with its sender): the wire id; without one, the
// id its archive gave it (`archiveId`, which every copy the server hands out carries); without
// that, a fresh one. A longer id is kept as its SHA-256, so that its copies are still recognised.
QString messageKeyOf(const QXmppMessage& stanza, const QString& archiveId);

}  // namespace kx::app::im
