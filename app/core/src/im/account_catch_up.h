#pragma once
// The account's history: after each new session (not after a resumed one) a catch-up reads the
// account's message archive from the last archive id seen, before the account shows itself
// available (so that what the server kept for it offline comes after and is known as a copy of
// what is stored), then one more round for what was archived until the presence went out. Each
// page of the archive is stored as it comes and told once stored, before the next page is asked
// for (stored as told first): the store records what is still to be told, so that what a
// catch-up the app's end cut short stored is told by the next one, first, and nothing of a round
// is held in memory for its end.
//
// Each page has the time limit of a request, and a refusal of the query ends it too: either ends
// the round cut short, and until a round reads to the end a live message's archive id is not the
// mark. A round that stops at its page limit with the archive holding more is read on by rounds
// of their own once the catch-up ended. An archive that no longer holds the mark is read from its
// oldest message on; every one-to-one conversation the store holds, and every one the catch-up
// makes, gets the notice that earlier messages may be missing, just before the oldest item the
// archive still held; the gap is stored as a mark until the catch-up's end, so that one cut short
// by the app's end completes it. An archive that goes round (a page ends at a result an earlier
// page of the catch-up, or of the rounds that read on, ended at) ends the round cut short there,
// and every one-to-one conversation gets the same notice after what was read (what follows the ids
// it repeats is not read).
//
// The user's own conversations first: a page of each of the most recent ones is read before the
// rest of the archive, one at a time (after the last message it received that the archive named,
// or, where it received none, such as one the user wrote in last, from a little before its latest
// message), and those read to their end (a page that says so and ends at the last result it gave)
// are told and current from then on. A one-to-one message that comes live while a catch-up reads
// the archive waits for its end (earlier messages of its conversation may still be on their way in
// the pages) unless its conversation is current, and at most `ImServiceOptions::liveHoldLimit` from
// the first held: then what waits is shown and the rest of the catch-up's live messages as they
// come, the pages placed before them as they come (what came live since the first catch-up that has
// not read the archive to its end began holds none back, `receivedBeforeMs`, kept in the store
// across connections and the app's end; each message goes after its conversation's message the same
// reading gave before it). A first round not ended within that bound shows the account available
// meanwhile (so that live messages come at all); one more round follows all the same. A catch-up
// given up on (not answered, or refused) after live messages were shown puts the notice that
// earlier messages may be missing before the first shown in each of their conversations.
//
// Invariants:
// - At most one archive query is current (`query_`); an answer, a refusal or a time-out of any
//   other is ignored. Store answers of an earlier catch-up (`catchUps_`) change nothing.
// - The stored mark ("archive.last") never passes a message not read: pages move it to the last
//   result they gave (an end that names another is not believed: the archive is read on after
//   that result, and a page that gave none cuts the round short); a live message's id moves it only
//   once caught up, no round was cut short, and no message of the user's may be on the server
//   unconfirmed (withheld until none is).
// - A live message held for the catch-up is taken, in the order it came, after what was read
//   before it is told; held messages and the commands read count against the one budget and are
//   handed on early (`tellBatchNow`, `takeLiveNow`) when the session's budget is spent.
// - What the store holds still to be told is read back and told in the order stored, in pieces of
//   at most a quarter of the budget, each marked told before it is (a message is told once); a
//   piece counts against the budget from its read until it is told (`readingBack`), so that what
//   else the budget holds yields to it rather than the piece coming on top.
// - A catch-up always ends: a link that drops while a page or the round's end is on its way leaves
//   the step for the resumed stream (`resumed`); a new connection begins a catch-up of its own.
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/im_chat_manager.h"
#include "im/arrival.h"
#include "im/message_budget.h"
#include "im/message_store.h"

class QXmppClient;
class QXmppMessage;
class QXmppResultSetReply;

namespace kx::app {

class ImService;

namespace im {

class ArchiveGuard;
class MessageStore;

// The app's notice that earlier messages may be missing after the archive id `droppedId`, at
// `timestampMs`: its id is the gap's, so that the same gap found again is the same notice.
ImMessage archiveGapNotice(const QString& droppedId, qint64 timestampMs);

class AccountCatchUp {
public:
    // What the catch-up needs of the session around it.
    class Session {
    public:
        virtual ~Session() = default;
        // The connection while it is up, else none (nothing is asked without one).
        virtual QXmppClient* linkedClient() = 0;
        virtual MessageStore* store() = 0;
        virtual ArchiveGuard* archiveGuard() = 0;
        virtual QString jidOf(const QString& name) const = 0;
        virtual QString ownJid() const = 0;
        virtual void notify(const std::function<void(ImChatManagerDelegate&)>& event) = 0;
        // A conversation's unread count and latest message, as the batch left them.
        virtual void announceUnread(const QString& chatter) = 0;
        // A message read back from the store to be told: the service's own object of it where
        // it keeps one (what screens are told is what the service changes), else this one, kept.
        virtual ImMessagePtr kept(const ImMessagePtr& read) = 0;
        // A live message that waited: taken now (stored, or its mark alone).
        virtual void take(ImMessage message, const Arrival& arrival) = 0;
        // A message read from the archive, with its archive id: taken as the session takes it;
        // `previousId`: the archive id of the message of its conversation the same reading gave
        // just before it (empty: none).
        virtual void takeArchived(const QXmppMessage& message, const QString& previousId) = 0;
        // The user's messages written and not confirmed, read from the store into the outbox
        // (asked of the store before the archive's first page).
        virtual void readUnconfirmed() = 0;
        // Whether the account's presence went out on this connection; to send it.
        virtual bool shownAvailable() const = 0;
        virtual void showAvailable() = 0;
        // The connection the catch-up ran on (or its stream, being resumed) is still the
        // session's own.
        virtual bool onItsConnection() const = 0;
        // The catch-up ended on its connection: what waited for it goes out.
        virtual void caughtUp() = 0;
        // Something joined a queue that counts against the budget.
        virtual void heldMore() = 0;
        // The store reads back up to `bytes` of messages to be told: they count against the
        // budget until the ticket goes (what else it holds yields to them, and the connection
        // waits while they keep it spent).
        virtual StoreBacklog::Ticket readingBack(std::size_t bytes) = 0;
    };

    AccountCatchUp(const ImService& service, MessageBudget& budget, QObject* context,
                   Session& session);
    AccountCatchUp(const AccountCatchUp&) = delete;
    AccountCatchUp& operator=(const AccountCatchUp&) = delete;

    // A catch-up of the archive; `readOn`: a round of its own that reads on what a round stopped
    // at its page limit left.
    void start(bool readOn = false);
    // A new connection is made: nothing of the last one's catch-up goes on.
    void newConnection();
    // Another account's store (or the same one again): nothing of the last one's is kept.
    void newStore();
    // The stream was resumed: what the catch-up could not ask for meanwhile goes on.
    void resumed();
    bool isCaughtUp() const { return caughtUp_; }

    // The archive reader's answers, by query id.
    void onArchived(const QString& queryId, const QXmppMessage& message);
    void onArchivePage(const QString& queryId, const QXmppResultSetReply& reply, bool complete);
    void onArchiveRefused(const QString& queryId, const QString& condition);
    // An archived message broke the connection's limits (its head as far as read).
    void skipArchiveResult(const QByteArray& head);

    // A live message's own archive id: the mark it stores with it, if it may move the mark now
    // (`userMayBeOnServer`: a one-to-one message of the user's may be on the server unconfirmed).
    std::optional<StoreMark> liveMark(const QString& ownArchiveId, bool userMayBeOnServer);
    // No message of the user's the archive may hold unconfirmed is left: a withheld mark moves on.
    void userMessagesSettled();
    // Whether a live message of this conversation waits for the catch-up's end; it waits.
    bool holdsBack(const QString& chatter) const;
    void hold(ImMessage message, const Arrival& arrival);
    // Since when (this phone's clock) what came live does not hold back what the archive brings:
    // the start of the first catch-up since the archive was last read to its end (kept in the
    // store, across connections and the app's end), so that what an unfinished one showed before
    // its pages holds back none of them.
    qint64 receivedBeforeMs() const { return sinceMs_; }
    // A command read from the archive (not stored) is told with what its page stored.
    void addCommand(const ImMessagePtr& message);

    // The budget is spent: what waits is handed on now, in order.
    bool batchWaiting() const { return !commands_.empty(); }
    void tellBatchNow() { tellBatch(); }
    bool liveWaiting() const { return !heldLive_.empty(); }
    void takeLiveNow();

private:
    struct HeldLive {
        ImMessage message;
        Arrival arrival;
    };
    // A page after the archive id `after` (none: from the archive's beginning); of the one
    // conversation with `with` alone, when given.
    // `sinceMs` (with `with` only): the page reads the conversation from that time on.
    void requestPage(const QString& after, const QString& with = QString(), qint64 sinceMs = 0);
    // The user's own conversations first: the next one's page, or once all were read, their
    // messages told and the whole archive read on.
    void nextOwnConversation();
    void announceOwnConversations();
    // The round of pages ended (read to its end, or cut short); the next reads after `after`.
    void endRound(const QString& queryId, const QString& after);
    void finish();
    // On the connection the catch-up ended on: what waited for it goes out, the rest is read on.
    void afterCatchUp();
    // What the store holds still to be told is told (stored as told first), then the commands
    // read, without the catch-up's end; `then` once done, if the catch-up is still this one.
    void tellBatch(std::function<void()> then = {});
    // What the store holds still to be told, a piece at a time, in the order stored; `done`
    // once none is left (or it could not be marked told).
    void tellStored(std::function<void()> done);
    void tellCommands();
    // The time limit of the page `queryId` (of the account's archive, read after `after`; or
    // `own`, of one of the user's conversations).
    void limitPage(const QString& queryId, const QString& after, bool own);
    // After a page's messages were stored and told: the next page, or the round's end.
    void afterPage(const QString& queryId, const QString& last, bool complete);
    // Takes what waited for the catch-up's end, in the order it came, after the batch.
    void releaseHeld();
    // The hold's bound passed: what waits is shown now, and the rest as it comes.
    void showHeldLive(std::uint64_t catchUp);
    void noteShown(const ImMessage& message);
    // The archive no longer reached back to the id read after: the notice goes, at `timestampMs`,
    // into every one-to-one conversation (those stored now, and those made until the catch-up's
    // end); its gap is kept as a mark until then.
    void recordGap(qint64 timestampMs);
    // `afterStored`: no earlier than each conversation's newest stored message (the first time,
    // before anything read after the gap was stored).
    void addGapNotices(const QString& noticeId, qint64 timestampMs, bool afterStored);

    const ImService& service_;
    QObject* context_;
    Session& session_;

    bool caughtUp_ = false;
    bool catchingUp_ = false;
    std::uint64_t catchUps_ = 0;  // tells a catch-up's late store answer from the current one's
    QString query_;
    QString answered_;               // the page answered last: its time limit no longer runs
    std::uint64_t resultsRead_ = 0;  // results of the current query read so far
    QString after_;                  // where the current archive page starts: after this id
    // The archive id of the last result the current page gave (empty: none yet): the page is
    // read to there, whatever its end names.
    QString pageLastRead_;
    int pages_ = 0;
    // The results the pages of this catch-up (and the rounds that read on) ended at: a page that
    // ends at one again goes round.
    QSet<QString> pageEnds_;
    // The last id of the account's archive seen; and whether a live message's was not stored as
    // the mark (a message of the user's may be on the server unconfirmed, before it).
    QString lastId_;
    bool markWithheld_ = false;
    // One message per page in this catch-up (and the next one), after an archived message broke
    // the connection's limits.
    bool careful_ = false;
    bool nextCareful_ = false;
    // A round was cut short (a page refused or not answered in time): a live message's archive
    // id is not the mark until a round reads to the end.
    bool cutShort_ = false;
    // The last round stopped at its page limit with the archive holding more: once the catch-up
    // ended, rounds of their own read on from the mark until one reads to the end.
    bool readOn_ = false;
    // The archive id read after when the archive said it no longer held it, until the oldest
    // item it still holds is known; the gap found (or an earlier one's, stored), its notice's id
    // and time stamp, given again at the catch-up's end to the conversations made meanwhile.
    QString gapAfter_;
    QString gapNotice_;
    qint64 gapMs_ = 0;
    // What the catch-up could not do while the link was down, done once the stream is resumed.
    std::function<void()> onResumption_;
    // The user's conversations read first, each with the archive id its page reads after (or,
    // where it received nothing the archive named, the time of its latest message); the one
    // being read; those read to their end (current once told), and those told.
    std::vector<RecentConversation> ownFirst_;
    QString ownReading_;
    bool ownAsked_ = false;  // a page of one was asked for in this catch-up
    QSet<QString> ownReadThrough_;
    QSet<QString> current_;
    // Commands read from the archive, told with what their page stored.
    BudgetedQueue<ImMessagePtr> commands_;
    MessageBudget& budget_;
    BudgetedQueue<HeldLive> heldLive_;
    // The hold's bound passed in this catch-up; since when (its first round's start) what came
    // live holds back no page; the conversations shown so, each with the time of its first
    // message shown; the presence went out before the first round ended.
    bool showingLive_ = false;
    qint64 sinceMs_ = 0;
    bool readingSinceKept_ = false;  // the store keeps `sinceMs_` as the reading's start
    // Per conversation (the other party's bare address), the archive id of its latest message
    // the current reading gave; the reading's pages go on after `readingLast_` with `readingWith_`.
    QHash<QString, QString> previousIn_;
    QString readingLast_;
    QString readingWith_;
    QHash<QString, qint64> shownEarly_;
    bool availableEarly_ = false;
    bool availableBoundRuns_ = false;  // the bound on staying unavailable runs for this catch-up
};

}  // namespace im
}  // namespace kx::app
