#pragma once
// What a chat screen fetches of one sender's attachments by itself, for the rows it shows
// (thumbnails, voice messages), while it is open: a sender's messages name files of any length
// on servers of his choosing, and opening the chat must not cost the user's data past what
// showing them is worth. Each fetch takes its bound (the most it may bring) from its sender's
// budget when it starts and gives back what it did not bring when it ends; one that finds too
// little left is not started (its row waits for a tap or the next opening). What one sender's
// fetches bring during one opening is so never more than the budget.
#include <QString>
#include <QtGlobal>
#include <map>

namespace kx::app {

class VeskShownFetchBudget {
public:
    explicit VeskShownFetchBudget(qint64 bytesPerSender) : bytesPerSender_(bytesPerSender) {}

    // Takes `bound` from `sender`'s budget: false, taking nothing, when less is left.
    bool take(const QString& sender, qint64 bound);
    // A fetch that took `bound` ended having brought `bytes`: the rest goes back.
    void settle(const QString& sender, qint64 bound, qint64 bytes);
    // What `sender`'s fetches have taken so far.
    qint64 taken(const QString& sender) const;

private:
    qint64 bytesPerSender_;
    std::map<QString, qint64> taken_;
};

}  // namespace kx::app
