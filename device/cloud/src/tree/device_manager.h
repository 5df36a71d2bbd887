#pragma once
// device_manager_t: the class behind "uid.impl.device.device_manager". It owns the tree through
// the root's children lists; its maps only point at nodes. Every node the manager's deletions
// take out of the tree leaves every index at once, so no lookup ever gives out a released node.
#include <cstdint>
#include <string>
#include <vector>

#include "cloud/tree/records.h"
#include "flat_index.h"
#include "runtime/mutex.h"
#include "runtime/object.h"

namespace cloud {

class device_t;
class node_arena_t;

class device_manager_t : public bio_base_t<device_manager_t> {
public:
    device_manager_t();
    ~device_manager_t();

    device_t* get_node(int32_t id, int32_t type);
    void update_sn(device_t* node, const char* sn);
    device_t* find_group_by_id(int32_t id) const;
    device_t* find_device_by_id(int32_t id) const;
    device_t* find_device_by_sn(const char* sn) const;
    device_t* get_root() const { return root_; }
    void delete_node(int32_t id);
    // delete_node for each of count ids in the order given, reading ahead: a list end deletes
    // thousands of devices, each in a node of its own somewhere in memory.
    void delete_nodes(const int32_t* ids, std::size_t count);
    void clear_invalid_device(const int32_t* ids, int32_t count);
    void clear_invalid_group(const int32_t* ids, int32_t count);
    bool sort(device_t* node, int32_t mode);
    bool filter(device_t* node, const char* text);
    int32_t get_all_device_count() const;
    device_t* get_all_device_at(uint32_t index) const;
    void lock() const { mutex_.lock(); }
    void unlock() const { mutex_.unlock(); }

    // Called by a node being destroyed while still indexed: drops its entries under the lock.
    void forget(device_t* node);
    // Room in the indexes for a list of that many groups or devices, so that a large list fills
    // them without regrowing them step by step.
    void reserve_groups(std::size_t count) { groups_.reserve(count); }
    void reserve_devices(std::size_t count) {
        devices_.reserve(count);
        serials_.reserve(count);
    }

    // Starts reading where find_device_by_id(id) looks (a hint for a list walked in order).
    void prefetch_device(int32_t id) const { devices_.prefetch(id); }

    // For tests and diagnostics: the number of entries of each index.
    std::size_t indexed_devices() const { return devices_.size(); }
    std::size_t indexed_groups() const { return groups_.size(); }
    std::size_t indexed_serials() const { return serials_.size(); }
    template <class F>
    void visit_indexed(F&& f) const {
        devices_.for_each([&f](int32_t, device_t* n) { f(n); });
        groups_.for_each([&f](int32_t, device_t* n) { f(n); });
        serials_.for_each([&f](const std::string&, device_t* n) { f(n); });
    }

private:
    device_t* new_indexed_node(int32_t id, int32_t type);
    // Takes node out of every index (its own id entry and its serials).
    void unindex(device_t* node);
    // Unlinks and releases a device or channel, or a group or channel device with its whole
    // subtree from the bottom up (keep excepted); every released node leaves the indexes.
    void delete_subtree(device_t* node, const device_t* keep);
    // Starts reading what deleting the ids at ahead positions will read: the index slot of the
    // id eight ahead, the node of the id four ahead, the record, children and serial slot of the
    // id two ahead.
    // Each has arrived by the time its id is deleted.
    void read_ahead_for_deletion(const int32_t* ids, std::size_t count, std::size_t at) const;
    // Starts reading what a node's release reads besides the node: its record, its children's
    // list and its serial's index slot.
    void prefetch_release_parts(const device_t* node) const;

    // Hashed: the walks that go in id order sort the ids they pick.
    using id_map = flat_index_t<int32_t>;

    // The storage of the nodes this manager makes (released when the last of them has gone).
    node_arena_t* arena_ = nullptr;
    device_t* root_ = nullptr;
    id_map devices_;
    id_map groups_;  // the root under 0
    flat_index_t<std::string> serials_;
    mutex_r mutex_;
    // The deletion walk's area, kept between walks.
    std::vector<device_t*> walk_;

    // The shown devices by position, for get_all_device_at. A position is found by walking down
    // the levels from the root; once the walks since the tree last changed have cost as much as
    // listing every position at once, the list is made and answers until the next change (the
    // root's settle count tells). So enumerating every shown device is linear however deep they
    // lie, and a lookup between two changes never costs more than twice the cheaper way.
    mutable std::vector<device_t*> shown_order_;
    mutable bool shown_order_made_ = false;
    mutable uint32_t shown_order_settles_ = 0;  // the root's settles() it stands for
    mutable int64_t walked_levels_ = 0;         // by the walks since then
};

inline device_manager_t* as_manager(void* p) {
    return static_cast<device_manager_t*>(p);
}

}  // namespace cloud
