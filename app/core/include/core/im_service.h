#pragma once
// The instant-messaging service: registered at launch with the app key ("org#app"), told of the
// application's life-cycle events, and giving the chat and call managers. It speaks XMPP: the
// app key names the XMPP domain ("kxinspect#store" is the domain "store.kxinspect"), the chat
// account of the user record is the local part of the address, and the server's address and the
// time limits are options (the user defaults can set the address at launch).
//
// How the service works: the connection, the store, groups and rooms, what comes another way.
//
// The instant-messaging service lives in `kx_app_core`, the lowest app library that uses it
// (start-up registers it, the sign-in chain signs the chat account in, the tab bar owns the forced
// sign-out); the chat kit and chat screens above reach it through the same interface. It is one
// `ImService` (`sharedInstance()` for the app; tests make their own) whose app key "org#app" names
// the XMPP domain "app.org"; its chat manager keeps one QXmpp connection on the main thread with
// one resource for every device, so a second sign-in of the account ends the first, which reports
// `loggedInElsewhere` to its delegates. Delegates are not owned and may leave during an event. The
// connection is always TLS with the server's certificate checked (the system's authorities and
// `ImServiceOptions::trustedCertificates`). Every received byte is read first by a small scanner
// (`im/stream_scanner.h`, behind `im/stream_guard.h`) that hands QXmpp the bytes only once they
// end between top-level elements, so QXmpp parses each byte once, and holds each top-level element
// to what QXmpp's parse (Qt's DOM, then QXmpp's copies of the elements it does not know) takes in
// about linear time: nesting (32), attributes per element (32), namespace declarations in scope
// (16), a weight (16,384, every element and attribute counted at its level) and size (512 KiB).
// The server's own answers to the account's requests (`im/stanza_origin.h`: an iq result without a
// sender or from the account's bare address, the server's domain, its group and chat-room services
// or a group or room on them, never a resource) grow with the company: they are held to the
// nesting, attributes and namespace bounds and to 8 MiB in place of the weight and size, so that
// 10,000 contacts, 10,000 public groups or 5,000 members load; a message (archive results and
// carbon copies included), a presence and anything from another account keep every bound. A stanza
// that breaks one is skipped alone: its bytes are dropped as they come and QXmpp reads a stand-in
// of the same kind (`im/stanza_stand_in.h`) that keeps what the stanza's start tags tell, however
// long they are (the scanner keeps, in linear time, each tag's sender, receiver, id, type,
// namespace, query id, stamp and "by" as it reads: the stanza's own tag, an archive result's or
// carbon copy's wrapping, and a message's stamp, origin id, archive id and occupant id, which a
// room writes after the content), so that stream management counts it as handled. A message then
// shows as one that could not be shown ("message.unshown"), named, keyed and stored once like the
// message it stands for (the same sender, also a room member's account by its occupant id, and the
// same id and archive id), so a group's history or the archive giving it again adds nothing and no
// catch-up stalls on it; one whose start tells no sender and id is dropped, logged; an iq answer
// becomes an error for whoever asked. The mark that makes a message one that could not be shown
// carries a key of the chat manager's own, which nothing received knows: the same mark written
// into a message by anyone is no mark, and the message shows its text. Only what cannot be
// followed ends the connection, which is made again: a stream-level element over a limit, what is
// no XML stream, a skipped stanza whose end does not come within 16 MiB. A message goes out only
// when it fits the server's limit (256 KiB) as the server writes it on, each apostrophe an entity
// (`im/stanza_limits.h`; written out and measured only when six bytes for each of its characters
// could pass the limit): what a receiver could not take fails at once with "message.tooLong". The
// server's acknowledgements are read from those top-level elements only; one still owed after
// `ImConnectionTiming::ackTimeout` means a dead connection. Archive results count only from the
// account's own archive for an unguessable query id, refusals only from the message's receiver,
// and a group's or chat room's message is named by the account behind the occupant as the room
// tells it (`im/occupant_names.h`: the account of each present occupant whose real address the
// room shows, the account behind each occupant id ever seen, kept in the store per room; a message
// from the room's history is named only by its occupant id), never by the nickname it was sent
// under: a sender whose account is not known (a room that hides real addresses, or an occupant
// never seen in the room) is named by its address in the room, "<room>@<service>/<nickname>",
// which no account name equals and which the message row shows as a room nickname
// (`imRoomNicknameOf`); a copy that comes again keeps the name it was first stored with. Any
// stream error other than the account signed in elsewhere or removed is a lost connection that is
// made again; when the server ends the stream for a stanza over its limit, the largest message not
// yet acknowledged (the one it refused) fails rather than ending every later connection.
//
// A connection merely lost (a socket or keep-alive error, acknowledgements owed too long) is made
// again on the same client, resuming the stream the server keeps for it (stream management with
// resumption): the account's rooms, roster, presence and carbons stay as they were, each side
// writes again what the other had not counted (QXmpp its stanzas, the server what it sent
// meanwhile), and the service catches nothing up and joins no room again; what waited for the
// connection (the user's messages written meanwhile, their attachments, a group left meanwhile)
// goes then. QXmpp 1.4 cannot resume a stream itself (it keeps no name of the stream and asks
// without the namespace), so the chat manager asks for it: the stream's features after the sign-in
// are kept from QXmpp (which would ask wrongly or bind a new session), the resumption is written
// with the stanzas QXmpp handled, the server's answer goes to QXmpp, and the features of a stream
// with nothing left to negotiate then make QXmpp take it for a started session. The
// acknowledgement counter follows QXmpp's numbering through it (`im/ack_tracker.h`). Only a stream
// the server no longer keeps (it refuses the resumption: it restarted, or the session's time ran
// out) or could not keep (it ended the stream, what it sent broke the connection's limits, the
// session was not yet shown available) is signed in afresh, on a new client (QXmpp would write
// everything the old stream had not acknowledged again on a new session of the same client). The
// presence QXmpp writes as a resumed stream starts goes to the session itself: the contacts hear
// none again. The server's requests for an acknowledgement are answered by the chat manager, not
// QXmpp, once what the stanzas brought is stored and the stream's record (its name, that count,
// whether it was shown available) is kept in the account's store: a run after one that was killed
// (or ended with its connection down) resumes the session the server still keeps, in its groups
// and chat rooms, rather than signing in afresh (which makes the server first take the kept
// session out of every room), and the server never counts as handled what a kill lost. A new
// client counts what it writes afresh: the server's acknowledgements reach QXmpp renumbered. The
// app's end closes the stream as the protocol says (within `logoffTimeout`, also once the event
// loop has ended), and the server lets the session go at once. A sign-in not answered in time is
// tried again after growing pauses (`reconnectDelay` doubling up to `reconnectDelayLimit`).
//
// Each account's messages live in one SQLite store on a thread of its own (statements prepared
// once, transactions too; the thread waits on a condition variable, not an event loop, so each
// query starts as soon as it is asked; the unread and the unconfirmed messages are indexed apart
// from the rest, so that a message sent and its confirmation touch few pages; a message written
// goes out at once and is stored in the same step, the store asked after the write so that the
// stanza is on its way before the store's thread wakes), ordered by time stamp then the store's
// own sequence, which is what pages go by and what a stored message is changed by. A received
// message carries the id its archive stamped on it (the account's own for a one-to-one message,
// the room's for a group's or chat room's; a stanza id naming any other archive is the sender's
// and not believed; QXmpp's archive reader drops a result's id, which the archive guard keeps for
// it), so that a live message and its archived copies are one, also one without an id of its own.
// A copy is known first by that id, else by conversation, sender and id; under one sender's id,
// messages whose archive ids and contents both differ are two messages (a second device numbering
// afresh), the same content one message written twice. Store files of the earlier layouts are
// moved on opening. After each new session the service reads its unconfirmed messages, catches up
// from the archive while still unavailable, shows itself available, catches up once more, then
// writes what waits. The catch-up reads on from the last archive id seen (the mark), never from a
// time: while a one-to-one message of the user's may be on the server unconfirmed (written on some
// connection, or kept from an earlier run), a live message's archive id is not stored as the mark,
// which so stays before the archive's copy of that message; once none may be, the mark moves on to
// the last id seen. Each page of the catch-up has the time limit of a request, and a refusal ends
// it too (cut short: the mark stays where the pages reached); an archive that no longer holds the
// mark (it dropped its oldest items) is read from its oldest message on, a room's archive likewise;
// the conversations then say that earlier messages may be missing: a stored notice (`ImNotice`,
// never sent, never unread, never a conversation's latest message, no menu acts on it) just
// before the oldest item the archive still held, in every one-to-one conversation the store holds
// and every one that catch-up makes (what the account's archive dropped may have been anyone's),
// or in the room's conversation alone; once per gap, however often it is found.
// A round stops at `archiveMaxPages`: when the archive holds more (a flood while the phone was
// away), the catch-up ends as usual (the user's messages go out), no live message moves the mark,
// and rounds of their own read on from the mark, each announcing its batch, until one reads to
// the end.
// The user's messages wait in one line in the order written (`im/outbox.h`) and
// leave from its front: one that must wait (for its room, for its attachment's upload) holds the
// later ones of its own conversation only, and a message written as a catch-up ends goes behind
// those that waited through it. Archived results go into the batch of the catch-up that asked for
// them, whatever page is asked when the store answers, and the batch is announced at the end of a
// catch-up that finished, once the store has it marked as announced. A message a catch-up brought
// is stored as still to be announced until its batch was (what a catch-up or the app cut short
// left so joins the next batch, with its conversation's unread count and latest message); a live
// message is stored as announced and announced once stored. So an end of the app between storing
// and announcing costs an announcement (the message is stored and counted unread), never shows a
// message twice. A state is announced once stored; a received message and the archive mark after
// it (or what was last heard from a room) are stored in one transaction.
//
// Groups and chat rooms are rooms of the server's two multi-user chat services
// (`im/group_service.h`, `im/room_service.h`, one of each per client). After each new session the
// account's groups (its bookmarks) and the chat rooms it is in (joined by an open room screen, not
// left, not put out: kept by the chat manager across connections) are joined again, in an order
// that keeps what a reconnection costs before the user's own conversations are current from
// growing with the groups the account is in (a stranger may list it in any number): the chat rooms
// and the groups a chat screen has open (`ImChatManager::setConversationOpen`) at once, beside the
// one-to-one catch-up (the group list is read then only when a group is open); the other groups
// wait in line until that catch-up has ended and then go at most four at a time, each holding its
// place until its own catch-up has ended (so that joins and archive queries alike stay few in
// flight); a group the user writes to leaves the line at once. What still grows with the groups
// before a new session is let in is the server's: it takes the lost session (of the same resource)
// out of every room it was in before it lets the new one in; a resumed session costs neither. A
// join catches up on what the room said since the account last heard from it
// (`im/room_catch_up.h`, `im/room_history.h`; the store keeps, per room, this phone's time and the
// room's archive id of the last message heard): where the room keeps an archive the join asks for
// no history and reads the archive after that id (`im/room_archive.h`, results only from that room
// for an unguessable query id, each with the room's archive id the store knows its live copy by; a
// page a busy server has not answered in time is asked again, twice at most, and the answers of
// every ask are taken): first from its newest end, a page at a time, until the pages reach back to
// when the user wrote the messages the room may have already (written on an earlier connection or
// kept from an earlier run, not confirmed; `unconfirmedLookBack` before the oldest), whose copies
// confirm them; then, when more came, the rest from the oldest on up to the pages read from the
// end. Each way reads at most `ImServiceOptions::roomArchiveMaxPages` pages of
// `roomArchivePageSize` per join, and each page read from the oldest moves what was last heard on,
// so that a room that said more than a join reads is caught up over the next joins, each reading
// on from where the last stopped (live messages move it only once the two ways met); otherwise the
// join asks for the history of the seconds since then (a room keeps only its latest messages); a
// room never heard from sends its default history. A room takes messages once its history, or its
// archive's pages from the newest end, were read and settled in the store (without messages it may
// have already: after one page, however much more the room said): a group's or chat room's message
// written meanwhile waits, and then goes out in the order written, after the room's copies of
// earlier ones have confirmed those; a chat room that refuses the join again (gone, or the account
// banned) puts the account out (its waiting messages fail), and a room the account is not in fails
// a message at once. What a room sends again is a copy of what is stored, settled in the order the
// room sent it. A catch-up's messages are stored in the archive's order: where the archive stamps
// whole seconds, a message read from the newest end takes the end of its second (a millisecond
// less for each message of that second read from the end after it), so that those of the same
// second read later from the oldest, which keep the second's start, come before it as they do in
// the archive.
//
// The account's group list is owed what changed it here (a group made, joined, renamed, left, or
// left by the room's word) until the server's copy has it: each change is a mark of the account's
// store (`im/group_list_changes.h`), laid over the list every connection reads, so that a save or
// a join a dying link or the app's end cut short is done after the next connection. Leaving a
// group also gives up the account's membership there (the owner's member list): that is owed in
// the same store until the room confirms it, and done again after each connection (before any
// invitation is checked); a group is left also while the link is down (the room is told once the
// session is resumed, or a new one starts). The list is saved once per turn of the event loop and
// never before it was read on the connection, and while invitations are being checked only once
// they are (or once as many changes wait as the list held at the last save), so that what is
// uploaded grows with the list, not its square. A direct invitation, from anyone, waits in the
// same store for its check (`im/group_list.cpp`), one per group and inviter: at most a few groups
// are checked at once, so that no flood of them holds up the user's own traffic, and on a new
// session none before the one-to-one catch-up has ended (also when an open group had the list
// read at once): a flood the catch-up reads costs the start the reading of its archive pages, and
// the user's own conversations are announced before any of it is checked; a contact's
// invitations all wait, however many, across restarts, until checked, while at most 64 of one
// stranger's wait (those that come before the contacts are known wait as a contact's, and are held
// to that bound once they come). A check tells the room nothing of the account: the room's
// information says whether the group exists (a join would make it), and asking the room whether
// the account is registered with it (a registration query, which any affiliation answers) says
// whether it is a member; only a member's group is entered, and the room's own presence of the
// account must then name it a member, or the room is left again and nothing it says is kept. A
// room refused on a stranger's invitation is remembered for him (in the store, the latest thousand
// pairs of inviter and room) and not asked about again on his invitations for
// `ImInvitationLimits::refusedMemory`; anyone else's invitation into it, a contact's above all, is
// checked afresh. The rule for strangers: an inviter that is not among the user's contacts (the
// account's roster; the checks wait until it came) has at most `strangerChecks` of its invitations
// checked per `strangerWindow`, and its invitations may have at most `strangerGroups` groups (5)
// in the list at a time (which inviter each group was joined on is kept in the store while the
// group is listed), and one that took the account off such a group (or ended it) has none of its
// invitations joined for `takenOffMemory` (a day, kept in the store); a contact's invitations join
// every group that lists the user. Invitations are still joined without asking, as the screens
// expect. A join never makes a group: a room a join made (status 201) is destroyed again, and a
// listed group whose room was gone, or whose join is refused as a member's no more (the owner took
// the account off the members or banned it while it was away), leaves the list and is reported
// left, as when the account is put out while present. A group that ended frees its address, where
// anyone may make a room while the account is away, also one listing the account: before a listed
// group is entered after a new session (`im/group_check.cpp`; within the line, one question to
// the room and a second only where the first was refused, unseen by its occupants; a resumed
// session asks nothing), and before an invitation's group is entered, the room must still be the
// group. The app's group ids name their owner ("<owner>.<32 hex digits>"), and the app makes nobody
// else an owner, so a members-only room's owner list (which its members may read) must name that
// owner alone (a former member who made a room at the address and made the group's owner one of
// its owners is still one himself); the list keeps each group's style (in its bookmark and among
// the owed changes). A room gone, one whose owner list names someone
// else, or an open room where the list knows a members-only group is not the group: it is not
// entered, the group leaves the list (the server's copy too) and is reported left as ended
// (destroyed), its stored conversation kept as for any group that ended. A members-only room that
// will not show the account its owners does not list it: reported left as removed, as its join's
// refusal always was (whoever made it, it is not entered). An open group's owners are for its
// administrators to read: its room is asked only whether it is still an open room that shows its
// occupants' accounts, then entered, and left at once (before its history comes, nothing it said
// kept) when an occupant's presence names an owner other than the id's; a room whose owner is not
// present cannot be told from the group. A group whose id names no owner (not made by this app),
// or whose style the list does not know (saved by an earlier version, until it is joined once),
// is checked by its owner list where it answers and otherwise entered as before. A group its own
// owner made again at the same address is the same group to the app. A group renamed is read again
// when its room tells of a changed configuration, and at a join when the subject the room tells
// differs from the name the list knows (the app names a group and its subject alike): a new name is
// kept in the list, the server's copy too, and told (`groupDidUpdateInfo`).
//
// What the live connection acts on besides plain messages is acted on the same way, with the same
// checks, when it reaches the account another way: from the archive on the next connection (what
// came while the link was dead or the app was not running; the server's offline store is never
// handed to a client that read its archive, so the archive is the one way), or after a restart.
// The catch-up hands a result that is an invitation into a group or an application to one to the
// group service's own handlers (the archive guard keeps the result's message for it); a read
// marker counts however it came (told once per message: the flag is stored); a delivery receipt
// asked for is answered for a message the archive brings the first time it is stored. An
// invitation or an application is acted on once: the archive id its live and archived copies share
// is remembered (the latest two thousand, in the store). The app writes its applications to a
// group's owner, and the owner's refusals, with the hint that the server keep them in the archive,
// so that an owner away reads them at its return. The user's friend requests wait in the store
// until answered, so that an answer is told (`didAcceptedByBuddy`, `didRejectedByBuddy`) whether
// the roster changed live or is seen changed in the roster read at the next connection or start; a
// request to the user is sent again by the server at each sign-in. Calls are requests to the other
// party's connection, which the server never keeps: a call made while the app is away fails at
// once for the caller, and none rings late.
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "core/im_attachment_limits.h"
#include "core/im_call_manager.h"
#include "core/im_chat_manager.h"

namespace platform {
class UserDefaults;
}

namespace kx::app {

// Time limits of the chat connection, suited to a phone (whose network may die without the
// socket noticing for minutes).
struct ImConnectionTiming {
    // A message written and not acknowledged by the server within this means the connection is
    // dead: it is made again.
    std::chrono::milliseconds ackTimeout{10000};
    // An idle connection is checked this often, and is dead when a check is not answered in
    // `keepAliveTimeout`. Whole seconds (QXmpp's unit).
    std::chrono::seconds keepAliveInterval{30};
    std::chrono::seconds keepAliveTimeout{10};
    // A connection lost without a word from the server whose session then could not be resumed
    // may have been ended for another client binding the account's resource. The server is
    // asked whether a client holds that resource (a ping to it); one that answers within this
    // is a newer sign-in of the account, which this client leaves to it. Nobody answering in
    // time counts as nobody there.
    std::chrono::milliseconds resourceProbeTimeout{10000};
};

struct ImStampBounds {
    std::chrono::milliseconds future{5 * 60 * 1000};
    std::chrono::milliseconds past{std::chrono::hours(24 * 3660)};
};

// How far invitations into groups go. Anyone may make a group that lists the user and invite the
// user into it, and such a group is joined without asking; an account that is not among the user's
// contacts (its chat contacts) is held to a few.
struct ImInvitationLimits {
    // Groups that one such account's invitations may have in the user's list at a time.
    int strangerGroups = 5;
    // Invitations of one such account checked within `strangerWindow`; later ones are dropped.
    int strangerChecks = 10;
    std::chrono::milliseconds strangerWindow{std::chrono::hours(1)};
    // A room whose invitation from such an account was refused (no such group, or one that does
    // not list the user) is not asked again on his invitations for this long: long enough for a
    // burst of invitations, short enough that an owner who adds the user afterwards can invite
    // again. Anyone else's invitation into it (a contact's above all) is checked afresh.
    std::chrono::milliseconds refusedMemory{std::chrono::minutes(10)};
    // Such an account that took the user off a group joined on his invitation (or ended it) has
    // none of his invitations joined for this long: he sees the user enter his rooms once, not
    // each time he adds the user again.
    std::chrono::milliseconds takenOffMemory{std::chrono::hours(24)};
};

struct ImServiceOptions {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 5222;
    // One resource for every device: a second sign-in of the account ends the first one, which
    // then reports `loggedInElsewhere`.
    QString resource = QStringLiteral("mobile");
    // Sign-in and sign-out never wait longer than this.
    std::chrono::milliseconds loginTimeout{30000};
    std::chrono::milliseconds logoffTimeout{5000};
    // A connection lost without the server ending it is made again after this delay. A sign-in
    // (or a connection made again) that did not come about is tried again after a pause that
    // doubles from this with each failure in a row, up to the limit: never left off line. A
    // group's or chat room's join left unanswered is asked again after the same pauses.
    std::chrono::milliseconds reconnectDelay{2000};
    std::chrono::milliseconds reconnectDelayLimit{std::chrono::minutes(2)};
    // Requests to the server (block list, upload slots) and transfers give up after this.
    std::chrono::milliseconds requestTimeout{30000};
    // A message that comes live while an archive is read (the account's own at a catch-up, a
    // group's or chat room's at its join) waits for the pages that may bring earlier ones at most
    // this long: then it is shown, and what the pages bring is placed before it as they come. A
    // catch-up whose archive has not answered by then shows the account available meanwhile, so
    // that live messages come at all. An archive that does not answer within the request limit
    // is given up on, and the conversations shown meanwhile say that earlier messages may be
    // missing.
    std::chrono::milliseconds liveHoldLimit{20000};
    // Messages asked from the archive at a time, and at most this many pages per round of a
    // catch-up (more is read by further rounds).
    int archivePageSize = 100;
    int archiveMaxPages = 100;
    // Before the archive is read whole, a page of each of the user's most recent one-to-one
    // conversations (at most this many) is read from it: they are current, and told, before a
    // flood of someone else's traffic is read.
    int archiveOwnConversationsFirst = 20;
    // What the service may hold of received messages in memory at once, in bytes, all its
    // queues together (recent messages, a catch-up's batch, what waits for an archive): past it,
    // what waits is handed on sooner instead (src/im/message_budget.h says why 32 MiB).
    std::size_t heldMessageBytes = std::size_t(32) * 1024 * 1024;
    // A room's (a group's or a chat room's) archive is read in pages of this many messages (the
    // server may give fewer), at most this many pages at each join.
    int roomArchivePageSize = 100;
    int roomArchiveMaxPages = 200;
    // Where each account's store and file cache live (a folder per domain and account);
    // empty: the application's data folder, under "im".
    QString dataFolder;
    // What each kind of attachment may be, and the file cache's budget
    // (core/im_attachment_limits.h).
    ImAttachmentLimits attachmentLimits;
    ImCallTiming callTiming;
    ImConnectionTiming connectionTiming;
    // The chat connection is always encrypted (TLS) and the server's certificate checked against
    // the system's authorities and these (a private server's own authority, a test's).
    QList<QSslCertificate> trustedCertificates;
    // A sender's time stamp is believed up to this far ahead of or behind the arrival; beyond,
    // the arrival time stands in (a stamp of a distant year would pin a message to one end).
    ImStampBounds stampBounds;
    // With messages to a group or chat room written and not confirmed, the room's catch-up reads
    // back from the room's newest end to this long before the oldest of them was written (the
    // server's clock may differ a little), so that the room's copies confirm them. (The
    // one-to-one catch-up needs no clock: it reads on from the last archive id seen before them.)
    std::chrono::milliseconds unconfirmedLookBack{2 * 60 * 1000};
    // Calls use the STUN and TURN servers the chat server announces; false: none (only paths
    // the two parties find by themselves).
    bool useAnnouncedCallServers = true;
    // Calls send their media only through the announced TURN relay, never straight between the
    // two devices, as a user may ask for privacy (the other party's device never gets a packet
    // from this one's own address) or a network may demand. Without an announced TURN server
    // every call fails. The call library still names this device's own addresses in its
    // requests; they are never used. Read at sign-in.
    bool relayedCallsOnly = false;
    ImInvitationLimits invitationLimits;
};

// The user-default keys that override the server address at launch.
inline constexpr const char* kImServerHostKey = "KXImServerHost";
inline constexpr const char* kImServerPortKey = "KXImServerPort";
// A PEM file of an authority trusted for the chat server besides the system's (a private
// server's own), read at launch with the address.
inline constexpr const char* kImServerCertificateKey = "KXImServerCertificate";
// The user's choice of calls kept to relays (`relayedCallsOnly`), read at launch: YES turns it on.
inline constexpr const char* kImRelayedCallsOnlyKey = "KXImRelayedCallsOnly";

class ImService {
public:
    explicit ImService(ImServiceOptions options = {});
    ~ImService();
    ImService(const ImService&) = delete;
    ImService& operator=(const ImService&) = delete;

    // The XMPP domain an app key names: "org#app" -> "app.org" (lower case); nothing when the
    // key is not one organisation name and one application name (letters, digits, "-") around
    // one "#".
    static std::optional<QString> domainForAppKey(const QString& appKey);

    // Registers the app key (and the push certificate's name, kept only: the app registers no
    // push token). An unusable key is an error and leaves the service without a domain, so
    // every sign-in fails.
    std::optional<ImError> registerSDK(const QString& appKey, const QString& apnsCertName);
    QString appKey() const { return appKey_; }
    QString domain() const { return domain_; }

    const ImServiceOptions& options() const { return options_; }
    // Applies to the next sign-in.
    void setOptions(const ImServiceOptions& options) { options_ = options; }
    // Reads the server address keys (absent or empty keeps the current value).
    void loadOptions(const platform::UserDefaults& defaults);

    // Life-cycle events of the application.
    void applicationDidFinishLaunching(const QVariantMap& launchOptions);
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    // Ends the chat session as the protocol says (within `logoffTimeout`, also once the event
    // loop has ended), so that the server lets it go at once rather than keep it for a
    // resumption.
    void applicationWillTerminate();

    ImChatManager& chatManager() { return *chatManager_; }
    ImCallManager& callManager() { return *callManager_; }

private:
    ImServiceOptions options_;
    QString appKey_;
    QString domain_;
    QString apnsCertName_;
    std::unique_ptr<ImChatManager> chatManager_;
    std::unique_ptr<ImCallManager> callManager_;
};

}  // namespace kx::app
