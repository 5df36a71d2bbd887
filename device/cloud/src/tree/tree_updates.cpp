#include "cloud/tree/tree_updates.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "channel_list.h"
#include "device_manager.h"
#include "device_node.h"
#include "id_set.h"
#include "runtime/memory.h"
#include "runtime/timer.h"
#include "runtime/timing.h"

namespace cloud {

namespace {

// No account comes near this many groups or devices: a larger count reserves nothing.
constexpr int32_t k_largest_expected_list = 1 << 22;

bool plausible_list_count(int32_t count) {
    return count > 0 && count <= k_largest_expected_list;
}

// Room for count more ids. The group list places its devices a group at a time, a few each: room
// made for exactly the next few would copy the whole list again for every group.
void reserve_more(std::vector<int32_t>& ids, std::size_t count) {
    const std::size_t need = ids.size() + count;
    if (need > ids.capacity()) ids.reserve(std::max(need, 2 * ids.capacity()));
}

}  // namespace

group_list_t::~group_list_t() {
    for (group_t& g : groups_) {
        mem_free(g.name);
        mem_free(g.comment);
    }
}

std::size_t group_list_t::bytes_at_most(std::size_t groups, std::size_t placed,
                                        std::size_t text_bytes) {
    // Each table in a block of its own, mapped from the system when large; two texts a group,
    // each in a block of its own, their bytes (and ends) no more than the reply's.
    constexpr std::size_t k_table_block = 4096 + 32, k_text_block = 32;
    return groups * (sizeof(int32_t) + sizeof(group_t) + 2 * k_text_block) +
           placed * sizeof(int32_t) + text_bytes + 3 * k_table_block;
}

void group_list_t::reserve(std::size_t groups, std::size_t placed) {
    ids_.reserve(groups);
    groups_.reserve(groups);
    placed_.reserve(placed);
}

void group_list_t::add_group(int32_t id, int32_t parentID, char* name, char* comment) {
    ids_.push_back(id);
    groups_.push_back({parentID, name, comment, static_cast<uint32_t>(placed_.size()), 0});
}

void group_list_t::add_placed(int32_t deviceID) {
    placed_.push_back(deviceID);
    ++groups_.back().placed_count;
}

device_tree_updates_t::device_tree_updates_t(device_manager_r tree) : tree_(tree) {}

void device_tree_updates_t::apply_group_list(const group_list_t& list) {
    begin_group_list();
    expect_groups(static_cast<int32_t>(list.groups()));
    for (std::size_t i = 0; i < list.groups(); ++i) {
        const group_list_t::group_t& g = list.groups_[i];
        update_group_node(g.parent, list.ids_[i], g.name, g.comment);
        if (g.placed_count)
            place_devices(list.ids_[i], list.placed_.data() + g.first_placed, g.placed_count);
    }
    if (!list.ids_.empty())
        tree_.clear_invalid_group(const_cast<int32_t*>(list.ids_.data()),
                                  static_cast<int32_t>(list.ids_.size()));
}

device_tree_updates_t::~device_tree_updates_t() = default;
device_tree_updates_t::device_tree_updates_t(device_tree_updates_t&&) noexcept = default;
device_tree_updates_t& device_tree_updates_t::operator=(device_tree_updates_t&&) noexcept = default;

void device_tree_updates_t::expect_groups(int32_t count) {
    if (!plausible_list_count(count) || !tree_) return;
    as_manager(tree_.get())->reserve_groups(std::size_t(count));
}

void device_tree_updates_t::expect_devices(int32_t count) {
    if (!plausible_list_count(count) || !tree_) return;
    as_manager(tree_.get())->reserve_devices(std::size_t(count));
    listed_.reserve(std::size_t(count));
}

void device_tree_updates_t::update_group_node(int32_t parentID, int32_t id, const char* name,
                                              const char* comment) {
    if (id <= 0) return;
    device_r node = tree_.find_group_by_id(id);
    if (!node) {
        device_r parent = tree_.find_group_by_id(parentID);
        if (!parent) return;  // a parent listed after its child, or not at all
        node = tree_.get_node(id, NODE_TYPE_GROUP);
        if (!node) return;
        parent.append_child(node);
    }
    _WebGroupInfo info{const_cast<char*>(name), const_cast<char*>(comment)};
    node.set_record(id, NODE_TYPE_GROUP, &info);
}

void device_tree_updates_t::place_device(int32_t groupID, int32_t deviceID) {
    if (deviceID <= 0) return;
    device_r group = tree_.find_group_by_id(groupID);
    if (!group) group = tree_.get_root();
    if (!group) return;
    place_in(group, deviceID);
}

void device_tree_updates_t::place_devices(int32_t groupID, const int32_t* ids, std::size_t count) {
    if (!ids || count == 0) return;
    device_r group = tree_.find_group_by_id(groupID);
    if (!group) group = tree_.get_root();
    if (!group) return;
    const device_manager_t* manager = as_manager(tree_.get());
    // A group filled for the first time gets its room at once. A group that holds most of these
    // devices already grows by doubling as it needs: room for all of them again would copy its
    // list on every refresh.
    device_t* group_node = as_node(group.get());
    if (group_node->listed_children() == 0) group_node->reserve_children(count);
    reserve_more(placed_, count);
    // The index slot of the id eight ahead, the node of the id four ahead, its parent's list of
    // the id three ahead and its place in that list of the id two ahead: each has arrived by the
    // time its device is placed.
    constexpr std::size_t slot_ahead = 8, node_ahead = 4, parent_ahead = 3, place_ahead = 2;
    auto device_at = [&](std::size_t at) {
        return at < count && ids[at] > 0 ? manager->find_device_by_id(ids[at]) : nullptr;
    };
    for (std::size_t i = 0; i < count && i < slot_ahead; ++i) manager->prefetch_device(ids[i]);
    for (std::size_t i = 0; i < count; ++i) {
        if (i + slot_ahead < count) manager->prefetch_device(ids[i + slot_ahead]);
        if (const device_t* n = device_at(i + node_ahead)) n->prefetch();
        if (const device_t* n = device_at(i + parent_ahead); n && n->get_parent())
            n->get_parent()->prefetch_children_list();
        if (const device_t* n = device_at(i + place_ahead)) n->prefetch_place_in_parent();
        if (ids[i] > 0) place_in(group, ids[i]);
    }
}

void device_tree_updates_t::place_in(device_r group, int32_t deviceID) {
    device_r device = tree_.find_device_by_id(deviceID);
    if (device) {
        device_r parent = device.get_parent();
        if (parent && !(parent == group)) {
            parent.delete_child_from_list(device);
            group.append_child(device);
        }
    } else {
        device = tree_.get_node(deviceID, NODE_TYPE_DEVICE);
        if (!device) return;
        group.append_child(device);
    }
    placed_.push_back(deviceID);
}

std::optional<int64_t> device_tree_updates_t::server_now(const char* server_time) {
    if (!server_time) return std::nullopt;
    return times_r::string2time(server_time);
}

const std::vector<int32_t>& device_tree_updates_t::ascending(std::vector<int32_t>& ids) {
    if (!std::is_sorted(ids.begin(), ids.end()) ||
        std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    return ids;
}

int64_t device_tree_updates_t::update_seconds(const char* text) {
    // The fields as string2time splits them: at any of "- :T./", up to six, each read by atoi.
    auto separator = [](char c) {
        return c == '-' || c == ' ' || c == ':' || c == 'T' || c == '.' || c == '/';
    };
    if (!text) text = "";
    int fields[6] = {};
    int read = 0;
    for (const char* p = text; *p && read < 6;) {
        while (*p && separator(*p)) ++p;
        if (!*p) break;
        // A field of plain digits (the usual case) is read here; any other goes to atoi.
        const char* q = p;
        int value = 0;
        while (q - p < 9 && *q >= '0' && *q <= '9') value = value * 10 + (*q++ - '0');
        if (q != p && (!*q || separator(*q))) {
            fields[read++] = value;
            p = q;
            continue;
        }
        fields[read++] = std::atoi(p);
        while (*p && !separator(*p)) ++p;
    }
    if (read < 3) return times_r::string2time(text);
    const auto day = std::make_tuple(fields[0], fields[1], fields[2]);
    // Devices of a list mostly report the same few days: the last one is kept at hand.
    if (!last_day_ || last_day_->first != day) {
        auto it = day_starts_.find(day);
        if (it == day_starts_.end()) {
            const std::string date = std::to_string(fields[0]) + "-" + std::to_string(fields[1]) +
                                     "-" + std::to_string(fields[2]);
            const int64_t start = times_r::string2time(date.c_str());
            if (start == -1) return times_r::string2time(text);
            it = day_starts_.emplace(day, start).first;
        }
        last_day_.emplace(*it);
    }
    return last_day_->second + int64_t(fields[3]) * 3600 + int64_t(fields[4]) * 60 + fields[5];
}

bool device_tree_updates_t::is_online(int64_t now, const char* last_update) {
    const uint64_t n = static_cast<uint64_t>(now);
    const uint64_t last = static_cast<uint64_t>(update_seconds(last_update));
    const uint64_t window = static_cast<uint64_t>(kx::timing().device_online_window_ms / 1000);
    return n - last < window || n < last;
}

int32_t device_tree_updates_t::device_type_of(const char* channel) {
    const char* comma = channel ? std::strchr(channel, ',') : nullptr;
    return comma && comma != channel ? NODE_TYPE_CHANNEL_DEVICE : NODE_TYPE_DEVICE;
}

bool device_tree_updates_t::apply_device_entry(int32_t id, const _WebDeviceInfo& record,
                                               std::optional<int64_t> now) {
    if (id <= 0) return false;
    listed_.push_back(id);
    device_r node = tree_.find_device_by_id(id);
    if (!node) {
        // New to the tree: at the top level until the next group list places it.
        node = tree_.get_node(id, NODE_TYPE_DEVICE);
        if (!node) return false;
        tree_.get_root().append_child(node);
    }
    // The record and the channel list are asked for at once, while the node is read.
    as_node(node.get())->prefetch_parts();
    bool online = true;
    if (now && record.LastUpdate) {
        online = is_online(*now, record.LastUpdate);
        node.set_online(online);
    }
    const int32_t type = device_type_of(record.Channel);
    node.set_record(id, type, const_cast<_WebDeviceInfo*>(&record));
    if (record.SN && *record.SN) tree_.update_sn(node, record.SN);  // no empty serial indexed
    // Channel nodes follow the list; a device that is down to one channel has none.
    if (type == NODE_TYPE_CHANNEL_DEVICE) {
        std::vector<channel_item_t>& items = channel_items_;
        parse_channel_list(record.Channel, items);
        // The channels that stay keep their nodes; a device holding other children is rebuilt.
        if (!as_node(node.get())->renew_channels(id, items, online, channel_scratch_)) {
            node.clear_children_list();
            apply_channels(node, id, items, online);
        }
    } else {
        node.clear_children_list();
    }
    return true;
}

std::size_t device_tree_updates_t::channel_nodes_at_most(const char* channel) {
    if (device_type_of(channel) != NODE_TYPE_CHANNEL_DEVICE) return 0;
    std::size_t items = 0;
    for (const char* p = channel; *p;) {
        const char* end = std::strchr(p, ',');
        if (!end) end = p + std::strlen(p);
        if (end != p) ++items;
        p = *end ? end + 1 : end;
    }
    return std::min(items, k_channel_numbers);
}

void device_tree_updates_t::apply_channels(device_r device, int32_t id,
                                           const std::vector<channel_item_t>& items, bool online) {
    for (const channel_item_t& item : items) {
        if (item.number < 0) continue;  // not a channel number
        device_r node = device.get_channel(static_cast<uint32_t>(item.number));
        if (!node) continue;
        node.set_online(online);
        _WebChannelInfo info{item.number, const_cast<char*>(item.name.c_str())};
        node.set_record(id, NODE_TYPE_CHANNEL, &info);
    }
}

void device_tree_updates_t::drop_missing_devices() {
    if (placed_.empty() || listed_.empty() || !tree_) return;
    // The placed ids come in group order: the listed ones go first, and only the few left are
    // put in ascending order.
    const id_set_t listed(listed_.data(), listed_.size());
    std::erase_if(placed_, [&listed](int32_t id) { return listed.contains(id); });
    ascending(placed_);
    as_manager(tree_.get())->delete_nodes(placed_.data(), placed_.size());
}

void device_tree_updates_t::add_group(int32_t id, int32_t parentID, const char* name,
                                      const char* comment) {
    if (id <= 0) return;
    device_r parent = tree_.find_group_by_id(parentID);
    if (!parent) return;  // the next group list brings it
    device_r node = tree_.get_node(id, NODE_TYPE_GROUP);
    if (!node) return;
    _WebGroupInfo info{const_cast<char*>(name), const_cast<char*>(comment)};
    node.set_record(id, NODE_TYPE_GROUP, &info);
    if (!(node.get_parent() == parent)) parent.append_child(node);
}

void device_tree_updates_t::set_device_details(device_r device, const _WebDeviceInfo& record) {
    device.set_record(0, NODE_TYPE_DEVICE, const_cast<_WebDeviceInfo*>(&record));
}

}  // namespace cloud
