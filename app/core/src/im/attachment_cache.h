#pragma once
// The account's cache of downloaded attachments: where each download is written, and the budget
// of what the folder keeps.
//
// A download is named after the message it belongs to as the store tells messages apart (its
// conversation, its sender, its own id and the id the server's archive gave it) and after what it
// is (the attachment or its thumbnail), through SHA-256: no two messages of the store share a
// name whatever ids peers choose (a room member who reuses another member's id, an id of any
// length), and every name is a short one. Files of the earlier layout ("<hex of the id>.thumb" and
// ".file") stay where they are, found through the paths their messages stored; no new name can be
// one of them (a new name begins with "m", which no hex does).
//
// The folder's files are counted in a ledger, made by one walk of the folder and kept by each
// download that lands; the folder is walked again once as many downloads have landed as a quarter
// of what the ledger held (at least 64), so that it also counts what others put there (a voice
// file's WAV twin, made when it is played), while the work stays in proportion to what comes.
// Past the budget, the oldest files are given back first (a voice file with its twin), never those
// that landed in the round being trimmed. The work runs off the main thread, one round at a time;
// a file in the making (".part") is neither counted nor touched.
#include <QString>
#include <QtGlobal>
#include <memory>

#include "core/im_message.h"

namespace kx::app::im {

class AttachmentCache {
public:
    AttachmentCache(QString folder, qint64 budget);
    ~AttachmentCache();
    AttachmentCache(const AttachmentCache&) = delete;
    AttachmentCache& operator=(const AttachmentCache&) = delete;

    const QString& folder() const { return folder_; }
    qint64 budget() const { return budget_; }
    // Where the message's attachment (its thumbnail, with `thumbnail`) is kept.
    QString pathFor(const ImMessage& message, bool thumbnail) const;
    // A download landed at `path`, a file of the folder: it is counted, and the oldest files are
    // given back until the folder is within its budget.
    void kept(const QString& path);
    // True for a path in the folder whose file is no longer there (it was given back): its
    // message has it fetched again.
    bool isGone(const QString& path) const { return isGone(folder_, path); }
    static bool isGone(const QString& folder, const QString& path);

    // The file name of a download (without its folder): "m", 64 hex digits, ".thumb" or ".file".
    static QString fileNameFor(const ImMessage& message, bool thumbnail);
    // Marks the message's downloads in `folder` that are no longer there (given back) as to be
    // fetched again: pending, with no local path. Safe on any thread.
    static void forgetGivenBack(const QString& folder, ImMessage& message);

    struct Ledger;

private:
    QString folder_;
    qint64 budget_;
    std::shared_ptr<Ledger> ledger_;  // shared with the round running off the main thread
};

}  // namespace kx::app::im
