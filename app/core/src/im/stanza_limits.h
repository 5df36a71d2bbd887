#pragma once
// The one measure the sending and the receiving side of a chat message agree on: the size of a
// stanza as the server writes it on to its receiver. The server takes at most kMaxStanzaBytes
// from a client, but writes every apostrophe (and quote) of a text as an entity of six bytes,
// so a text within its limit can reach the receiver several times larger. A message is sent only
// when it fits kMaxStanzaBytes written so (im/stanza_codec.h `wireSize`); what is received may
// be that and what the server wraps around it (archive results, carbon copies, ids, stamps).
//
// These bounds are the server's, not a screen's: a text within them may hold half a million
// characters or tens of thousands of lines, which no screen lays out in time. What shows it
// bounds its own work: a bubble shows the text's start and the whole a page at a time
// (chatkit's `veskBubbleText`, `VeskFullTextViewController`), and every label lays out only what
// a window shows (platform's `laidOutText`).
#include <QtGlobal>

namespace kx::app::im {

// Largest stanza the server takes from a client (its default limit, in bytes), and largest a
// message may be on the way out, as the server writes it on.
inline constexpr qint64 kMaxStanzaBytes = 256 * 1024;

// Room for what the server wraps around a stanza it passes on.
inline constexpr qint64 kServerWrappingBytes = 256 * 1024;

// Largest top-level element taken from the server.
inline constexpr qint64 kMaxReceivedElementBytes = kMaxStanzaBytes + kServerWrappingBytes;

}  // namespace kx::app::im
