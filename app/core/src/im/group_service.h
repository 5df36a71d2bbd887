#pragma once
// The account's groups on the server's multi-user chat service: persistent, non-anonymous
// rooms, the account's chat name as its nick. QXmpp 1.4's room class hides the status codes and
// the destroy notice, and has no destroy request, so the stanzas are written and read here.
//
// The account's groups are its bookmarks (private storage); the push and block flags live in a
// private-storage element of their own. Every room of a bookmark is joined after each new
// session (a blocked one excepted; a resumed session is still in them): a room delivers nothing
// to an account that is not present. The groups the user has open go first, at once (the list is
// read at once only for them); the others wait in line until the account's own conversations are
// current
// (`joinTheRest`, which reads the list when nothing did), and then go a few at a time, each
// holding its place until its catch-up has ended, so that however many groups the account is in
// (a stranger may list it in any number), the server never has more than a few joins and archive
// reads of them to answer at once, ahead of the user's own traffic. A group the user writes to
// leaves the line at once. A join catches up on what the group said since the account last heard
// from it (its history, or its archive: im/room_history.h); the group takes messages once that has
// begun (im/room_catch_up.h; its archive's messages come as `archivedMessage`). A join the group
// ends for a technical reason (not a removal) is made again. Every request gets an answer or an
// error within the time limit.
//
// What changes the list here (a group made, joined, renamed, left) is kept first among the
// account's owed changes (im/group_list_changes.h), laid over the list each connection reads, and
// saved on the server in batches: once per turn of the event loop, and while invitations are
// being checked only once they are (or once as many changes wait as the list held), so that what
// is uploaded grows with the list, not with its square. Nothing is saved before the list was read
// on the connection: a save would drop what the server keeps.
//
// A direct invitation, from anyone, joins only a group that exists on the service and lists the
// account as a member (an owner's adding): the invitations wait in line and a few at a time are
// checked, so that no flood of them holds up the user's own traffic. A check tells the room
// nothing of the account: the room's information says whether the group exists, and asking the
// room whether the account is registered with it says whether it is a member; only then is the
// group entered (and the room's own presence of the account must name it a member). A room
// refused is not asked again for a while for the same stranger, and an account that is not among
// the user's contacts has a few of its invitations waiting, a few checked and a few groups
// joined on them, no more, and none for a while once it took the account off one of them
// (`ImInvitationLimits`); a contact's invitations are never dropped: they
// wait (in the store, across a restart) until they are checked, however many. An invitation or an
// application is acted on the same way whether it comes live or from the account's archive (the
// catch-up after a time away), and once: the archive id its copies share tells it again. A join
// never makes a group: a room that a join made (status 201) is taken away again, and a listed group
// whose room is gone, or that lets the account in no more, leaves the list as it does when the
// account is put out while present. Before a listed group is entered after a new session (and an
// invitation's group at all), the room at its address is asked, unseen, whether it is still the
// group (its owner list names the owner the group's id names: im/group_check.cpp); one that is
// not is never entered, and the group is told ended. An invitation into a group the list holds
// waits aside until the group is entered again: where the group turns out to be made anew at its
// address (its owner made it again while the account was away), the invitation into the room now
// there is checked as any other, that check keeping out a room that is not its id's owner's.
//
// Leaving a group gives up the account's membership there; that is owed (kept in the store) until
// the room confirmed it, and done again after each connection.
#include <QXmppClientExtension.h>

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/im_chat_manager.h"
#include "core/im_service.h"
#include "im/group_list_changes.h"
#include "im/occupant_names.h"
#include "im/room_catch_up.h"
#include "im/room_history.h"
#include "im/unstored_stanzas.h"

class QXmppElement;

namespace kx::app::im {

class GroupService : public QXmppClientExtension {
    Q_OBJECT
public:
    // Invitations set aside for listed groups (see `setAside_`).
    static constexpr int kMaxSetAsidePerGroup = 8;
    static constexpr int kMaxSetAsideGroups = 1000;
    using Done = std::function<void(const std::optional<ImError>& error)>;
    using Reply = std::function<void(const QDomElement& iq, const std::optional<ImError>& error)>;

    // Members named in a group (made, added, removed, banned): the service takes one member a
    // request and answers them in turn, so a few are written at a time, one more as one is
    // answered, and a request's time limit covers the server's work on the few ahead of it, not
    // on every member of a group of hundreds. The first error ends it; the rest go unwritten.
    static constexpr int kAffiliationsAtOnce = 8;

    // A join of a listed group left unanswered is asked again after `first`, the pause doubling
    // with each try in a row up to `limit`, for as long as the connection lasts.
    struct JoinRetryPauses {
        std::chrono::milliseconds first;
        std::chrono::milliseconds limit;
    };

    // Without `historySince` a join asks for the group's default history.
    GroupService(QString mucDomain, std::chrono::milliseconds timeout,
                 HistorySince historySince = {}, RoomArchiveLimits limits = {},
                 ImInvitationLimits invitationLimits = {},
                 JoinRetryPauses retryPauses = {std::chrono::seconds(2), std::chrono::minutes(2)});

    const QString& mucDomain() const { return mucDomain_; }
    // The account's owed changes and invitations (outlive this service; none: nothing is kept).
    void setListChanges(GroupListChanges* changes) { changes_ = changes; }
    // Whether the user's contacts are known yet, and whether an account is one of them (an
    // invitation waits until they are known). Without them every inviter is a stranger.
    void setContacts(std::function<bool()> known, std::function<bool(const QString&)> isContact);
    // A received invitation holds the stream's acknowledgement below it (`pendingNow`) until the
    // store has it; one the store did not take holds it there, so that the server gives it again,
    // and is told (`written`).
    void setStanzaHold(std::function<std::shared_ptr<UnstoredStanzas::Pending>()> pendingNow,
                       std::function<void(bool written)> written);
    // The contacts became known, or changed: a stranger's invitations are held to his bounds,
    // and the invitations waiting for them are checked.
    void contactsChanged();
    // The account's groups (bookmark order), as last read or changed.
    std::vector<std::shared_ptr<ImGroup>> groups() const;
    QStringList ignoredGroupIds() const;

    // After each connection (once; `joinTheRest` starts it when nothing did before): reads
    // bookmarks and flags, lays the owed changes over the list, joins the groups, saves the list
    // when it owes a change and checks the invitations waiting. Flags that cannot be read keep
    // what is stored and the sets as they were: a group is joined only when known not to be
    // blocked, and the flags are read again before any is written.
    void start();
    // Whether a chat screen has one of the account's groups open.
    bool anyOpen() const { return !open_.isEmpty(); }
    // The connection is gone: every pending request ends with an error; nothing is joined; the
    // invitations being checked wait again.
    void reset();
    // The connection is back on the stream the server kept (the rooms still joined): what waited
    // for it goes on, and a group left meanwhile is left in its room now.
    void connectionResumed();
    // The groups in line may be joined now and the invitations waiting checked (the one-to-one
    // catch-up has ended); the list is read now when it was not yet.
    void joinTheRest();
    // A chat screen has the group open (or no longer): it goes first after each connection, and
    // now when it waits in line (or its join did not work out on this connection).
    void setOpen(const QString& groupId, bool open);
    // A message waits for the group: out of the line at once.
    void joinSoon(const QString& groupId);

    void create(const QString& subject, const QString& description, const QStringList& invitees,
                const QString& welcome, const ImGroupStyleSetting& setting, ImGroupCompletion done);
    void fetchList(ImGroupListCompletion done);
    void fetchInfo(const QString& groupId, bool includeMembers, ImGroupCompletion done);
    void addMembers(const QStringList& names, const QString& groupId, const QString& welcome,
                    ImGroupCompletion done);
    // Sets the affiliation of every name (member, none, outcast), then reads the group again.
    void setAffiliation(const QStringList& names, const QString& groupId,
                        const QString& affiliation, ImGroupCompletion done);
    void fetchBans(const QString& groupId, ImNamesCompletion done);
    void changeSubject(const QString& subject, const QString& groupId, ImGroupCompletion done);
    void destroy(const QString& groupId, ImGroupCompletion done);
    void leave(const QString& groupId, ImGroupCompletion done);
    void setIgnored(const QString& groupId, bool ignore, ImGroupListCompletion done);
    void setBlocked(const QString& groupId, bool block, ImGroupCompletion done);

    // Public groups (im/public_groups.cpp): pages of the service's listed groups by id, one
    // group by id, joining an open group, applications to a group that needs approval (an
    // app-namespace message to the owner, whom the group's id names), and invitations.
    void fetchPublicPage(const QString& cursor, int pageSize, ImGroupPageCompletion done);
    void joinOpen(const QString& groupId, ImGroupCompletion done);
    void apply(const QString& groupId, const QString& subject, const QString& message, Done done);
    void answerApplication(const QString& groupId, const QString& subject, const QString& applicant,
                           const QString& reason, Done done);
    void acceptInvitation(const QString& groupId, ImGroupCompletion done);
    void refuseInvitation(const QString& groupId, const QString& inviter, const QString& reason,
                          Done done);
    // The owner a group's id names (groups made by this app: "<owner>.<32 hex digits>"), or
    // nothing for an id that names none.
    static QString ownerNamedBy(const QString& groupId);
    // The account that sent a group message under `nick` (im/occupant_names.h); `live`: not
    // from the group's history. Empty when it is not known (an occupant gone before this
    // connection joined, or an earlier holder of the nickname).
    QString senderOf(const QString& groupId, const QString& nick, const QString& occupantId,
                     bool live) const;

    bool handleStanza(const QDomElement& element) override;
    // A message of the account's own archive (`archiveId`, its id there) read by a catch-up: an
    // invitation or an application is acted on as when it comes live (true); anything else is
    // left to the messages.
    bool handleArchived(const QDomElement& message, const QString& archiveId);

    // Whether the account is present in the group and its history has ended: messages written
    // now come after everything the group sent back of earlier ones. Whether the service joins
    // it after each connection (a group of the list that is not blocked; any group until the
    // list is read).
    bool takesMessages(const QString& groupId) const;
    // Taking messages, and everything the group said until then was heard.
    bool heardAll(const QString& groupId) const;
    bool rejoins(const QString& groupId) const;
    // Whether this connection has sent the group a join (its occupants are being learnt here).
    bool entered(const QString& groupId) const { return joinsSent_.contains(groupId); }
    // Entered, and the join's catch-up (its history, or its archive's pages) still going.
    bool catchingUp(const QString& groupId) const {
        return entered(groupId) && !catchUps_.ended(groupId);
    }
    // Entered, and the join reads the room's archive for what it said meanwhile and has not read
    // its newest pages yet.
    bool awaitsArchivePages(const QString& groupId) const {
        return entered(groupId) && catchUps_.awaitsArchivePages(groupId);
    }
    // Meanwhile, when the first of them was asked (0: not yet, or none awaited).
    qint64 archivePagesAskedMs(const QString& groupId) const {
        return entered(groupId) ? catchUps_.archivePagesAskedMs(groupId) : 0;
    }

signals:
    // The group takes messages (its history, or its archive's newest page, was read), and
    // again when the join's catch-up has ended.
    void historyEnded(const QString& groupId);
    // The account is out of the group, the group's state (who is behind its occupants) still at
    // hand: `putOut` by the group (removed, or the group dissolved), what it said until then
    // counts; otherwise (left, dropped, or out for a technical reason) the next join reads it
    // again, or nothing of it counts any more.
    void leaving(const QString& groupId, bool putOut);
    // Everything the room said up to its archive id was read (by a catch-up's page read on from
    // the oldest: the next join reads on from there; `all`: at its end, everything until now).
    void readThrough(const QString& id, qint64 timeMs, const QString& archiveId, bool all);
    void archivedMessage(const QXmppMessage& message, const QString& previousId);
    // The room's archive no longer held the id a catch-up read after: what the room said before
    // its oldest message still held (of `oldestMs`) may be lost.
    void archiveGap(const QString& id, const QString& droppedId, qint64 oldestMs);
    // An account behind an occupant id of the group, not known before.
    void occupantSeen(const QString& roomJid, const QString& occupantId, const QString& account);
    void listChanged();
    void groupLeft(const std::shared_ptr<ImGroup>& group, int reason);
    void infoChanged(const std::shared_ptr<ImGroup>& group);
    void invited(const QString& groupId, const QString& inviter, const QString& message);
    void applicationReceived(const QString& groupId, const QString& subject,
                             const QString& applicant, const QString& message);
    void applicationRefused(const QString& groupId, const QString& subject, const QString& owner,
                            const QString& reason);

private:
    struct Room {
        std::shared_ptr<ImGroup> group;
        QSet<QString> present;  // account names of the occupants present
        QString presentOwner;   // from an occupant's presence
        QString affiliation;    // the account's own, as the room's own presence of it names it
        // An occupant's presence named an owner other than the one the group's id names.
        bool foreignOwner = false;
        bool joined = false;
        OccupantNames names;
    };

    QString me();
    QString roomJid(const QString& groupId) const;
    QString accountJid(const QString& name);
    QString nameOf(const QString& jid);
    Room& room(const QString& groupId);

    void request(const QString& type, const QString& to, const QXmppElement& payload, Reply done);
    // Asks how much history to ask for, then sends the join.
    void join(const QString& groupId, Done done);
    void sendJoin(const QString& groupId, const RoomHeard& heard, Done done);
    void configure(const QString& groupId, const std::map<QString, QString>& values, Done done);
    void affiliationList(
        const QString& groupId, const QString& affiliation,
        std::function<void(const QStringList&, const std::optional<ImError>&)> done);
    void affiliate(const QStringList& names, const QString& groupId, const QString& affiliation,
                   Done done);
    void sendSubject(const QString& groupId, const QString& subject);
    void invite(const QStringList& names, const QString& groupId, const QString& welcome);

    // The list (im/group_list.cpp). Takes the list the server keeps (its private storage answer)
    // with the owed changes laid over it.
    void takeList(const QDomElement& iq);
    // In (the group's record as known) or out of the list: kept among the owed changes, saved,
    // told. `kept` runs once the change is in the store.
    // `style`: the group's style (`ImGroupStyle`) when known here, else -1 (the list keeps the one
    // it knows).
    void addToList(const std::shared_ptr<ImGroup>& group, int style = -1);
    void removeFromList(const QString& groupId, std::function<void()> kept = {});
    // Saves the list in the next turn, as batched above.
    void saveList();
    void saveNow();
    // Tells of a changed list once per turn.
    void announceList();
    // Checks waiting invitations while fewer than the bound are being checked.
    void checkInvitations();
    // Whom the invitations into one group are checked for: a contact's, else the first
    // stranger's within his bounds (the others are dropped, logged); none when every one is.
    std::optional<GroupListChanges::Invitation> checkedOn(
        const std::vector<GroupListChanges::Invitation>& invitations, qint64 now);
    // How the bounds of an invitation from `inviter` go as it comes.
    GroupListChanges::Inviter inviterKind(const QString& inviter) const;
    void check(const GroupListChanges::Invitation& invitation);
    enum class Checked { joined, refused, dropped, again };
    // `again`: not checked after all (they wait again); `joined`: every invitation into the
    // group is done with; `refused`: remembered for the stranger it was checked for; the
    // invitations checked are done with.
    void checkEnded(const QString& groupId, Checked outcome);
    // The account was taken off the listed group, or the group ended, by others: remembered
    // against the stranger whose invitation it was joined on.
    void putOut(const QString& groupId);
    // Whether the inviter's invitations may still add a group (a contact's always may).
    bool mayJoinOn(const QString& inviter) const;
    bool isContact(const QString& name) const;
    void dropped(const QString& inviter, const char* why);
    // A request that got no answer (the connection ended, the server did not answer in time), as
    // opposed to a refusal: asking again may go otherwise.
    static bool unanswered(const ImError& e);
    // Gives up the account's membership of a group it left (owed until the room confirms it).
    void giveUpMembership(const QString& groupId);
    // Out of a room the account was let into on an invitation but is no member of.
    void refuseRoom(const QString& groupId);

    void saveFlags(Done done);
    // Reads the stored flags into the sets; a read that fails leaves the sets as they were.
    void readFlags(Done done);
    // Runs `then` once the stored flags are known (reading them first when they are not);
    // `failed` gets the error of a read that failed, and nothing is changed or written then.
    void withFlags(std::function<void()> then, Done failed);
    // Joins every bookmarked group not joined yet, when it is known not to be blocked: the open
    // ones at once, the others through the line.
    void joinUnblocked();
    // Joins from the line while fewer than the bound are under way.
    void joinFromLine();
    // A join of the line's (or an open group's), held under way until its catch-up ends.
    void joinCounted(const QString& groupId);
    // Whether the room at a listed group's address is still that group, asked without entering
    // it (im/group_check.cpp): `same` (or not to be told apart before entering: an open group,
    // an id that names no owner), `ended` (gone, or someone else's room), `removed` (a
    // members-only room that does not list the account), `unanswered` (asked again on a later
    // join).
    enum class Verdict { same, ended, removed, unanswered };
    void verify(const QString& groupId, std::function<void(Verdict)> done);
    // Whether the owner list of the room at `groupId`, found with `style`, names the owner the
    // group's id names (asked only of a members-only room, whose members may read it; `same`
    // for an open one and for an id that names no owner). A refusal is `ended`.
    void ownerCheck(const QString& groupId, int style, std::function<void(Verdict)> done);
    // Enters a listed group again once `verify` found it is the same (the room's answer to the
    // join must then show the account by an occupant id the group gave it before); otherwise it
    // leaves the list as the verdict says and `done` gets an error.
    void verifiedJoin(const QString& groupId, Done done);
    // A listed group found gone, or one that lets the account in no more, while it was away:
    // out of the list and told.
    void leftAway(const QString& groupId, ImGroupLeaveReason reason);
    // A room the account is in (or entering) at a listed group's address turned out someone
    // else's: left at once, nothing it says kept, and the group told ended.
    void notTheGroup(const QString& groupId, const char* why);
    // A group's style (`ImGroupStyle`) as the room's information (its disco#info answer's query)
    // tells it.
    static int styleOf(const QDomElement& info);
    // The join under way ended (caught up, refused, gone): its place goes to the next.
    void joinEnded(const QString& groupId);
    // A join left unanswered: the group goes back in line after a pause (`joinPauses_`).
    void joinAgainLater(const QString& groupId);
    void saveBlocked(const QString& groupId, bool block, ImGroupCompletion done);
    void readPrivate(const QString& tag, const QString& ns, Reply done);
    // Removes the room of a group whose making failed, or that a join made (on the server and
    // here).
    void destroyUnfinished(const QString& groupId);
    void dropGroup(const QString& groupId);
    // The account's own presence in the room came with status 201: the join made the room.
    void madeByJoin(const QString& groupId);

    // Reads a listed group's particulars again (`changed`: its configuration changed, with the
    // members); a new name is kept in the list and told, as is any changed configuration.
    void readAgain(const QString& groupId, bool changed);
    bool handlePresence(const QDomElement& element);
    bool handleMessage(const QDomElement& element);
    // `archiveId`: the id of the stanza in the account's archive (empty: not known).
    bool handleApplication(const QDomElement& element, const QString& archiveId);
    bool handleInvitation(const QDomElement& element, const QString& archiveId);
    // The id the account's own archive gave a live stanza (empty when none).
    QString ownArchiveId(const QDomElement& stanza);
    // Holds the acknowledgement of the stanza being handled until the store answered for it.
    GroupListChanges::Kept heldUntilKept();

    QString mucDomain_;
    std::chrono::milliseconds timeout_;
    JoinRetryPauses retryPauses_;
    // The pause before the next try of each listed group whose join went unanswered on this
    // connection (gone once it is joined).
    std::map<QString, std::chrono::milliseconds> joinPauses_;
    ImInvitationLimits invitationLimits_;
    std::function<bool()> contactsKnown_;
    std::function<bool(const QString&)> isContact_;
    std::function<std::shared_ptr<UnstoredStanzas::Pending>()> pendingNow_;
    std::function<void(bool)> written_;
    HistorySince historySince_;
    RoomCatchUps catchUps_;
    std::map<QString, Room> rooms_;
    QStringList order_;       // the bookmarked group ids
    QSet<QString> listed_;    // the same
    QSet<QString> creating_;  // groups being made here: their join makes their room
    QSet<QString> refused_;   // rooms left on a refused invitation: what they send is dropped
    // The style (`ImGroupStyle`) of each listed group, where the list knows it.
    QHash<QString, int> styles_;
    // Listed groups entered without their owner list read (open ones): an occupant's presence
    // naming another owner shows the room is not the group.
    QSet<QString> ownerUnread_;
    // Listed groups entered again after `verify` on this connection: the room's answer to the
    // join must show the account by an occupant id it had in the group before (see
    // `handlePresence`).
    QSet<QString> proving_;
    // Invitations into groups the list holds, set aside until the group is entered again: one
    // found made anew at its address (its owner made it again while the account was away) is
    // the group ended, and an invitation into the room there is then checked as any other.
    // At most kMaxSetAsidePerGroup inviters per group, of kMaxSetAsideGroups groups; the
    // invitation of the owner the group's id names always among them.
    QHash<QString, std::vector<GroupListChanges::Invitation>> setAside_;
    void setAside(const GroupListChanges::Invitation& invitation);
    void checkSetAside(const QString& groupId);
    QSet<QString> open_;  // groups a chat screen has open
    // The groups waiting to be joined on this connection (the line, in list order; a group taken
    // out early stays in it, skipped), those under way, and whether the line may move.
    std::deque<QString> line_;
    QSet<QString> inLine_;
    QSet<QString> joining_;
    QSet<QString> joinsSent_;  // groups sent a join on this connection (see `entered`)
    bool restMayJoin_ = false;
    bool started_ = false;  // the list was asked for on this connection
    QPointer<GroupListChanges> changes_;
    // A group's invitations being checked: the one the check is made for, and all of them.
    struct Check {
        GroupListChanges::Invitation on;
        std::vector<GroupListChanges::Invitation> invitations;
    };
    QHash<QString, Check> checking_;  // by group id
    // The waiting invitations were held to the bounds of the contacts known (see
    // `contactsChanged`).
    bool strangersBound_ = false;
    QHash<QString, int> joiningOn_;  // per inviter, the groups being entered on its invitations
    QSet<QString> droppedTold_;      // inviter and reason of the drops logged
    bool saving_ = false;
    bool saveAgain_ = false;
    bool saveSoon_ = false;
    bool announceSoon_ = false;
    int savedSize_ = 0;  // groups in the list at the last save
    QSet<QString> ignored_;
    QSet<QString> blocked_;
    bool listRead_ = false;   // the bookmarks were read on this connection
    bool flagsRead_ = false;  // the sets hold the stored flags (read once, changed here since)
    std::uint64_t flagChanges_ = 0;      // changes made here: tells a read answered after one
    QHash<QString, Reply> pending_;      // iq id -> its answer
    QHash<QString, Done> pendingJoins_;  // group id -> the join's answer
    std::uint64_t generation_ = 0;       // tells answers of an earlier connection
};

}  // namespace kx::app::im
