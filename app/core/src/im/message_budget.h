#pragma once
// One budget, in bytes, for every message the chat service holds in memory: the recent messages
// it keeps at hand, the commands a catch-up's page read, live messages waiting for a catch-up, what
// a room sends while its join reads the room's archive, and what a room's join stored and tells in
// its order. What peers send decides how many messages come and how large each is; none of it
// decides how much is held: each queue counts what it holds against the one budget, and once the
// budget is spent the service hands on what waits (tells it, or stores it) instead of keeping it.
//
// What waits for the store counts too (`StoreBacklog`): while it keeps the budget spent, the
// connection is not read, so that the server's bytes wait in the network, not in the service.
//
// The default is 32 MiB: the service's own memory is some tens of MiB, and a phone's app is ended
// by the system at a few hundred; held messages may at most double what the service needs
// without them, however large each is (a stanza is at most a few hundred KiB, so the budget still
// holds about a hundred of the largest). A smaller budget would bring a flood of the largest
// messages closer to one of the shortest, but a room's join hands what it read from its archive's
// end over at a quarter of it, and the room cases through cuts and kills have yet to be shown to
// keep every message once and in order with a smaller budget on a crowded machine; until they
// are, the budget is not lowered.
#include <QString>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/im_message.h"

namespace kx::app::im {

class MessageBudget {
public:
    static constexpr std::size_t kDefaultBytes = std::size_t(32) * 1024 * 1024;
    explicit MessageBudget(std::size_t bytes = kDefaultBytes) : bytes_(bytes) {}
    MessageBudget(const MessageBudget&) = delete;
    MessageBudget& operator=(const MessageBudget&) = delete;

    std::size_t bytes() const { return bytes_; }
    std::size_t held() const { return held_; }
    bool spent() const { return held_ > bytes_; }
    void add(std::size_t n) { held_ += n; }
    void remove(std::size_t n) { held_ -= std::min(n, held_); }

    // What a message costs held: its own record and every text it carries (UTF-16).
    static std::size_t sizeOf(const ImMessage& message);
    // A received stanza's text fields (`texts`: their total length in characters).
    static std::size_t sizeOfStanza(std::size_t texts) { return kStanzaOverhead + 2 * texts; }

private:
    static constexpr std::size_t kStanzaOverhead = 1024;
    std::size_t bytes_;
    std::size_t held_ = 0;
};

// What a conversation keeps of its latest message for the list's row (its kind, time, sender and
// the start of its texts): the message itself when it holds at most `kLatestMessageBytes`, else
// a copy whose texts are cut to `kLatestTextChars` characters, without its extension, so that
// each conversation held costs at most some KiB, whatever its peers send (the store holds the
// message whole). The copy is shown, never written back.
inline constexpr std::size_t kLatestMessageBytes = 16 * 1024;
inline constexpr int kLatestTextChars = 1024;
ImMessagePtr latestMessageKept(const ImMessagePtr& message);

// A queue of messages that counts what it holds against the budget, in the order pushed.
template <typename T>
class BudgetedQueue {
public:
    explicit BudgetedQueue(MessageBudget& budget) : budget_(&budget) {}
    ~BudgetedQueue() { clear(); }
    BudgetedQueue(BudgetedQueue&& other) noexcept
        : budget_(other.budget_),
          items_(std::move(other.items_)),
          bytes_(std::exchange(other.bytes_, 0)) {
        other.items_.clear();
    }
    BudgetedQueue& operator=(BudgetedQueue&&) = delete;
    BudgetedQueue(const BudgetedQueue&) = delete;
    BudgetedQueue& operator=(const BudgetedQueue&) = delete;

    void push(T item, std::size_t bytes) {
        items_.push_back({std::move(item), bytes});
        bytes_ += bytes;
        budget_->add(bytes);
    }
    // Everything held, in order; the queue is empty and its bytes given back.
    std::vector<T> take() {
        std::vector<T> out;
        out.reserve(items_.size());
        for (auto& [item, bytes] : items_) out.push_back(std::move(item));
        items_.clear();
        budget_->remove(std::exchange(bytes_, 0));
        return out;
    }
    void clear() { take(); }
    bool empty() const { return items_.empty(); }
    const T* front() const { return items_.empty() ? nullptr : &items_.front().first; }
    std::size_t size() const { return items_.size(); }
    std::size_t bytes() const { return bytes_; }
    template <typename F>
    void forEach(F&& f) const {
        for (const auto& [item, bytes] : items_) f(item);
    }

private:
    MessageBudget* budget_;
    std::vector<std::pair<T, std::size_t>> items_;
    std::size_t bytes_ = 0;
};

// The messages on their way to the store (asked to be written, not yet answered), counted against
// the budget by their bytes: each write holds a `Ticket` until its answer, or until the write is
// dropped with the store. `onDrained` is called as tickets go (to read the connection again once
// the store has caught up). Tickets may outlive the backlog: theirs then count nowhere.
class StoreBacklog {
public:
    using Ticket = std::shared_ptr<void>;
    explicit StoreBacklog(MessageBudget& budget, std::function<void()> onDrained = {});
    ~StoreBacklog();
    StoreBacklog(const StoreBacklog&) = delete;
    StoreBacklog& operator=(const StoreBacklog&) = delete;

    Ticket hold(std::size_t bytes);
    std::size_t bytes() const { return state_->bytes; }
    // The budget is spent while writes are waiting: what is received should wait for them.
    bool full() const { return state_->bytes > 0 && state_->budget->spent(); }

private:
    struct State {
        MessageBudget* budget = nullptr;
        std::size_t bytes = 0;
        std::function<void()> onDrained;
    };
    std::shared_ptr<State> state_;
};

}  // namespace kx::app::im
