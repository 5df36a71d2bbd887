#pragma once
// What the account's group list is still owed, kept in the account's store so that neither a
// connection that dies nor the app's end loses it: the changes made here (a group joined, made,
// renamed or left) that the server's copy of the list does not have yet, the invitations not yet
// checked, and the groups the account left whose rooms have not yet confirmed it is no member any
// more. One per account, for all its connections: each connection's group service lays the
// changes over the list it reads and saves them, checks the invitations and leaves again.
//
// The invitations wait one per group and inviter: a contact's however many (they are the user's
// colleagues' groups, and none is ever dropped), a stranger's a few (an account that is not
// among the user's contacts fills no more of the line, nor of the store). An inviter not yet
// known for one or the other (the contacts had not come) waits as a contact's until they come.
//
// It also keeps what bounds a stranger's invitations: the rooms his invitation was refused into
// (per inviter and room, with when), which inviter's invitation each group was joined on (while
// it stays in the list), when an inviter last took the account off such a group, and the archive
// ids of the invitations and applications already acted on, so that a copy the archive gives again
// (a catch-up, the next start) is not acted on twice.
//
// Each of these is one mark of the store, written and removed alone, so that keeping them costs
// the same however many there are.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kx::app::im {

class MessageStore;

class GroupListChanges : public QObject {
    Q_OBJECT
public:
    struct Change {
        QString groupId;
        bool in = true;   // false: out of the list
        QString subject;  // of a group in
        std::uint64_t number = 0;
        // The group's style (`ImGroupStyle`) as far as it is known; -1: not known.
        int style = -1;
    };
    struct Invitation {
        QString groupId;
        QString inviter;
        QString reason;
    };

    // Who an invitation is from, as far as its bounds go.
    enum class Inviter { contact, stranger, unknown };

    // At most this many of strangers' invitations wait, and of one stranger's (waiting or being
    // checked): a flood beyond it is dropped (logged). A contact's are never dropped.
    static constexpr int kMaxStrangersWaiting = 10000;
    static constexpr int kMaxWaitingPerStranger = 64;
    // The latest refusals (per inviter and room) and acted-on archive ids kept; older ones are
    // forgotten.
    static constexpr int kMaxRefusedKept = 1000;
    static constexpr int kMaxSeenKept = 2000;

    // `store` outlives this object. What the store keeps is read at once.
    explicit GroupListChanges(MessageStore* store);

    // Runs `then` once what the store kept was read (at once when it was), unless `context` is
    // gone by then.
    void whenLoaded(QObject* context, std::function<void()> then);

    // A change of the list; `kept` runs once the store has it. `style`: the group's style when
    // known (-1: not known).
    void added(const QString& groupId, const QString& subject, int style = -1,
               std::function<void()> kept = {});
    void removed(const QString& groupId, std::function<void()> kept = {});
    // The changes the server's list does not have yet, in the order they were made (the latest
    // change of each group).
    std::vector<Change> unsaved() const;
    int unsavedCount() const { return int(changes_.size()); }
    // The number of the latest change made.
    std::uint64_t latest() const { return next_; }
    // The server keeps the list as it was after change `number`: that and earlier ones are done.
    void savedThrough(std::uint64_t number);

    // Told whether the store took what a received invitation brought (false: it is not kept
    // there, and the stanza must be given again).
    using Kept = std::function<void(bool stored)>;
    // An invitation to check; false when the same inviter's into the same group is waiting or
    // being checked already, when its group id is longer than an address allows, or when it is a
    // stranger's and too many of his (or of all strangers') wait. `kept` is told once the store
    // answered (not when the invitation is not kept).
    bool invite(const Invitation& invitation, Inviter inviter, Kept kept = {});
    // A copy of an invitation given again (the server's, the archive's): one that waits and that
    // the store did not take is written again (`kept` told as by `invite`).
    void keepAgain(const Invitation& invitation, Kept kept);
    // The contacts came (or changed): the invitations of inviters that are not among them are
    // held to a stranger's bounds, the latest of them beyond those dropped (logged).
    void boundStrangers(const std::function<bool(const QString&)>& isContact);
    // Every invitation waiting into the group whose invitation waited longest (the oldest
    // first), now being checked; none while they are being checked. Empty when none waits.
    std::vector<Invitation> take();
    // Checked (joined, refused, dropped): forgotten; the group's invitations that came meanwhile
    // wait in line.
    void checked(const std::vector<Invitation>& invitations);
    // Every invitation into the group, waiting or being checked, is done with (it is listed).
    void groupDone(const QString& groupId);
    // Not checked after all (the connection ended): they wait again.
    void putBack(const std::vector<Invitation>& invitations);
    // Invitations waiting to be taken.
    int waiting() const { return waitingCount_; }

    // `inviter`'s invitation into the room was refused at `atMs` (no such group, or one that does
    // not list the account); whether one of his was refused at or after `sinceMs`.
    void refusedRoom(const QString& groupId, const QString& inviter, qint64 atMs);
    bool refusedSince(const QString& groupId, const QString& inviter, qint64 sinceMs) const;

    // The group was joined on `inviter`'s invitation; counted until it leaves the list.
    void joinedOn(const QString& groupId, const QString& inviter);
    void leftList(const QString& groupId);
    int joinedOnInvitationsOf(const QString& inviter) const;
    // The inviter the group was joined on (while it is in the list); empty when none.
    QString joinedOnInvitationOf(const QString& groupId) const;
    // `inviter` took the account off a group joined on his invitation (or ended it) at `atMs`;
    // whether he did at or after `sinceMs`. The latest inviters are kept, as the refusals are.
    void tookOff(const QString& inviter, qint64 atMs);
    bool tookOffSince(const QString& inviter, qint64 sinceMs) const;
    QStringList joinedOnGroups() const { return joinedOn_.keys(); }
    // Whether one more check of `inviter`'s invitations fits `most` within the `windowMs` before
    // `nowMs` (counted when it does). Kept for this run only.
    bool mayCheckFor(const QString& inviter, qint64 nowMs, qint64 windowMs, int most);

    // The account left the group: its membership is given up there, again after each connection,
    // until the group confirmed it (`leaveDone`).
    void leaveOwed(const QString& groupId);
    void leaveDone(const QString& groupId);
    QStringList owedLeaves() const;

    // An invitation or application known by the archive id its copies share (live, in the
    // archive): true the first time it is seen.
    bool firstSight(const QString& archiveId);

private:
    void keep(const QString& key, const QString& value, std::function<void()> kept);
    // What a received invitation brought: a failed write is told, and held as a message's is.
    void keepReceived(const QString& pair, Kept kept);
    void loaded(const std::vector<std::pair<QString, QString>>& marks);
    void forgetOldest(std::deque<QString>& order, int most,
                      const std::function<QString(const QString&)>& storeKey,
                      const std::function<void(const QString&)>& drop);
    // An invitation waiting or being checked, under its inviter and group (`pairKey`).
    struct Entry {
        Invitation invitation;
        QString storeKey;  // the mark it is kept under
        std::uint64_t order = 0;
        bool taken = false;
        bool stranger = false;  // counted among the strangers' invitations
        bool unstored = false;  // the store did not take it (a copy given again is written)
    };
    static QString pairKey(const QString& groupId, const QString& inviter);
    // The mark a refusal (by `pairKey`) is kept under.
    static QString refusalKey(const QString& pair);
    void add(Entry entry);
    void drop(const QString& key, bool fromStore);
    void toLine(const QString& groupId);
    void told(const QString& inviter);

    MessageStore* store_;
    bool loaded_ = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> whenLoaded_;
    std::map<QString, Change> changes_;  // by group id
    std::uint64_t next_ = 0;
    // The invitations by `pairKey`; per group, those of each inviter in the order they came;
    // the line of pair keys in the order they came (one taken, gone, or of a group being checked
    // is skipped: it comes into the line again once its group's check ends).
    QHash<QString, Entry> entries_;
    QHash<QString, QStringList> byGroup_;
    std::deque<QString> line_;
    QSet<QString> taken_;  // groups being checked
    std::uint64_t nextOrder_ = 0;
    int waitingCount_ = 0;
    QHash<QString, int> waitingBy_;      // per inviter, waiting or being checked
    int strangersWaiting_ = 0;           // of those counted as a stranger's
    QSet<QString> floodsTold_;           // inviters whose invitations overflowed, logged
    QHash<QString, qint64> refused_;     // `pairKey` -> when his invitation into it was refused
    std::deque<QString> refusedOrder_;   // oldest first
    QHash<QString, QString> joinedOn_;   // group id -> the inviter it was joined on
    QHash<QString, int> joinedBy_;       // per inviter, of those
    QHash<QString, qint64> takenOff_;    // inviter -> when he took the account off a group
    std::deque<QString> takenOffOrder_;  // oldest first
    QHash<QString, std::deque<qint64>> checksBy_;  // per inviter, when its checks began
    QSet<QString> leaves_;
    QSet<QString> seen_;
    std::deque<QString> seenOrder_;  // oldest first
    std::uint64_t nextSeen_ = 0;
};

}  // namespace kx::app::im
