#include "device_manager.h"

#include <algorithm>
#include <new>
#include <vector>

#include "cloud/tree/device.h"
#include "device_node.h"
#include "id_set.h"
#include "node_arena.h"
#include "tree_order.h"

namespace cloud {

device_manager_t::device_manager_t() : arena_(new node_arena_t(sizeof(device_t))) {
    root_ = get_node(0, NODE_TYPE_GROUP);
    if (!root_) {
        arena_->owner_gone();
        throw std::bad_alloc();
    }
    mutex_ = mutex_r(bio_new);
    if (!mutex_.valid()) {
        unindex(root_);
        root_->release();
        arena_->owner_gone();
        throw std::bad_alloc();
    }
}

device_manager_t::~device_manager_t() {
    mutex_.lock();
    // Nodes that outlive the tree (held elsewhere, or never linked) no longer report back here.
    visit_indexed([](device_t* n) { n->index_owner_ = nullptr; });
    if (root_) delete_subtree(root_, nullptr);
    root_ = nullptr;
    devices_.clear();
    groups_.clear();
    serials_.clear();
    mutex_.unlock();
    mutex_.reset();
    arena_->owner_gone();  // nodes held elsewhere keep their places until they go
}

device_t* device_manager_t::new_indexed_node(int32_t id, int32_t type) {
    device_t* n = device_t::make(arena_);
    if (!n) return nullptr;
    try {
        _NODE_RECORD rec{id, type, nullptr, nullptr};
        n->set_device_config(DEVICE_COMMAND_RECORD, &rec);
        if (type == NODE_TYPE_GROUP) {
            groups_.assign(id, n);
            n->indexed_as_ = device_t::indexed_as::group;
        } else {
            devices_.assign(id, n);
            n->indexed_as_ = device_t::indexed_as::device;
        }
    } catch (...) {
        n->release();
        throw;
    }
    n->indexed_id_ = id;
    n->index_owner_ = this;
    return n;
}

device_t* device_manager_t::get_node(int32_t id, int32_t type) {
    if (type == NODE_TYPE_NONE || id < 0) return nullptr;
    if (type == NODE_TYPE_GROUP) {
        if (device_t* n = find_group_by_id(id)) return n;
        return new_indexed_node(id, type);
    }
    if (device_t* n = find_device_by_id(id)) return n;
    return new_indexed_node(id, type);
}

void device_manager_t::update_sn(device_t* node, const char* sn) {
    if (!node || !sn || !*sn) return;  // the index takes no empty serial
    // Found without making a key: every refresh names every serial again, and mostly the one
    // the node is indexed under already.
    if (node->indexed_serial_ == sn) return;
    if (!serials_.insert(sn, node)) return;  // a serial already indexed keeps its node
    if (node->indexed_serial_.empty()) {
        node->indexed_serial_ = sn;
    } else {
        node->side().more_serials.emplace_back(sn);
    }
    node->index_owner_ = this;
}

device_t* device_manager_t::find_group_by_id(int32_t id) const {
    if (id == 0) return root_;
    return groups_.find(id);
}

device_t* device_manager_t::find_device_by_id(int32_t id) const {
    if (id == 0) return root_;
    return devices_.find(id);
}

device_t* device_manager_t::find_device_by_sn(const char* sn) const {
    if (!sn) return nullptr;
    return serials_.find(sn);
}

void device_manager_t::unindex(device_t* node) {
    if (node->indexed_as_ == device_t::indexed_as::device)
        devices_.erase_if_names(node->indexed_id_, node);
    if (node->indexed_as_ == device_t::indexed_as::group && node != root_) {
        groups_.erase_if_names(node->indexed_id_, node);
    }
    node->indexed_as_ = device_t::indexed_as::none;
    if (!node->indexed_serial_.empty()) serials_.erase_if_names(node->indexed_serial_, node);
    if (node->side_) {
        for (const std::string& sn : node->side_->more_serials) serials_.erase_if_names(sn, node);
        node->side_->more_serials.clear();
    }
    node->indexed_serial_.clear();
    node->index_owner_ = nullptr;
}

void device_manager_t::forget(device_t* node) {
    lock();
    unindex(node);
    unlock();
}

void device_manager_t::delete_subtree(device_t* node, const device_t* keep) {
    switch (node->type()) {
        case NODE_TYPE_DEVICE:
        case NODE_TYPE_CHANNEL:
            unindex(node);
            if (node->linked_ && node->parent_) node->parent_->remove_child(node);
            return;
        case NODE_TYPE_CHANNEL_DEVICE:
        case NODE_TYPE_GROUP:
            break;
        default:
            return;
    }
    // The walk area keeps its room between deletions (a list refresh deletes many subtrees).
    std::vector<device_t*>& all = walk_;
    all.clear();
    all.push_back(node);
    // Each node is read a few places before the walk reaches it (a subtree's nodes lie anywhere
    // in memory): first while collecting, then the parts its release reads besides itself.
    constexpr std::size_t node_ahead = 4, parts_ahead = 2;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i + node_ahead < all.size()) all[i + node_ahead]->prefetch_whole();
        for (device_t* c : all[i]->children()) all.push_back(c);
    }
    // Bottom up: every node's children are gone before the node itself.
    for (std::size_t left = all.size(); left-- > 0;) {
        if (left >= node_ahead) all[left - node_ahead]->prefetch_whole();
        if (left >= parts_ahead) prefetch_release_parts(all[left - parts_ahead]);
        device_t* e = all[left];
        if (e == keep) continue;
        unindex(e);
        if (e->linked_ && e->parent_) e->parent_->delete_child_from_list(e);
        e->parent_ = nullptr;
        e->release();
    }
    all.clear();  // no pointers to released nodes kept
}

void device_manager_t::delete_node(int32_t id) {
    if (id == 0) return;  // the root lives as long as the manager
    auto take = [this](id_map& map, int32_t key) {
        device_t* n = map.find(key);
        if (!n) return false;
        unindex(n);
        delete_subtree(n, nullptr);
        return true;
    };
    if (!take(devices_, id)) take(groups_, id);
}

void device_manager_t::read_ahead_for_deletion(const int32_t* ids, std::size_t count,
                                               std::size_t at) const {
    constexpr std::size_t slot_ahead = 8, node_ahead = 4, parts_ahead = 2;
    if (at + slot_ahead < count) devices_.prefetch(ids[at + slot_ahead]);
    if (at + node_ahead < count) {
        if (const device_t* n = devices_.find(ids[at + node_ahead])) n->prefetch_whole();
    }
    if (at + parts_ahead < count) {
        if (const device_t* n = devices_.find(ids[at + parts_ahead])) prefetch_release_parts(n);
    }
}

void device_manager_t::prefetch_release_parts(const device_t* node) const {
    node->prefetch_parts();
    if (!node->indexed_serial_.empty()) serials_.prefetch(node->indexed_serial_);
}

void device_manager_t::delete_nodes(const int32_t* ids, std::size_t count) {
    if (!ids) return;
    for (std::size_t i = 0; i < count && i < 8; ++i) devices_.prefetch(ids[i]);
    for (std::size_t i = 0; i < count; ++i) {
        read_ahead_for_deletion(ids, count, i);
        delete_node(ids[i]);
    }
}

void device_manager_t::clear_invalid_device(const int32_t* ids, int32_t count) {
    if (ids && count != 0) {
        // A negative count keeps no device.
        const id_set_t keep(ids, count > 0 ? std::size_t(count) : 0);
        std::vector<int32_t> gone;
        devices_.for_each([&](int32_t id, device_t*) {
            if (!keep.contains(id)) gone.push_back(id);
        });
        std::sort(gone.begin(), gone.end());  // ascending id order
        // Looked up again each time: a deletion may already have taken a later entry with it.
        for (std::size_t i = 0; i < gone.size() && i < 8; ++i) devices_.prefetch(gone[i]);
        for (std::size_t i = 0; i < gone.size(); ++i) {
            read_ahead_for_deletion(gone.data(), gone.size(), i);
            device_t* n = devices_.find(gone[i]);
            if (!n) continue;
            unindex(n);
            delete_subtree(n, nullptr);
        }
        return;
    }
    delete_subtree(root_, root_);
    devices_.clear();
    serials_.clear();
    // The groups went with the tree: only the root stays indexed.
    groups_.retain([this](int32_t, const device_t* n) { return n == root_; });
}

void device_manager_t::clear_invalid_group(const int32_t* ids, int32_t count) {
    if (!ids || count <= 0) return;
    const id_set_t keep(ids, std::size_t(count));
    std::vector<int32_t> gone;
    groups_.for_each([&](int32_t id, device_t*) {
        if (id != 0 && !keep.contains(id)) gone.push_back(id);
    });
    std::sort(gone.begin(), gone.end());
    for (int32_t id : gone) {
        device_t* n = groups_.find(id);
        if (!n) continue;  // went with an enclosing group
        unindex(n);
        delete_subtree(n, nullptr);
    }
}

bool device_manager_t::sort(device_t* node, int32_t /*mode*/) {
    if (node) return sort_children(node);
    return sort_subtree(root_);
}

bool device_manager_t::filter(device_t* node, const char* text) {
    if (node) return filter_children(node, text);
    return filter_subtree(root_, text);
}

int32_t device_manager_t::get_all_device_count() const {
    return root_->valid_devices();
}

device_t* device_manager_t::get_all_device_at(uint32_t index) const {
    if (index >= 0x80000000u) return nullptr;
    root_->settle();
    if (shown_order_settles_ != root_->settles()) {  // the tree changed
        shown_order_settles_ = root_->settles();
        shown_order_made_ = false;
        shown_order_.clear();
        walked_levels_ = 0;
    }
    if (shown_order_made_) return index < shown_order_.size() ? shown_order_[index] : nullptr;
    device_t* found = root_->shown_device_at(int64_t(index) + 1, &walked_levels_);
    if (walked_levels_ > int64_t(root_->valid_devices()) + 64) {
        list_shown_devices(root_, shown_order_);
        shown_order_made_ = true;
    }
    return found;
}

}  // namespace cloud
