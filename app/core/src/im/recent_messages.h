#pragma once
// The messages the service keeps at hand (the last sent or received, by sender and id): what
// a receipt, a read marker or the server's confirmation finds without asking the store. At most
// `most` of them, and never more than the message budget spares (im/message_budget.h): a large
// message counts by its size, and the oldest are given back first. Nothing is lost by that: the
// store holds every one of them.
#include <QHash>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "core/im_message.h"
#include "im/message_budget.h"

namespace kx::app::im {

class RecentMessages {
public:
    explicit RecentMessages(MessageBudget& budget, std::size_t most = 4096)
        : budget_(&budget), most_(most) {}
    ~RecentMessages() { clear(); }
    RecentMessages(const RecentMessages&) = delete;
    RecentMessages& operator=(const RecentMessages&) = delete;

    // Keeps (or replaces) the message under `key`, then gives back the oldest while there are
    // more than `most` or the budget is spent.
    void remember(const QString& key, const ImMessagePtr& message);
    ImMessagePtr find(const QString& key) const;
    void forget(const QString& key);
    // Forgets those `which` picks, and answers them.
    std::vector<ImMessagePtr> forgetIf(const std::function<bool(const ImMessage&)>& which);
    void forEach(const std::function<void(const ImMessagePtr&)>& f) const;
    // Gives back the oldest until the budget is no longer spent (or none is kept).
    void yieldToBudget();
    void clear();
    std::size_t size() const { return std::size_t(held_.size()); }

private:
    struct Entry {
        ImMessagePtr message;
        std::size_t bytes = 0;
        std::uint64_t number = 0;  // tells the entry from a later one under the same key
    };
    void dropOldest();
    // The order without the keys forgotten since (forgetting leaves them there).
    void compact();

    MessageBudget* budget_;
    std::size_t most_;
    QHash<QString, Entry> held_;
    std::deque<std::pair<QString, std::uint64_t>> order_;  // oldest first; stale ones skipped
    std::uint64_t numbers_ = 0;
};

}  // namespace kx::app::im
