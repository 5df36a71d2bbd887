#pragma once
// What the account's group list is still owed, kept in the account's store so that neither a
// connection that dies nor the app's end loses it: the changes made here (a group joined, made,
// renamed or left) that the server's copy of the list does not have yet, and the invitations not
// yet checked. One per account, for all its connections: each connection's group service lays
// the changes over the list it reads and saves them, and checks the invitations.
//
// Each change and each invitation is one mark of the store, written and removed alone, so that
// keeping them costs the same however many there are.
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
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
    // wait, or when its group id is longer than an address allows.
    bool invite(const Invitation& invitation);
    // The invitation that waited longest, now being checked; nothing when none waits.
    std::optional<Invitation> take();
    // Checked (joined or refused): forgotten.
    void checked(const QString& groupId);
    // Not checked after all (the connection ended): waits again.
    void putBack(const Invitation& invitation);
    int waiting() const { return int(waiting_.size()); }

private:
    void keep(const QString& key, const QString& value, std::function<void()> kept);
    void loaded(const std::vector<std::pair<QString, QString>>& marks);

    MessageStore* store_;
    bool loaded_ = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> whenLoaded_;
    std::map<QString, Change> changes_;  // by group id
    std::uint64_t next_ = 0;
    std::deque<Invitation> waiting_;
    QSet<QString> invited_;  // waiting or being checked
};

}  // namespace kx::app::im
