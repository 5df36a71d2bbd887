#pragma once
// The device tree ("uid.impl.device.device_manager"): a root group and its subtree of groups,
// devices and channels, indexed by group id, device id and serial number, with sorting, filtering
// and the enumeration of the shown devices.
//
// No slot locks by itself: every sequence of tree work runs under the manager's recursive lock.
// The indexes and the nodes they return hold no reference: a node stays valid while it is in the
// tree and the lock is held.
//
//   cloud::device_manager_r tree(bio_new);
//   {
//       cloud::device_tree_lock_t hold(tree);
//       tree.filter(cloud::device_r(), "cam");
//       for (uint32_t i = 0; i < uint32_t(tree.get_all_device_count()); ++i)
//       use(tree.get_all_device_at(i));
//   }
//   tree.reset();
#include <cstdint>

#include "cloud/tree/device.h"
#include "runtime/handle.h"

namespace cloud {

inline constexpr const char device_manager_uid[] = "uid.impl.device.device_manager";

struct device_manager_intf_t : bio_interface_t {
    // The node of that id and type, made (and indexed, not linked) when absent; null for type 0
    // or a negative id. Id 0 is the root.
    void* (*get_node)(void* self, int32_t id, int32_t type);
    void (*update_sn)(void* self, void* node, const char* sn);  // first node of a serial wins
    void* (*find_group_by_id)(void* self, int32_t id);
    void* (*find_device_by_id)(void* self, int32_t id);
    void* (*find_device_by_sn)(void* self, const char* sn);  // byte-exact
    void* (*get_root)(void* self);
    void (*delete_node)(void* self, int32_t id);
    // Keeps the devices (groups) whose ids are listed and deletes the others.
    void (*clear_invalid_device)(void* self, int32_t* ids, int32_t count);
    void (*clear_invalid_group)(void* self, int32_t* ids, int32_t count);
    bool (*sort)(void* self, void* node, int32_t mode);        // null node: the whole tree
    bool (*filter)(void* self, void* node, const char* text);  // null node: the whole tree
    int32_t (*get_all_device_count)(void* self);               // shown devices
    void* (*get_all_device_at)(void* self, uint32_t index);    // depth first, list order
    void (*lock)(void* self);
    void (*unlock)(void* self);
};

class device_manager_r : public bio_handle_tt<device_manager_intf_t,
                                              "uid.impl.device.device_manager", bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;

    device_r get_node(int32_t id, int32_t type) const {
        return node(call_slot(&device_manager_intf_t::get_node, null_node(), id, type));
    }
    void update_sn(device_r node, const char* sn) const {
        call_slot_void(&device_manager_intf_t::update_sn, node.get(), sn);
    }
    device_r find_group_by_id(int32_t id) const {
        return node(call_slot(&device_manager_intf_t::find_group_by_id, null_node(), id));
    }
    device_r find_device_by_id(int32_t id) const {
        return node(call_slot(&device_manager_intf_t::find_device_by_id, null_node(), id));
    }
    device_r find_device_by_sn(const char* sn) const {
        return node(call_slot(&device_manager_intf_t::find_device_by_sn, null_node(), sn));
    }
    device_r get_root() const {
        return node(call_slot(&device_manager_intf_t::get_root, null_node()));
    }
    void delete_node(int32_t id) const { call_slot_void(&device_manager_intf_t::delete_node, id); }
    void clear_invalid_device(int32_t* ids, int32_t count) const {
        call_slot_void(&device_manager_intf_t::clear_invalid_device, ids, count);
    }
    void clear_invalid_group(int32_t* ids, int32_t count) const {
        call_slot_void(&device_manager_intf_t::clear_invalid_group, ids, count);
    }
    bool sort(device_r node, int32_t mode = SORT_MODE_NAME) const {
        return call_slot(&device_manager_intf_t::sort, false, node.get(), mode);
    }
    bool filter(device_r node, const char* text) const {
        return call_slot(&device_manager_intf_t::filter, false, node.get(), text);
    }
    int32_t get_all_device_count() const {
        return call_slot(&device_manager_intf_t::get_all_device_count, int32_t{0});
    }
    device_r get_all_device_at(uint32_t index) const {
        return node(call_slot(&device_manager_intf_t::get_all_device_at, null_node(), index));
    }
    void lock() const { call_slot_void(&device_manager_intf_t::lock); }
    void unlock() const { call_slot_void(&device_manager_intf_t::unlock); }

private:
    static void* null_node() { return nullptr; }
    static device_r node(void* p) { return device_r(p); }
};

// Holds the tree's lock for a scope.
class device_tree_lock_t {
public:
    explicit device_tree_lock_t(device_manager_r tree) : tree_(tree) { tree_.lock(); }
    ~device_tree_lock_t() { tree_.unlock(); }
    device_tree_lock_t(const device_tree_lock_t&) = delete;
    device_tree_lock_t& operator=(const device_tree_lock_t&) = delete;

private:
    device_manager_r tree_;
};

}  // namespace cloud

// Fills and registers the manager class (at program load, and again at start-up).
void bio_register_device_manager();
