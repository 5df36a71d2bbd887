#pragma once
// device_t: the node class behind "uid.impl.device.device".
//
// Counters kept on every node, for the shown-device enumeration:
//   valid_children  the listed children whose valid flag is set (kept at once: only the parent
//                   changes);
//   valid_devices   the devices (types 1 and 2) anywhere below the node whose valid flag is set.
//
// No operation walks the ancestors of a node, so none costs more in a deep tree than in a flat
// one (a company's groups may nest a hundred thousand levels deep). valid_devices is the sum of
// what each listed child last reported (its share: 1 for a shown device, plus its own
// valid_devices). A change that can move a count or the order of the shown devices (linking or
// unlinking a child that counts, showing or hiding a device, a node becoming a device or a group,
// and any change to a group's list: the enumeration walks groups) marks the node dirty, and so
// every ancestor up to the first one marked already: each node is marked once between two reads,
// however many changes reach it. A device's channels count nothing and are not enumerated, so
// channel lists change nothing above their device. Each dirty node sits in its parent's list of
// dirty children. A read of a count settles the dirty part of the tree in one pass, children
// before parents: each dirty node reports the change of its share to its parent. A batch of
// changes (a list reply, a filter) thus costs a pass over what it changed.
// Nothing recurses per level either: showing a node shows its hidden ancestors in a loop, and a
// released node takes the subtrees no one else holds with it one node after the other.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "channel_list.h"
#include "cloud/tree/records.h"
#include "runtime/object.h"

namespace cloud {

class device_manager_t;
class node_arena_t;

class device_t final : public bio_base_t<device_t> {
public:
    device_t() = default;
    virtual ~device_t();

    // A new node (count 1) with its place in arena, or from the device side's allocator without
    // one; null when no memory is left. Channel nodes a node makes share its arena.
    static device_t* make(node_arena_t* arena);
    // The last reference gone: the node goes, and its place back where it came from.
    void bio_last_release() noexcept;

    // The interface slots.
    void get_device_config(int32_t command, void** out, int32_t* length);
    void set_device_config(int32_t command, const void* data);
    device_t* get_parent() const { return parent_; }
    void clear_children_list();
    int32_t get_children_count() const { return valid_children_; }
    device_t* get_child_at(uint32_t index) const;
    void append_child(device_t* child);
    void remove_child(device_t* child);
    bool delete_child_from_list(device_t* child);
    device_t* get_channel(uint32_t number);
    void set_online(bool online) { online_ = online; }
    bool is_online() const { return online_; }
    void set_valid(bool valid);
    bool is_valid() const { return valid_; }

    // For the tree's own walks.
    int32_t id() const { return record_storage_.id; }
    int32_t type() const { return record_storage_.type; }
    bool is_device() const { return is_device_type(type()); }
    bool is_group() const { return type() == NODE_TYPE_GROUP; }
    // Group, channel device: the nodes whose children the sort and the filter walk into.
    bool has_walked_children() const {
        return type() == NODE_TYPE_GROUP || type() == NODE_TYPE_CHANNEL_DEVICE;
    }
    bool is_linked() const { return linked_; }
    // The shown devices below the node (the dirty part of its tree settled first).
    int32_t valid_devices() const {
        settle();
        return valid_devices_;
    }
    // Brings the counts of the whole tree the node is in up to date (nothing when none changed).
    void settle() const;
    // How often the node settled the tree it tops: a change anywhere in its tree since a given
    // number leaves the node dirty or the number changed.
    uint32_t settles() const { return settles_; }
    // The listed children in list order (unlinking leaves a hole that the next read closes).
    const std::vector<device_t*>& children() const {
        if (holes_ != 0) close_holes();
        return children_;
    }
    // The name the tree sorts and filters by (null when the node has none) and, for a device,
    // its serial number.
    const char* name() const;
    const char* serial() const;
    // The node's name key (null when the name has none), rebuilt when the name changes.
    const std::string* name_key() const;
    void drop_name_key() { key_built_ = false; }
    // A channel device's channel list from a device list entry: afterwards the children are the
    // channels of the items with a number of 0 or more, in the order their numbers first appear,
    // each shown, online as given, with the record {id, 4, {number, name}} (the last item of a
    // number names it). That is what clearing the list and asking get_channel for each number
    // gives; a channel that was listed under its number already keeps its node, so a refresh of
    // an unchanged list makes and frees nothing. False, with nothing changed, when the node is
    // not a channel device or a child is not a bare channel node: the caller then clears the list
    // and asks get_channel itself. scratch is working room the caller keeps between calls.
    bool renew_channels(int32_t id, const std::vector<channel_item_t>& items, bool online,
                        std::vector<device_t*>& scratch);
    // renew_channels when the children are the items' channels in order already, or there are
    // none yet: no child moves.
    void renew_channels_in_place(int32_t id, const std::vector<channel_item_t>& items, bool online);
    // The number of listed children, shown or not (the list is not read: no hole is closed).
    std::size_t listed_children() const { return children_.size() - holes_; }
    // Room for count more children, so that a group's list of devices grows once.
    // The list grows by doubling at least, so that many small batches stay linear.
    void reserve_children(std::size_t count) {
        const std::size_t need = children_.size() + count;
        if (need > children_.capacity())
            children_.reserve(std::max(need, 2 * children_.capacity()));
    }
    // Starts reading the node's own fields (a hint for a list walked in order).
    void prefetch() const { __builtin_prefetch(this); }
    // Starts reading the node's list of children (the line after its first).
    void prefetch_children_list() const { __builtin_prefetch(&children_); }
    // The same for every line of the node (what its release reads), and for what hangs off it:
    // its record and its children's list (a hint for a list of nodes deleted in order).
    void prefetch_whole() const {
        for (std::size_t at = 0; at < sizeof(device_t); at += 64)
            __builtin_prefetch(reinterpret_cast<const char*>(this) + at);
    }
    // Starts reading the entry of the node's parent's list that names the node (what moving it
    // to another parent reads).
    void prefetch_place_in_parent() const {
        if (linked_ && parent_ && slot_ < parent_->children_.size())
            __builtin_prefetch(parent_->children_.data() + slot_);
    }
    void prefetch_parts() const {
        if (record_storage_.info) __builtin_prefetch(record_storage_.info);
        if (!children_.empty()) __builtin_prefetch(children_.data());
    }
    // Puts the children back in the given order (the same nodes); counters are recounted.
    void reorder_children(std::vector<device_t*>&& ordered);
    // The shown device at position remaining (from 1) among the shown devices this node's shown
    // children hold, walking down through groups; null when there is none or a shown child of
    // another kind comes first. levels (when given) grows by the levels walked down.
    device_t* shown_device_at(int64_t remaining, int64_t* levels = nullptr) const;

    static bool is_device_type(int32_t type) {
        return type == NODE_TYPE_DEVICE || type == NODE_TYPE_CHANNEL_DEVICE;
    }

private:
    friend class device_manager_t;

    // 1 for a shown device, plus the shown devices below: what the node adds to its parent (its
    // valid_devices exact only when the node is not dirty).
    int32_t share() const { return (valid_ && is_device() ? 1 : 0) + valid_devices_; }
    // Marks the node and every ancestor up to the first one marked already (see the top).
    void mark_dirty();
    void add_dirty_child(device_t* child) const;
    void drop_dirty_child(device_t* child) const;
    // The counts' side of a child joining or leaving the list: what it reported comes off, or
    // its share goes on (a dirty child reports when the tree settles). The caller marks the node.
    void count_in(device_t* child);
    void count_out(device_t* child);
    // Whether appending child here would put it under itself: child is this node or one of its
    // ancestors. Walks up from here and down through child's subtree in turns, so the cost is
    // bounded by the smaller of this node's depth and child's subtree (a leaf costs nothing).
    bool would_cycle(const device_t* child) const;
    // Takes child out of the list (counts, link flag): its place becomes a hole, so that
    // unlinking any child costs the same whatever the list's length.
    void unlist(device_t* child);
    // Whether child is listed here, found through the place it keeps.
    bool lists(const device_t* child) const;
    // Puts child at the end of the list (counted in, shown list stale; the caller marks).
    void list_last(device_t* child);
    // Releases the list references in pending (children already unlinked), and with each node
    // whose reference is its last the children it lists: a subtree goes one node after the
    // other, however deep.
    static void release_listed(std::vector<device_t*>& pending);
    // Marks the node when its channel list work changed what it counts (against the count
    // before), or left a dirty child on its list.
    void mark_counts_changed(int32_t counted_before);
    // Shows every hidden ancestor, the topmost first.
    void show_hidden_ancestors();
    // Drops the holes, keeping the order, and gives each child its new place.
    void close_holes() const;
    void free_info();

    // What placing, moving and counting a node reads sits in its first cache line, and the list
    // of its children in the next (a list update touches each of 100 000 nodes in no useful
    // order, and a move reads the node and its old parent's list). The node record and the
    // server record live in the node itself.
    _NODE_RECORD record_storage_{};
    device_t* parent_ = nullptr;
    // Each child keeps its place in its parent's children_ (a list holds far fewer than 2^32).
    mutable uint32_t slot_ = 0;
    int32_t valid_children_ = 0;
    mutable int32_t valid_devices_ = 0;
    bool online_ = false;
    bool valid_ = true;
    bool linked_ = false;  // listed in parent_'s children (parent_ may outlive the listing)
    // Where the manager indexed the node: by id in its devices or groups map, and its serials.
    // A node released by anyone takes itself out of the indexes of the manager that made it.
    enum class indexed_as : uint8_t { none, device, group };
    indexed_as indexed_as_ = indexed_as::none;
    // The children in list order; an unlinked child leaves a null hole until the list is read
    // or the holes outnumber the children.
    mutable std::vector<device_t*> children_;
    mutable std::size_t holes_ = 0;
    int32_t indexed_id_ = 0;
    mutable int32_t reported_ = 0;  // what the node last added to its parent's valid_devices
    device_manager_t* index_owner_ = nullptr;
    std::string indexed_serial_;  // the first; later ones in the side record
    _TRANSFER_SERVER_INFO server_storage_{};
    mutable uint32_t settles_ = 0;  // how often the node settled the tree it tops

    // What only some nodes need, made when first needed: most of a company's nodes are devices
    // and channels that no one enumerates, sorts or gives a second serial, and a smaller node
    // leaves more of them in the cache.
    struct side_t {
        // The shown children in list order with the running count of the shown devices they
        // hold (a device 1, a group its valid_devices), rebuilt on demand after the list, a flag
        // or a child's count changed: get_child_at is O(1) and finding the n-th shown device
        // below a node is a binary search per level, so enumerating a large flat group is linear.
        std::vector<device_t*> shown;
        std::vector<int64_t> shown_devices_upto;
        std::size_t first_stop = 0;  // first shown child that is neither device nor group
        // The cached name key and the name text it was built from.
        std::string key;
        const char* key_source = nullptr;
        std::vector<std::string> more_serials;  // serials indexed after the first (rare)
    };
    side_t& side() const {
        if (!side_) side_ = std::make_unique<side_t>();
        return *side_;
    }
    mutable std::unique_ptr<side_t> side_;
    void refresh_shown() const;
    mutable bool shown_stale_ = true;
    mutable bool key_built_ = false;
    mutable bool key_present_ = false;
    mutable bool dirty_ = false;  // see the top

    // A channel node made by get_channel keeps its number until its record says otherwise.
    uint32_t channel_number_ = 0;
    // The number a channel child answers get_channel by (none for other children).
    bool channel_key(uint32_t& number) const;
    // A channel device's children by channel number, the first in list order for each, so that
    // making a device's channels is linear in their count. Rebuilt after the list or a child's
    // record changed.
    void refresh_channel_index();
    std::unique_ptr<std::unordered_map<uint32_t, device_t*>> channel_index_;
    bool channels_stale_ = true;

    node_arena_t* arena_ = nullptr;  // where the node's place came from (none: the heap)

    // The node's dirty children, linked through the children themselves (joining and leaving
    // the list allocates nothing): the first of them, and a child's neighbours in it.
    mutable device_t* dirty_first_ = nullptr;
    mutable device_t* dirty_next_ = nullptr;
    mutable device_t* dirty_prev_ = nullptr;
};

// The node behind an interface pointer.
inline device_t* as_node(void* p) {
    return static_cast<device_t*>(p);
}

}  // namespace cloud
