/*
 * Adds up the charges in kept_ afresh on each query, so no running total can drift from the slots.
 * fits only judges a size; keep records it.
 */
#include "service/kept_budget.h"

#include <algorithm>

#include "cloud/tree/tree_updates.h"
#include "runtime/log.h"

namespace cloud_reply {

std::size_t kept_budget_t::kept() const {
    std::size_t sum = 0;
    for (std::size_t bytes : kept_) sum += bytes;
    return sum;
}

std::size_t kept_budget_t::room(kept_t item) const {
    const std::size_t others = kept() - kept(item);
    // With a limit of 100 and others at 120, this gives 0 where the unsigned subtraction would
    // wrap.
    return others < limit_ ? limit_ - others : 0;
}

std::size_t kept_budget_t::room(std::initializer_list<kept_t> items) const {
    std::size_t own = 0;
    // List each item once: a repeat is subtracted twice.
    for (kept_t item : items) own += kept(item);
    const std::size_t others = kept() - own;
    return others < limit_ ? limit_ - others : 0;
}

bool kept_budget_t::fits(kept_t item, std::size_t bytes, const char* op) const {
    const std::size_t left = room(item);
    if (bytes <= left) return true;
    kx::log(kx::log_level::warning,
            "cloud reply %s: %zu bytes to keep are more than the %zu bytes the client's other "
            "kept results leave of its %zu; refused\n",
            op ? op : "", bytes, left, limit_);
    return false;
}

void kept_budget_t::keep_tree_nodes(kept_t list, std::size_t nodes) {
    tree_nodes_[list == kept_t::groups ? 0 : 1] = nodes;
    const std::size_t now = tree_nodes_[0] + tree_nodes_[1];
    // Raised before the subtraction below, so that can't wrap. After 60 group and 40 device nodes,
    // a device list of 10 leaves 30 places charged.
    most_tree_nodes_ = std::max(most_tree_nodes_, now);
    // What a place and its index slots cost, as a device a group list places is charged.
    keep(kept_t::tree_places,
         (most_tree_nodes_ - now) * cloud::device_tree_updates_t::k_placed_device_bytes);
}

}  // namespace cloud_reply
