/*
 * Keeps messages in a hash by key, and their keys in a deque in the order they were first
 * inserted. A number given to each new entry ties the two together. Forgetting touches the hash
 * alone and leaves a stale item in the deque, which dropOldest skips and compact clears out. Each
 * entry stores the byte count it added to the budget, and that same count is taken off when it
 * goes.
 */
#include "im/recent_messages.h"

#include <algorithm>

namespace kx::app::im {

void RecentMessages::remember(const QString& key, const ImMessagePtr& message) {
    if (!message) return;
    const std::size_t bytes = MessageBudget::sizeOf(*message);
    auto it = held_.find(key);
    if (it != held_.end()) {
        budget_->remove(it->bytes);
        // The number stays, so a replaced message keeps its old place in the order.
        it->message = message;
        it->bytes = bytes;
        budget_->add(bytes);
    } else {
        held_.insert(key, Entry{message, bytes, ++numbers_});
        order_.emplace_back(key, numbers_);
        budget_->add(bytes);
    }
    // With 4096 for most_, the rebuild comes once the order passes 8208 items.
    if (order_.size() > 2 * most_ + 16) compact();
    while (std::size_t(held_.size()) > most_) dropOldest();
    // This can drop even the message just kept.
    yieldToBudget();
}

ImMessagePtr RecentMessages::find(const QString& key) const {
    auto it = held_.find(key);
    return it == held_.end() ? nullptr : it->message;
}

void RecentMessages::forget(const QString& key) {
    auto it = held_.find(key);
    if (it == held_.end()) return;
    budget_->remove(it->bytes);
    held_.erase(it);
}

std::vector<ImMessagePtr> RecentMessages::forgetIf(
    const std::function<bool(const ImMessage&)>& which) {
    std::vector<ImMessagePtr> gone;
    for (auto it = held_.begin(); it != held_.end();) {
        // The callback must not change held_, or the iterator breaks.
        if (!which(*it->message)) {
            ++it;
            continue;
        }
        gone.push_back(it->message);
        budget_->remove(it->bytes);
        it = held_.erase(it);
    }
    return gone;
}

void RecentMessages::forEach(const std::function<void(const ImMessagePtr&)>& f) const {
    for (const Entry& e : held_) f(e.message);
}

void RecentMessages::yieldToBudget() {
    while (budget_->spent() && !held_.isEmpty()) dropOldest();
}

void RecentMessages::dropOldest() {
    while (!order_.empty()) {
        const auto [key, number] = order_.front();
        order_.pop_front();
        auto it = held_.find(key);
        // A key forgotten as number 1 and kept again as 2 survives its stale item.
        if (it == held_.end() || it->number != number) continue;  // forgotten or replaced since
        budget_->remove(it->bytes);
        held_.erase(it);
        return;
    }
}

void RecentMessages::compact() {
    std::vector<std::pair<std::uint64_t, QString>> live;
    live.reserve(std::size_t(held_.size()));
    for (auto it = held_.cbegin(); it != held_.cend(); ++it)
        live.emplace_back(it->number, it.key());
    // Numbers are unique, so they alone decide the order.
    std::sort(live.begin(), live.end());
    order_.clear();
    for (const auto& [number, key] : live) order_.emplace_back(key, number);
}

void RecentMessages::clear() {
    for (const Entry& e : held_) budget_->remove(e.bytes);
    held_.clear();
    order_.clear();
}

}  // namespace kx::app::im
