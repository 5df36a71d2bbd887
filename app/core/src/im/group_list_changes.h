#pragma once
// What the account's group list is still owed, kept in the account's store so that neither a
// connection that dies nor the app's end loses it: the changes made here (a group joined, made,
// renamed or left) that the server's copy of the list does not have yet, the invitations not yet
// checked, and the groups the account left whose rooms have not yet confirmed it is no member any
// more. One per account, for all its connections: each connection's group service lays the
// changes over the list it reads and saves them, checks the invitations and leaves again.
//
// It also keeps what bounds the invitations of anyone: the rooms whose invitation was refused
// (with when), which inviter's invitation each group was joined on (while it stays in the list),
// and the archive ids of the invitations and applications already acted on, so that a copy the
// archive gives again (a catch-up, the next start) is not acted on twice.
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
    };
    struct Invitation {
        QString groupId;
        QString inviter;
        QString reason;
    };

    // At most this many invitations wait: a flood beyond it is dropped (logged).
    static constexpr int kMaxWaiting = 10000;
    // At most this many of one inviter's wait or are being checked: one account's flood takes no
    // more of the line (nor of the store).
    static constexpr int kMaxWaitingPerInviter = 64;
    // The latest refused rooms and acted-on archive ids kept; older ones are forgotten.
    static constexpr int kMaxRefusedKept = 1000;
    static constexpr int kMaxSeenKept = 2000;

    // `store` outlives this object. What the store keeps is read at once.
    explicit GroupListChanges(MessageStore* store);

    // Runs `then` once what the store kept was read (at once when it was), unless `context` is
    // gone by then.
    void whenLoaded(QObject* context, std::function<void()> then);

    // A change of the list; `kept` runs once the store has it.
    void added(const QString& groupId, const QString& subject, std::function<void()> kept = {});
    void removed(const QString& groupId, std::function<void()> kept = {});
    // The changes the server's list does not have yet, in the order they were made (the latest
    // change of each group).
    std::vector<Change> unsaved() const;
    int unsavedCount() const { return int(changes_.size()); }
    // The number of the latest change made.
    std::uint64_t latest() const { return next_; }
    // The server keeps the list as it was after change `number`: that and earlier ones are done.
    void savedThrough(std::uint64_t number);

    // An invitation to check; false when it is waiting or being checked already, when too many
    // wait (of its inviter's, or of all), or when its group id is longer than an address allows.
    bool invite(const Invitation& invitation);
    // The invitation that waited longest, now being checked; nothing when none waits.
    std::optional<Invitation> take();
    // Checked (joined or refused): forgotten.
    void checked(const QString& groupId);
    // Not checked after all (the connection ended): waits again.
    void putBack(const Invitation& invitation);
    int waiting() const { return int(waiting_.size()); }

    // The room of an invitation was refused at `atMs` (no such group, or one that does not list
    // the account); whether it was refused at or after `sinceMs`.
    void refusedRoom(const QString& groupId, qint64 atMs);
    bool refusedSince(const QString& groupId, qint64 sinceMs) const;

    // The group was joined on `inviter`'s invitation; counted until it leaves the list.
    void joinedOn(const QString& groupId, const QString& inviter);
    void leftList(const QString& groupId);
    int joinedOnInvitationsOf(const QString& inviter) const;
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
    void loaded(const std::vector<std::pair<QString, QString>>& marks);
    void forgetOldest(std::deque<QString>& order, int most, const QString& keyPrefix,
                      const std::function<void(const QString&)>& drop);

    MessageStore* store_;
    bool loaded_ = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> whenLoaded_;
    std::map<QString, Change> changes_;  // by group id
    std::uint64_t next_ = 0;
    std::deque<Invitation> waiting_;
    QHash<QString, QString> invited_;              // waiting or being checked: group id -> inviter
    QHash<QString, int> waitingBy_;                // per inviter, of those
    QSet<QString> floodsTold_;                     // inviters whose invitations overflowed, logged
    QHash<QString, qint64> refused_;               // group id -> when its invitation was refused
    std::deque<QString> refusedOrder_;             // oldest first
    QHash<QString, QString> joinedOn_;             // group id -> the inviter it was joined on
    QHash<QString, int> joinedBy_;                 // per inviter, of those
    QHash<QString, std::deque<qint64>> checksBy_;  // per inviter, when its checks began
    QSet<QString> leaves_;
    QSet<QString> seen_;
    std::deque<QString> seenOrder_;  // oldest first
    std::uint64_t nextSeen_ = 0;
};

}  // namespace kx::app::im
