#pragma once
// One node of the device tree ("uid.impl.device.device"): a group, a device, a device with a
// channel list, or one channel. Nodes are made by the tree manager (device_manager.h) and by a
// device's get_channel; a node has no lock of its own: whoever reads or changes the tree holds
// the manager's lock.
//
// Ownership: a node's children list owns one reference of each child. append_child takes over
// the reference the caller holds (it does not retain); remove_child and clear_children_list give
// it back; delete_child_from_list hands it to the caller, who relinks the child elsewhere.
//
//   device_r node = manager.get_node(12, cloud::NODE_TYPE_DEVICE);   // no reference taken
//   cloud::_NODE_RECORD* rec = node.record();                        // the node's own record
#include <cstdint>

#include "cloud/tree/records.h"
#include "runtime/handle.h"

namespace cloud {

inline constexpr const char device_uid[] = "uid.impl.device.device";

struct device_intf_t : bio_interface_t {
    // command 1: *out = the node's own record (extra emptied), *length = 24; command 2: the same
    // with extra pointing at the node's server record; otherwise *out = null, *length = 0.
    void (*get_device_config)(void* self, int32_t command, void** out, int32_t* length);
    // command 1: data is a _NODE_RECORD whose record the node copies; command 2: data is a
    // _NODE_RECORD whose extra points at the server record to copy. length is not read.
    void (*set_device_config)(void* self, int32_t command, void* data, int32_t length);
    void* (*get_parent)(void* self);
    void (*clear_children_list)(void* self);
    int32_t (*get_children_count)(void* self);          // the shown children
    void* (*get_child_at)(void* self, uint32_t index);  // the index-th shown child, or null
    void (*append_child)(void* self, void* child);
    void (*remove_child)(void* self, void* child);
    bool (*delete_child_from_list)(void* self, void* child);
    void* (*get_channel)(void* self, uint32_t number);  // type-2 devices only; made on demand
    void (*set_online)(void* self, bool online);
    bool (*is_online)(void* self);
    void (*set_valid)(void* self, bool valid);  // shown or hidden; showing shows the ancestors
    bool (*is_valid)(void* self);
};

class device_r : public bio_handle_tt<device_intf_t, "uid.impl.device.device", bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;

    void get_device_config(int32_t command, void** out, int32_t* length) const {
        call_slot_void(&device_intf_t::get_device_config, command, out, length);
    }
    void set_device_config(int32_t command, void* data, int32_t length) const {
        call_slot_void(&device_intf_t::set_device_config, command, data, length);
    }
    device_r get_parent() const {
        return device_r(call_slot(&device_intf_t::get_parent, static_cast<void*>(nullptr)));
    }
    void clear_children_list() const { call_slot_void(&device_intf_t::clear_children_list); }
    int32_t get_children_count() const {
        return call_slot(&device_intf_t::get_children_count, int32_t{0});
    }
    device_r get_child_at(uint32_t index) const {
        return device_r(
            call_slot(&device_intf_t::get_child_at, static_cast<void*>(nullptr), index));
    }
    void append_child(device_r child) const {
        call_slot_void(&device_intf_t::append_child, child.get());
    }
    void remove_child(device_r child) const {
        call_slot_void(&device_intf_t::remove_child, child.get());
    }
    bool delete_child_from_list(device_r child) const {
        return call_slot(&device_intf_t::delete_child_from_list, false, child.get());
    }
    device_r get_channel(uint32_t number) const {
        return device_r(
            call_slot(&device_intf_t::get_channel, static_cast<void*>(nullptr), number));
    }
    void set_online(bool online) const { call_slot_void(&device_intf_t::set_online, online); }
    bool is_online() const { return call_slot(&device_intf_t::is_online, false); }
    void set_valid(bool valid) const { call_slot_void(&device_intf_t::set_valid, valid); }
    bool is_valid() const { return call_slot(&device_intf_t::is_valid, false); }

    // The node's own record (command 1), or null for an empty handle.
    _NODE_RECORD* record() const {
        void* out = nullptr;
        int32_t length = 0;
        get_device_config(DEVICE_COMMAND_RECORD, &out, &length);
        return static_cast<_NODE_RECORD*>(out);
    }
    // Sets the node's record from {id, type, info} (command 1); the node copies what it needs.
    void set_record(int32_t id, int32_t type, void* info) const {
        _NODE_RECORD rec{id, type, info, nullptr};
        set_device_config(DEVICE_COMMAND_RECORD, &rec, k_node_record_length);
    }
};

}  // namespace cloud

// Fills and registers the node class (at program load, and again at start-up).
void bio_register_device();
