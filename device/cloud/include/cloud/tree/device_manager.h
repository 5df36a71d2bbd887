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
//
// How the tree is laid out and filled.
//
// The cloud client keeps one tree per client object (`cloud::device_manager_r`): a root group,
// groups, devices and the channel nodes of multi-channel devices. The children lists own the nodes
// (one reference per listed child); the manager's id and serial maps only point at nodes, and a
// node that leaves the tree, by a manager deletion or by its last reference, leaves every index at
// once. Each node counts its shown children and the shown devices below it. No operation walks a
// node's ancestors, so a chain of a hundred thousand groups costs what a flat list of them does: a
// change (linking, unlinking, showing, hiding, a new order) marks the node dirty, and every
// ancestor up to the first one marked already, each joining its parent's list of dirty children; a
// read of a count settles the dirty part of the tree in one pass, children before parents, each
// node reporting the change of its share to its parent. The cycle check of an append walks up from
// the new parent and down through the child's subtree in turns (a leaf costs nothing); showing a
// node shows its hidden ancestors in a loop; a released node takes the subtrees no one else holds
// with it one node after the other, and the sort, filter and deletion walks go breadth first over
// an explicit list, so no call recurses once per level. Each node keeps a lazily rebuilt index of
// its shown children with running device counts, so the n-th shown device is a binary search per
// level; once the walks since the last change have cost as much as listing every shown device, the
// manager lists them all and answers by position until the next change, so enumerating the shown
// devices is linear however deep they lie. Each child knows its place in its parent's list, so
// unlinking it costs the same however long the list is: it leaves a hole that the next read of the
// list closes (or that goes with the others once holes outnumber children), and the order of the
// rest never changes. Name keys (pinyin initials from a table generated from the Unihan readings)
// are cached per node and rebuilt on rename. No tree call locks by itself: the list updates and
// any caller walking the tree hold the manager's recursive lock.
//
// A 100 000-device company's tree (with its channel nodes, a quarter of a million nodes) is far
// larger than the cache, and a list update reaches its nodes in no useful order, so the tree is
// laid out and walked for memory. A node keeps what placing, moving and counting read in its first
// cache line and its children's list in the next; what few nodes need (the shown-children index,
// the name key, further serials) sits in a side record made on first use. The batched walks (a
// group's devices placed together, the list end's deletions, `clear_invalid_device`, subtree
// deletion) read ahead a few ids or nodes: the index slot, then the node, then its old parent's
// list or its record and serial slot, so each arrives before it is used. Id lists that grow across
// a reply grow by doubling.
//
// The tree is filled only by the client's replies, on its transport's strand: `get_group_list`
// puts GetTime, GetGroupList and GetDeviceList on the wire in that order (the transport keeps the
// order, so the server time is kept before the device entries are tested for being online) and
// delivers one result, the device list's. A refresh is applied whole or not at all: the group
// list's reply is read and charged into a waiting list (`cloud::group_list_t`: its groups, names
// and placed devices), the tree untouched, and bound into the completion of the device list it
// asks for; only when that reply has been read and its records fit does the client take the tree's
// lock once and apply both (`apply_group_list`, then the device entries and the removals). A
// device list that fails, comes without its levels or is refused drops the waiting list, and the
// tree, the placed and listed ids and the charges stay as they were. An empty device list empties
// the tree. The relay configuration (`get_transfer_service_info_ex`, then GetDeviceTransferConfig
// for every device) is one call in the same way: the services read wait beside the kept ones and
// are kept, and given to the devices, with the configurations or not at all. It keeps one
// configuration per device and gives each device in the tree the NAT and relay servers of its
// transfer service; the configurations are found by device id and the services by their id, so a
// large account's relay configuration is linear. A reply may be as large as the client setting
// `reply_limit` (128 MiB by default, room for the device list of a 200 000-device account); a
// reply that announces its length is read into one buffer sized once. Every reply that changes the
// tree holds the tree's lock; `get_tree` hands the tree out with a reference of its own, so a
// caller may keep it beyond the client.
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
