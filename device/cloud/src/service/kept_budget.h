#pragma once
// One budget for everything a client keeps between its calls: the device tree its group and
// device lists make, the relay records, the shared devices, the alarms and notices, and the texts
// it keeps (server time and version, the user record, the describe text). Each kept result has
// its place in the budget; a reply that replaces a kept result may take what its own size allows
// (reply_budget_t) within what the client's other kept results leave of the limit, and a reply
// asking for more is refused (cloud_err_over_budget) with what was kept left as it was. So a
// client keeps at most its limit whatever its replies, and a small reply keeps a small multiple
// of its size.
//
// Written and read on the client's transport strand only, where its readers run.
#include <array>
#include <cstddef>
#include <initializer_list>

#include "service/reply_budget.h"

namespace cloud_reply {

// The client's kept results, each with its place in the budget.
enum class kept_t : std::size_t {
    groups,          // the tree's groups and the devices their list places (and AddGroup's)
    devices,         // the tree's devices and channels, from the device list
    device_details,  // texts a one-device reply gave a device since the last device list
    tree_places,     // places of nodes the tree has let go of, which it keeps for later lists
    transfer_services,
    transfer_configs,
    share_devices,
    alarm_history,
    sys_notices,
    server_time,
    server_version,
    user,      // the user record's texts
    describe,  // the describe text
    // What refreshes under way keep: a group list waiting for its device list, transfer
    // services waiting for their configurations.
    refreshes,
    count
};

class kept_budget_t {
public:
    explicit kept_budget_t(std::size_t limit) : limit_(limit) {}

    std::size_t limit() const { return limit_; }
    // What one kept result, and all of them together, are charged now.
    std::size_t kept(kept_t item) const { return kept_[index(item)]; }
    std::size_t kept() const;

    // What the client's other kept results leave for item.
    std::size_t room(kept_t item) const;
    // What the client's other kept results leave for the items together (which a refresh
    // replaces at once).
    std::size_t room(std::initializer_list<kept_t> items) const;
    // What all of them leave of the limit.
    std::size_t unkept() const {
        const std::size_t all = kept();
        return all < limit_ ? limit_ - all : 0;
    }
    // The budget of a reply of reply_bytes that replaces what item keeps. What its reader holds
    // while it reads stands beside everything kept until then.
    reply_budget_t for_reply(kept_t item, std::size_t reply_bytes) const {
        return reply_budget_t(reply_bytes, room(item), unkept());
    }
    // The budget of a reply of reply_bytes whose records join what item keeps.
    reply_budget_t for_reply_beside(kept_t item, std::size_t reply_bytes) const {
        const std::size_t left = room(item), own = kept(item);
        return reply_budget_t(reply_bytes, own < left ? left - own : 0, unkept());
    }
    // Whether item may keep bytes (in place of what it keeps); logs a refusal with op's name.
    bool fits(kept_t item, std::size_t bytes, const char* op) const;
    // What item keeps from now on: at most room(item).
    void keep(kept_t item, std::size_t bytes) { kept_[index(item)] = bytes; }
    // What item keeps grows, or shrinks, by bytes (a refresh that starts, or ends).
    void keep_more(kept_t item, std::size_t bytes) { kept_[index(item)] += bytes; }
    void keep_less(kept_t item, std::size_t bytes) {
        std::size_t& kept = kept_[index(item)];
        kept = bytes < kept ? kept - bytes : 0;
    }

    // The nodes the group list (list groups) or the device list (list devices) has in the tree
    // now. The tree gives no node's place back to the heap (its arena and its indexes keep them
    // for the lists that follow): the places of the most nodes its lists ever had stay charged,
    // those of nodes let go of as tree_places.
    void keep_tree_nodes(kept_t list, std::size_t nodes);
    std::size_t tree_nodes(kept_t list) const {
        return tree_nodes_[list == kept_t::groups ? 0 : 1];
    }

private:
    static std::size_t index(kept_t item) { return static_cast<std::size_t>(item); }

    std::size_t limit_;
    std::array<std::size_t, static_cast<std::size_t>(kept_t::count)> kept_{};
    std::array<std::size_t, 2> tree_nodes_{};  // of the group list, of the device list
    std::size_t most_tree_nodes_ = 0;
};

}  // namespace cloud_reply
