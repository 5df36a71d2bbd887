#pragma once
// The account's cache of downloaded attachments: where each download is written, and the budget
// of what the folder holds, the downloads being written included.
//
// A download is named after the message it belongs to as the store tells messages apart (its
// conversation, its sender, its own id and the id the server's archive gave it) and after what it
// is (the attachment or its thumbnail), through SHA-256: no two messages of the store share a
// name whatever ids peers choose (a room member who reuses another member's id, an id of any
// length), and every name is a short one. Files of the earlier layout ("<hex of the id>.thumb" and
// ".file") stay where they are, found through the paths their messages stored; no new name can be
// one of them (a new name begins with "m", which no hex does).
//
// One budget holds what the folder keeps and what the transfers running write. A transfer starts
// only once there is room for the most it may write (its bound) beside the bounds of those
// running (one alone always may), so that however many attachments come at once, and from however
// many servers, what is written at once stays within the budget; the others wait their turn, in
// the order asked, a smaller one passing a larger one it fits beside. What each has written so far
// counts against what the folder keeps: the oldest files make room for it as it comes.
//
// A transfer's room is held until it ends, and a server may keep one going for hours at the
// least pace the HTTP client takes. So what one share of senders' messages hold is bounded as
// well: a quarter of the budget (a share with nothing running may always start one the budget has
// room for, however large) and four transfers at once; what the share asks past that waits while
// the others' pass it. Each of the user's contacts (an account his roster holds: only he writes
// it) and the user himself have a share of their own; everyone else (an account that is not a
// contact, an occupant of a room whose account is not known: a nickname is any occupant's to
// take) shares one between them, the strangers' share. However many strangers send at once (four
// accounts or forty, a room full of unknown members), and however slowly their servers answer,
// together they hold no more than a quarter of the budget or one attachment's bound, the larger
// (of the account's 512 MiB, a quarter is a video's bound); the rest stays for the user's
// contacts, so that a contact's voice message or thumbnail never waits on strangers: it starts at
// once beside theirs, and comes as fast as its own server serves it. A contact's own share is
// bounded as a stranger's whole are, so that one contact alone cannot hold the budget either.
// Within the strangers' share one stranger (an account, or a room for its occupants whose
// accounts are not known) runs at most half its transfers at once: a colleague who is not in the
// roster still has his voice message come while another stranger's servers trickle.
//
// The folder's files are counted in a ledger, made by one walk of the folder when the cache opens
// and kept by each download that lands; the folder is walked again once as many downloads have
// landed as a quarter of what the ledger held (at least 64), so that it also counts what others
// put there (a voice file's WAV twin, made when it is played), while the work stays in proportion
// to what comes. Past the budget, the oldest files are given back first (a voice file with its
// twin); those that landed in the round being trimmed last, and the newest of them never. The work
// runs off the main thread, one round at a time. A file in the making (".part") is neither counted
// nor touched, but one last written before the cache opened is what an earlier run of the app
// left when it ended mid-way: the walk gives it back.
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

#include "core/im_message.h"

namespace kx::app::im {

class AttachmentCache {
public:
    AttachmentCache(QString folder, qint64 budget);
    ~AttachmentCache();  // transfers still waiting for room never start
    AttachmentCache(const AttachmentCache&) = delete;
    AttachmentCache& operator=(const AttachmentCache&) = delete;

    struct Ledger;
    struct Room;

    // A transfer's room in the budget, from its start to its end (with this object, on the main
    // thread): the most it may write, and what it has written so far.
    class Transfer {
    public:
        ~Transfer();
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;
        // `bytes` more of it were written (to its ".part" file).
        void wrote(qint64 bytes);
        // It is whole at `path`, a file of the folder: counted there from now on.
        void landed(const QString& path);

    private:
        friend class AttachmentCache;
        Transfer(std::shared_ptr<Room> room, QString share, QString sender, qint64 bound);
        std::shared_ptr<Room> room_;
        QString share_;
        QString sender_;
        qint64 bound_;
        qint64 written_ = 0;
    };
    using Start = std::function<void(std::shared_ptr<Transfer>)>;

    const QString& folder() const { return folder_; }
    qint64 budget() const { return budget_; }
    // Where the message's attachment (its thumbnail, with `thumbnail`) is kept.
    QString pathFor(const ImMessage& message, bool thumbnail) const;
    // Runs `start` (on the main thread) once the transfers running leave room in the budget for
    // `bound` more bytes, and those of `share` (shareOf) in that share, and, in the strangers'
    // share, those of `sender` (senderOf) in what one stranger may run: at once when they do;
    // later, in the order asked, as running transfers end. Nothing runs once the cache is gone.
    void whenRoomFor(const QString& share, const QString& sender, qint64 bound, Start start);
    // Whose share the message's downloads are counted in: its sender's own when the sender is
    // one of the user's contacts or the user himself (`known`), else the strangers' one.
    static QString shareOf(const ImMessage& message, bool known);
    // Who sent the message, as far as the cache can tell one stranger from another: the
    // account, or the room of an occupant whose account is not known.
    static QString senderOf(const ImMessage& message);
    // The share of every sender who is not known: no account's name (an account has no '/').
    static const QString& strangers();
    // A share's transfers hold at most a budget's 1/kSenderShares and run kSenderTransfers at
    // once.
    static constexpr int kSenderShares = 4;
    static constexpr int kSenderTransfers = 4;
    // One stranger runs at most kStrangerTransfers of the strangers' share at once (a voice
    // message beside a thumbnail): however slowly his servers answer, the others' attachments
    // pass his.
    static constexpr int kStrangerTransfers = 2;
    // True for a path in the folder whose file is no longer there (it was given back): its
    // message has it fetched again.
    bool isGone(const QString& path) const { return isGone(folder_, path); }
    static bool isGone(const QString& folder, const QString& path);

    // The file name of a download (without its folder): "m", 64 hex digits, ".thumb" or ".file".
    static QString fileNameFor(const ImMessage& message, bool thumbnail);
    // Marks the message's downloads in `folder` that are no longer there (given back) as to be
    // fetched again: pending, with no local path. Safe on any thread.
    static void forgetGivenBack(const QString& folder, ImMessage& message);

private:
    QString folder_;
    qint64 budget_;
    std::shared_ptr<Room> room_;  // shared with the transfers, which may outlive the cache
};

}  // namespace kx::app::im
