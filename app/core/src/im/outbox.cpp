/*
 * Holds unconfirmed messages in a hash by id, with a second, ordered map of those not yet written
 * on this connection. An entry is in unwritten_ exactly while its written flag is false, under the
 * same order number, so the two must change together. add and addEarlier put a message in both,
 * setWritten takes it out of the map, newConnection puts it back, and take removes it from both.
 */
#include "im/outbox.h"

#include <utility>

namespace kx::app::im {

void Outbox::markMayBeOnServer(Entry& entry) {
    if (entry.mayBeOnServer) return;
    entry.mayBeOnServer = true;
    if (entry.message->messageType == ImMessageType::chat) ++oneToOneOut_;
}

void Outbox::add(const ImMessagePtr& message) {
    const QString& id = message->messageId;
    auto it = entries_.find(id);
    if (it == entries_.end()) {
        it = entries_.insert(id, Entry{message});
    } else {
        // The old order is the key in the map, so it must go before a new one is assigned below;
        // otherwise a waiting id would stand in line twice.
        unwritten_.erase(it->order);
        it->message = message;
        // Written on this connection before, it is written again.
        it->written = false;
    }
    it->order = next_++;
    unwritten_.emplace(it->order, id);
}

void Outbox::addEarlier(const ImMessagePtr& message) {
    const QString& id = message->messageId;
    if (entries_.contains(id)) return;
    Entry& entry = *entries_.insert(id, Entry{message});
    markMayBeOnServer(entry);
    // Below every order this run gives, in the order they come (the store answers oldest first).
    entry.order = kEarlierBase + earlier_++;
    unwritten_.emplace(entry.order, id);
}

ImMessagePtr Outbox::value(const QString& id) const {
    const auto it = entries_.constFind(id);
    return it == entries_.cend() ? nullptr : it->message;
}

ImMessagePtr Outbox::take(const QString& id) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    ImMessagePtr message = it->message;
    unwritten_.erase(it->order);
    // Mirrors the increment in markMayBeOnServer, which counts an entry once however often it is
    // written.
    if (it->mayBeOnServer && message->messageType == ImMessageType::chat) --oneToOneOut_;
    entries_.erase(it);
    return message;
}

void Outbox::clear() {
    entries_.clear();
    unwritten_.clear();
    oneToOneOut_ = 0;
}

bool Outbox::wasWritten(const QString& id) const {
    const auto it = entries_.constFind(id);
    return it != entries_.cend() && it->written;
}

void Outbox::setWritten(const QString& id) {
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->written) return;
    it->written = true;
    it->writtenSinceStop = true;
    unwritten_.erase(it->order);
    markMayBeOnServer(*it);
}

void Outbox::newConnection() {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!it->written) continue;
        it->written = false;
        // The old order is reused, so a message written as 1 goes ahead of a waiting 2 again.
        unwritten_.emplace(it->order, it.key());
    }
}

int Outbox::stoppedAt(const QString& id) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return 0;
    // Counts once per setWritten: written and stopped gives 1, stopped again without a new write
    // still 1, and after newConnection and another setWritten 2.
    if (std::exchange(it->writtenSinceStop, false)) ++it->stops;
    return it->stops;
}

std::vector<ImMessagePtr> Outbox::unwritten() const {
    std::vector<ImMessagePtr> out;
    out.reserve(unwritten_.size());
    for (const auto& [order, id] : unwritten_) out.push_back(entries_.value(id).message);
    return out;
}

std::vector<ImMessagePtr> Outbox::all() const {
    std::vector<ImMessagePtr> out;
    out.reserve(std::size_t(entries_.size()));
    for (const Entry& e : entries_) out.push_back(e.message);
    return out;
}

}  // namespace kx::app::im
