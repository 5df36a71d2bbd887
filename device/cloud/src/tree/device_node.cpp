#include "device_node.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "cloud/tree/device.h"
#include "device_manager.h"
#include "name_key.h"
#include "node_arena.h"
#include "record_block.h"
#include "record_texts.h"
#include "runtime/memory.h"

namespace cloud {

namespace {

// The kind a record type gives a node; a node keeps its kind once its record is set (devices
// may move between types 1 and 2).
enum class kind_t { none, device, group, channel };

kind_t kind_of(int32_t type) {
    switch (type) {
        case NODE_TYPE_DEVICE:
        case NODE_TYPE_CHANNEL_DEVICE:
            return kind_t::device;
        case NODE_TYPE_GROUP:
            return kind_t::group;
        case NODE_TYPE_CHANNEL:
            return kind_t::channel;
        default:
            return kind_t::none;
    }
}

template <class Record>
Record* zeroed_record() {
    auto* r = static_cast<Record*>(mem_alloc_zero(sizeof(Record)));
    if (!r) throw std::bad_alloc();
    return r;
}

// Gives the node record an empty record of its type when it has none, then copies from (when
// given) into it.
template <class Record>
void take_record(_NODE_RECORD& record, const void* from) {
    if (!record.info) record.info = zeroed_record<Record>();
    if (from) copy_record(*static_cast<Record*>(record.info), *static_cast<const Record*>(from));
}

// The same for the records kept in one block with their texts (devices and channels). A node
// given no record yet gets its empty one when someone first asks for it (get_device_config), so
// that a node made and filled at once allocates one block.
template <class Record>
void take_block_record(_NODE_RECORD& record, const void* from) {
    const auto* f = static_cast<const Record*>(from);
    if (!f) return;
    if (!record.info) {
        record.info = new_record_block(f);
    } else {
        set_record_block(static_cast<Record*>(record.info), *f);
    }
}

}  // namespace

device_t* device_t::make(node_arena_t* arena) {
    if (!arena) return as_node(device_r(bio_new).get());  // through the class's object table
    void* place = arena->take();
    if (!place) return nullptr;
    auto* n = new (place) device_t();
    n->arena_ = arena;
    return n;
}

void device_t::bio_last_release() noexcept {
    node_arena_t* arena = arena_;
    if (!arena) {
        destroy();
        return;
    }
    this->~device_t();
    arena->give_back(this);
}

device_t::~device_t() {
    if (index_owner_) index_owner_->forget(this);
    free_info();
    free_texts(server_storage_);
    parent_ = nullptr;
    // Children still listed: the list's references go with the list.
    std::vector<device_t*> left;
    left.swap(children_);
    std::erase(left, nullptr);  // the holes
    for (device_t* c : left) {
        c->parent_ = nullptr;
        c->linked_ = false;
        c->reported_ = 0;
        // This node's list of dirty children goes; a dirty child stays marked, in no list, until
        // its own tree settles.
        c->dirty_next_ = c->dirty_prev_ = nullptr;
    }
    dirty_first_ = nullptr;
    release_listed(left);
}

void device_t::release_listed(std::vector<device_t*>& pending) {
    while (!pending.empty()) {
        device_t* c = pending.back();
        pending.pop_back();
        // Held by this list alone, the node is about to go: its own children are released here
        // rather than from inside its destructor, which would recurse once per level.
        if (c->ref_count() == 1) {
            for (device_t* g : c->children_) {
                if (!g) continue;
                g->parent_ = nullptr;
                g->linked_ = false;
                g->reported_ = 0;
                g->dirty_next_ = g->dirty_prev_ = nullptr;
                pending.push_back(g);
            }
            c->children_.clear();
            c->holes_ = 0;
            c->valid_children_ = 0;
            c->valid_devices_ = 0;
            c->dirty_first_ = nullptr;
        }
        c->release();
    }
}

void device_t::free_info() {
    if (!record_storage_.info) return;
    switch (kind_of(record_storage_.type)) {
        case kind_t::device:
            free_record_block(static_cast<_WebDeviceInfo*>(record_storage_.info));
            break;
        case kind_t::group:
            free_texts(*static_cast<_WebGroupInfo*>(record_storage_.info));
            mem_free(record_storage_.info);
            break;
        case kind_t::channel:
            free_record_block(static_cast<_WebChannelInfo*>(record_storage_.info));
            break;
        case kind_t::none:
            mem_free(record_storage_.info);
            break;
    }
    record_storage_.info = nullptr;
}

void device_t::get_device_config(int32_t command, void** out, int32_t* length) {
    if (!out || !length) return;
    switch (command) {
        case DEVICE_COMMAND_RECORD:
            record_storage_.extra = nullptr;
            break;
        case DEVICE_COMMAND_WITH_SERVERS:
            record_storage_.extra = &server_storage_;
            break;
        default:
            *out = nullptr;
            *length = 0;
            return;
    }
    // A device or channel node whose record was never given gets its empty one now.
    if (!record_storage_.info) {
        try {
            if (kind_of(record_storage_.type) == kind_t::device)
                record_storage_.info =
                    new_record_block(static_cast<const _WebDeviceInfo*>(nullptr));
            if (kind_of(record_storage_.type) == kind_t::channel)
                record_storage_.info =
                    new_record_block(static_cast<const _WebChannelInfo*>(nullptr));
        } catch (const std::bad_alloc&) {
            // Handed out without a record, as for a node that has none.
        }
    }
    *out = &record_storage_;
    *length = k_node_record_length;
}

void device_t::set_device_config(int32_t command, const void* data) {
    if (!data) return;
    const auto& in = *static_cast<const _NODE_RECORD*>(data);
    if (command == DEVICE_COMMAND_WITH_SERVERS) {
        if (in.extra)
            copy_record(server_storage_, *static_cast<const _TRANSFER_SERVER_INFO*>(in.extra));
        return;
    }
    if (command != DEVICE_COMMAND_RECORD) return;

    const kind_t now = kind_of(record_storage_.type);
    const kind_t next = kind_of(in.type);
    if (next == kind_t::none) return;
    // A group record on a device node (or the reverse) would not fit the stored record: refused.
    if (now != kind_t::none && now != next) return;

    const bool device_before = is_device(), group_before = is_group();
    uint32_t number_before = 0;
    const bool keyed_before = channel_key(number_before);
    // An id of 0 keeps the id a device already has; groups and channels take it.
    if (next != kind_t::device || record_storage_.id == 0 || in.id != 0) record_storage_.id = in.id;
    record_storage_.type = in.type;
    switch (next) {
        case kind_t::device:
            take_block_record<_WebDeviceInfo>(record_storage_, in.info);
            break;
        case kind_t::group:
            take_record<_WebGroupInfo>(record_storage_, in.info);
            break;
        case kind_t::channel:
            take_block_record<_WebChannelInfo>(record_storage_, in.info);
            break;
        case kind_t::none:
            break;
    }
    key_built_ = false;
    // A channel whose number changed is found under the new one from now on.
    uint32_t number_after = 0;
    const bool keyed_after = channel_key(number_after);
    if (linked_ && parent_ && (keyed_after != keyed_before || number_after != number_before))
        parent_->channels_stale_ = true;
    // A listed node that just became a device (or a group) counts (and is enumerated) anew.
    if (linked_ && parent_) {
        parent_->shown_stale_ = true;
        if (is_device() != device_before || is_group() != group_before) mark_dirty();
    }
}

device_t* device_t::get_child_at(uint32_t index) const {
    if (valid_children_ <= 0 || index >= uint32_t(valid_children_)) return nullptr;
    if (holes_ == 0 && std::size_t(valid_children_) == children_.size()) return children_[index];
    refresh_shown();
    const std::vector<device_t*>& shown = side_->shown;
    return index < shown.size() ? shown[index] : nullptr;
}

void device_t::refresh_shown() const {
    settle();  // the running counts read the children's counts
    side_t& s = side();
    if (!shown_stale_) return;
    s.shown.clear();
    s.shown_devices_upto.clear();
    s.first_stop = SIZE_MAX;
    int64_t upto = 0;
    for (device_t* c : children_) {
        if (!c || !c->valid_) continue;
        if (c->is_device()) {
            upto += 1;
        } else if (c->is_group()) {
            upto += c->valid_devices_;
        } else if (s.first_stop == SIZE_MAX) {
            s.first_stop = s.shown.size();
        }
        s.shown.push_back(c);
        s.shown_devices_upto.push_back(upto);
    }
    shown_stale_ = false;
}

device_t* device_t::shown_device_at(int64_t remaining, int64_t* levels) const {
    for (const device_t* n = this;;) {
        if (levels) ++*levels;
        n->refresh_shown();
        const side_t& s = *n->side_;
        const auto& upto = s.shown_devices_upto;
        const auto it = std::lower_bound(upto.begin(), upto.end(), remaining);
        if (it == upto.end()) return nullptr;  // the shown children are used up
        const std::size_t i = std::size_t(it - upto.begin());
        if (i > s.first_stop) return nullptr;
        device_t* c = s.shown[i];
        if (c->is_device()) return c;
        remaining -= i == 0 ? 0 : upto[i - 1];
        n = c;  // a group holding the device
    }
}

void device_t::mark_dirty() {
    for (device_t* n = this; !n->dirty_;) {
        n->dirty_ = true;
        if (!n->linked_ || !n->parent_) return;
        n->parent_->add_dirty_child(n);
        n = n->parent_;
    }
}

void device_t::add_dirty_child(device_t* child) const {
    child->dirty_prev_ = nullptr;
    child->dirty_next_ = dirty_first_;
    if (dirty_first_) dirty_first_->dirty_prev_ = child;
    dirty_first_ = child;
}

void device_t::drop_dirty_child(device_t* child) const {
    if (child->dirty_prev_) {
        child->dirty_prev_->dirty_next_ = child->dirty_next_;
    } else {
        dirty_first_ = child->dirty_next_;
    }
    if (child->dirty_next_) child->dirty_next_->dirty_prev_ = child->dirty_prev_;
    child->dirty_next_ = child->dirty_prev_ = nullptr;
}

void device_t::settle() const {
    if (!dirty_) return;
    // Every ancestor of a dirty node is dirty: the pass starts at the top of the tree.
    const device_t* top = this;
    while (top->linked_ && top->parent_) top = top->parent_;
    // Depth first through the lists of dirty children, each taken off its list on the way down;
    // a node whose list is empty has every count below it settled and reports to its parent.
    const device_t* n = top;
    for (;;) {
        if (device_t* c = n->dirty_first_) {
            n->drop_dirty_child(c);
            n = c;
            continue;
        }
        n->dirty_ = false;
        if (n == top) break;
        device_t* p = n->parent_;  // listed there: it was on p's list of dirty children
        const int32_t s = n->share();
        if (s != n->reported_) {
            p->valid_devices_ += s - n->reported_;
            n->reported_ = s;
            p->shown_stale_ = true;  // the running counts of p's shown children moved
        }
        n = p;
    }
    ++top->settles_;
}

void device_t::count_in(device_t* child) {
    if (child->dirty_) {
        add_dirty_child(child);  // reports when the tree settles
    } else {
        child->reported_ = child->share();
        valid_devices_ += child->reported_;
    }
}

void device_t::count_out(device_t* child) {
    valid_devices_ -= child->reported_;
    child->reported_ = 0;
    if (child->dirty_) drop_dirty_child(child);
}

bool device_t::would_cycle(const device_t* child) const {
    if (child == this) return true;
    // A node that lists nothing is no one's ancestor: every device a list places, every group
    // it makes.
    if (child->listed_children() == 0) return false;
    // A shallow tree is decided by its ancestors alone.
    const device_t* up = this;
    for (int steps = 0; steps < 64; ++steps) {
        up = up->linked_ ? up->parent_ : nullptr;
        if (!up) return false;
        if (up == child) return true;
    }
    // Deeper: one more ancestor, then one more node of child's subtree, until either runs out.
    std::vector<const device_t*> below{child};
    for (std::size_t next = 0;;) {
        up = up->linked_ ? up->parent_ : nullptr;
        if (!up) return false;
        if (up == child) return true;
        if (next == below.size()) return false;
        for (const device_t* c : below[next++]->children()) {
            if (c == this) return true;
            if (c->listed_children() != 0) below.push_back(c);
        }
    }
}

void device_t::append_child(device_t* child) {
    if (!child) return;
    // Appending a node under itself or under its own subtree would make a cycle.
    if (would_cycle(child)) return;
    // A node listed elsewhere moves, and the list's reference moves with it.
    if (child->linked_ && child->parent_) child->parent_->delete_child_from_list(child);
    child->parent_ = this;
    list_last(child);
    if (child->valid_) ++valid_children_;
    if (child->reported_ != 0 || child->dirty_ || is_group()) mark_dirty();
}

bool device_t::lists(const device_t* child) const {
    return child && child->linked_ && child->parent_ == this && child->slot_ < children_.size() &&
           children_[child->slot_] == child;
}

void device_t::list_last(device_t* child) {
    channels_stale_ = true;
    shown_stale_ = true;
    child->slot_ = static_cast<uint32_t>(children_.size());
    children_.push_back(child);
    child->linked_ = true;
    count_in(child);
}

void device_t::close_holes() const {
    std::size_t to = 0;
    for (device_t* c : children_) {
        if (!c) continue;
        c->slot_ = static_cast<uint32_t>(to);
        children_[to++] = c;
    }
    children_.resize(to);
    holes_ = 0;
}

void device_t::unlist(device_t* child) {
    channels_stale_ = true;
    if (child->valid_) --valid_children_;
    const bool counted = child->reported_ != 0 || child->dirty_;
    count_out(child);
    if (counted || is_group()) mark_dirty();
    children_[child->slot_] = nullptr;
    ++holes_;
    // Holes at the end go at once (the deletion walk unlinks children last first); the others
    // wait for the next read of the list, or go together once they outnumber the children.
    while (!children_.empty() && !children_.back()) {
        children_.pop_back();
        --holes_;
    }
    if (holes_ > children_.size() - holes_) close_holes();
    child->linked_ = false;
    shown_stale_ = true;
}

bool device_t::delete_child_from_list(device_t* child) {
    if (!lists(child)) return false;
    unlist(child);
    return true;  // parent_ stays: the caller relinks the child and holds its reference until then
}

void device_t::remove_child(device_t* child) {
    if (!delete_child_from_list(child)) return;
    child->parent_ = nullptr;  // it may outlive this list when someone else holds it
    child->release();
}

void device_t::clear_children_list() {
    std::vector<device_t*> old;
    old.swap(children_);
    holes_ = 0;
    channels_stale_ = true;
    std::erase(old, nullptr);
    bool counted = false;
    for (device_t* c : old) {
        if (c->valid_) --valid_children_;
        counted = counted || c->reported_ != 0 || c->dirty_;
        count_out(c);
        c->linked_ = false;
        c->parent_ = nullptr;
    }
    if (side_) side_->shown.clear();
    shown_stale_ = true;
    if (counted || (is_group() && !old.empty())) mark_dirty();
    release_listed(old);
}

bool device_t::channel_key(uint32_t& number) const {
    if (type() == NODE_TYPE_CHANNEL) {
        // A channel given no record yet has the empty one: channel 0.
        const auto* info = static_cast<const _WebChannelInfo*>(record_storage_.info);
        number = info ? uint32_t(info->Channel) : 0;
        return true;
    }
    if (type() == NODE_TYPE_NONE) {
        number = channel_number_;
        return true;
    }
    return false;
}

void device_t::refresh_channel_index() {
    if (!channels_stale_ && channel_index_) return;
    if (!channel_index_)
        channel_index_ = std::make_unique<std::unordered_map<uint32_t, device_t*>>();
    channel_index_->clear();
    for (device_t* c : children_) {
        uint32_t number = 0;
        if (c && c->channel_key(number)) channel_index_->try_emplace(number, c);
    }
    channels_stale_ = false;
}

device_t* device_t::get_channel(uint32_t number) {
    if (type() != NODE_TYPE_CHANNEL_DEVICE) return nullptr;
    refresh_channel_index();
    if (auto it = channel_index_->find(number); it != channel_index_->end()) return it->second;
    // Only the channel asked for is made: numbers the channel list does not name get no node.
    device_t* n = make(arena_);
    if (!n) return nullptr;
    n->channel_number_ = number;
    n->parent_ = this;
    list_last(n);  // a bare channel: it counts nothing and a device is enumerated whole
    ++valid_children_;
    // The new node is the last child: the index stays whole with it.
    channel_index_->emplace(number, n);
    channels_stale_ = false;
    return n;
}

void device_t::renew_channels_in_place(int32_t id, const std::vector<channel_item_t>& items,
                                       bool online) {
    const bool fresh = children_.empty();
    for (std::size_t i = 0; i < items.size(); ++i) {
        device_t* c = nullptr;
        if (fresh) {
            c = make(arena_);
            if (!c) continue;
            c->channel_number_ = uint32_t(items[i].number);
            c->parent_ = this;
            list_last(c);
            ++valid_children_;
        } else {
            c = children_[i];
            if (!c->valid_) {
                c->valid_ = true;  // shown, as a new node is; the device keeps its own flag
                ++valid_children_;
                shown_stale_ = true;
            }
        }
        c->online_ = online;
        _WebChannelInfo info{items[i].number, const_cast<char*>(items[i].name.c_str())};
        _NODE_RECORD record{id, NODE_TYPE_CHANNEL, &info, nullptr};
        c->set_device_config(DEVICE_COMMAND_RECORD, &record);
    }
    // The numbers stay as they were (or the index is made when someone asks by number).
    if (fresh) channels_stale_ = true;
}

bool device_t::renew_channels(int32_t id, const std::vector<channel_item_t>& items, bool online,
                              std::vector<device_t*>& scratch) {
    if (type() != NODE_TYPE_CHANNEL_DEVICE) return false;
    if (holes_ != 0) close_holes();
    // The channel nodes and then their records are all asked for at once: read one after the
    // other, each would wait for memory in turn (a recorder has up to a few dozen).
    for (const device_t* c : children_) c->prefetch();
    for (const device_t* c : children_) c->prefetch_parts();
    // The list as it stands, item for item (the numbers ascending, each once): every child keeps
    // its place, or a device without channels yet gets one node per item in order.
    bool in_place = children_.empty() || children_.size() == items.size();
    int64_t previous = -1;
    for (std::size_t i = 0; in_place && i < items.size(); ++i) {
        in_place = items[i].number > previous;
        previous = items[i].number;
    }
    std::size_t at = 0;
    for (const device_t* c : children_) {
        uint32_t number = 0;
        if (!c->channel_key(number) || !c->children_.empty()) return false;
        in_place = in_place && number == uint32_t(items[at++].number);
    }
    if (in_place) {
        renew_channels_in_place(id, items, online);
        return true;
    }
    // The old channels by number (the first in list order for each), all taken off the list;
    // each item then puts its number's node back (or a new one) at the end.
    refresh_channel_index();
    const int32_t counted_before = valid_devices_;
    std::vector<device_t*>& old = scratch;
    old.clear();
    old.swap(children_);
    for (device_t* c : old) {
        count_out(c);
        c->linked_ = false;
    }
    valid_children_ = 0;
    channels_stale_ = true;
    shown_stale_ = true;
    auto relist = [this](device_t* c) {
        c->valid_ = true;  // shown, as a new node is; the device keeps its own flag
        list_last(c);
        ++valid_children_;
    };
    // The old channels no item named leave the list and the index; their references go.
    auto drop_unlisted = [this, &old] {
        for (device_t* c : old) {
            if (c->linked_) continue;
            uint32_t number = 0;
            if (c->channel_key(number)) {
                auto it = channel_index_->find(number);
                if (it != channel_index_->end() && it->second == c) channel_index_->erase(it);
            }
            c->parent_ = nullptr;
            c->release();
        }
        old.clear();
        channels_stale_ = false;  // the index names exactly the listed channels
    };
    try {
        for (const channel_item_t& item : items) {
            if (item.number < 0) continue;  // not a channel number
            const auto number = static_cast<uint32_t>(item.number);
            device_t* c = nullptr;
            if (auto it = channel_index_->find(number); it != channel_index_->end()) {
                c = it->second;
                if (!c->linked_) relist(c);
            } else {
                c = make(arena_);
                if (!c) continue;
                c->channel_number_ = number;
                c->parent_ = this;
                channel_index_->emplace(number, c);
                relist(c);
            }
            c->online_ = online;
            _WebChannelInfo info{item.number, const_cast<char*>(item.name.c_str())};
            _NODE_RECORD record{id, NODE_TYPE_CHANNEL, &info, nullptr};
            c->set_device_config(DEVICE_COMMAND_RECORD, &record);
        }
    } catch (...) {
        drop_unlisted();
        mark_counts_changed(counted_before);
        throw;
    }
    drop_unlisted();
    mark_counts_changed(counted_before);
    return true;
}

void device_t::mark_counts_changed(int32_t counted_before) {
    // Bare channels count nothing and a device is enumerated whole: only a channel list that
    // held something else (or a child whose counts wait to settle) changes the tree's counts.
    if (valid_devices_ != counted_before || dirty_first_) mark_dirty();
}

void device_t::set_valid(bool valid) {
    if (valid_ == valid) return;
    if (valid) show_hidden_ancestors();
    valid_ = valid;
    device_t* p = linked_ ? parent_ : nullptr;
    if (!p) return;
    p->valid_children_ += valid ? 1 : -1;
    p->shown_stale_ = true;
    if (is_device() || p->is_group()) mark_dirty();
}

void device_t::show_hidden_ancestors() {
    device_t* p = linked_ ? parent_ : nullptr;
    if (!p || p->valid_) return;
    std::vector<device_t*> hidden;
    for (; p && !p->valid_; p = p->linked_ ? p->parent_ : nullptr) hidden.push_back(p);
    // Each one's parent is shown by the time it is: none goes further up.
    for (auto it = hidden.rbegin(); it != hidden.rend(); ++it) (*it)->set_valid(true);
}

const char* device_t::name() const {
    const void* info = record_storage_.info;
    if (!info) return nullptr;
    switch (kind_of(record_storage_.type)) {
        case kind_t::device:
            return static_cast<const _WebDeviceInfo*>(info)->Name;
        case kind_t::group:
            return static_cast<const _WebGroupInfo*>(info)->Name;
        case kind_t::channel:
            return static_cast<const _WebChannelInfo*>(info)->Name;
        case kind_t::none:
            break;
    }
    return nullptr;
}

const char* device_t::serial() const {
    if (!is_device() || !record_storage_.info) return nullptr;
    return static_cast<const _WebDeviceInfo*>(record_storage_.info)->SN;
}

const std::string* device_t::name_key() const {
    const char* n = name();
    side_t& s = side();
    if (!key_built_ || s.key_source != n) {
        key_present_ = cloud::name_key(n, s.key);
        s.key_source = n;
        key_built_ = true;
    }
    return key_present_ ? &s.key : nullptr;
}

void device_t::reorder_children(std::vector<device_t*>&& ordered) {
    children_ = std::move(ordered);
    holes_ = 0;
    channels_stale_ = true;
    for (std::size_t i = 0; i < children_.size(); ++i)
        children_[i]->slot_ = static_cast<uint32_t>(i);
    valid_children_ = int32_t(std::count_if(children_.begin(), children_.end(),
                                            [](const device_t* c) { return c->valid_; }));
    shown_stale_ = true;
    if (is_group()) mark_dirty();  // the same counts; the shown devices in a new order
}

}  // namespace cloud
