#pragma once
// What the cloud service's group and device list replies do to a client's device tree, and the
// two id sets the client keeps between them. The web-service client owns one of these beside its
// tree and calls it from its reply readers:
//
//   GetGroupList reply:   the groups read into a group_list_t, the tree untouched
//   GetDeviceList reply:  now = server_now(kept server time); lock the tree;
//                         the refresh's group list, when it has one: apply_group_list(list)
//                         (begin_group_list(); for each group: update_group_node(...), then
//                         place_devices(group, its devices); clear_invalid_group(ids));
//                         begin_device_list(); for each entry: apply_device_entry(id, record,
//                         now); drop_missing_devices(); clear_invalid_device(ids); unlock
//   AddGroup reply:       add_group(...)            GetDeviceInfoByIDNew: set_device_details(...)
//
// A refresh (the group list and the device list it asks for) changes the tree whole or not at
// all: the group list waits, read, until its device list has been read and found within its
// budget, and both are then applied under one hold of the tree's lock. A refresh whose device
// list fails or is refused leaves the tree, and the id sets, as they were.
//
// Ids are positive: an entry whose id is 0 or negative names no node and is skipped, so that no
// record ever lands on the root (which the tree looks up under id 0).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "cloud/tree/device_manager.h"
#include "cloud/tree/records.h"

namespace cloud {

class device_t;
struct channel_item_t;

// A group list as its reply gave it, read before the tree changes: its groups in reply order
// with their names, comments and the devices each places.
class group_list_t {
public:
    group_list_t() = default;
    group_list_t(const group_list_t&) = delete;
    group_list_t& operator=(const group_list_t&) = delete;
    ~group_list_t();

    // What a list of so many groups and placed devices, whose texts come from a reply of
    // text_bytes, holds at most: its tables and each text in a heap block of its own.
    static std::size_t bytes_at_most(std::size_t groups, std::size_t placed,
                                     std::size_t text_bytes);

    // Room for the groups and placed devices a reply counted.
    void reserve(std::size_t groups, std::size_t placed);
    // The next group; takes name and comment (the device side's allocator's, or null).
    void add_group(int32_t id, int32_t parentID, char* name, char* comment);
    // A device the last group added places.
    void add_placed(int32_t deviceID);

    std::size_t groups() const { return ids_.size(); }
    std::size_t placed() const { return placed_.size(); }

private:
    friend class device_tree_updates_t;
    struct group_t {
        int32_t parent;
        char* name;
        char* comment;
        uint32_t first_placed;
        uint32_t placed_count;
    };
    std::vector<int32_t> ids_;  // the groups' ids, as clear_invalid_group takes them
    std::vector<group_t> groups_;
    std::vector<int32_t> placed_;
};

class device_tree_updates_t {
public:
    // What the tree keeps for one list entry of each kind, its texts aside: the node, its index
    // slots (a table at most half full, so two to four slots an entry) and its place in its
    // parent's list, and the record without its texts. Measured with the allocator at the
    // indexes' fullest and rounded up; a list reply is charged these before it is applied.
    static constexpr std::size_t k_group_bytes = 450;
    static constexpr std::size_t k_placed_device_bytes = 320;  // a device a group list places
    static constexpr std::size_t k_device_bytes = 760;
    static constexpr std::size_t k_channel_bytes = 420;
    // The most channel nodes a device entry's channel text can make: none for a device of one
    // channel, else one per item, and no more than there are channel numbers.
    static std::size_t channel_nodes_at_most(const char* channel);

    // The tree is the client's; this object keeps the handle value and takes no reference.
    explicit device_tree_updates_t(device_manager_r tree);
    ~device_tree_updates_t();
    device_tree_updates_t(device_tree_updates_t&&) noexcept;
    device_tree_updates_t& operator=(device_tree_updates_t&&) noexcept;

    // A refresh's group list: begin_group_list, then each group and the devices it places in
    // reply order, then the groups it does not name removed (none when it named none).
    void apply_group_list(const group_list_t& list);

    // Group list. begin_group_list empties the placed device ids.
    void begin_group_list() { placed_.clear(); }
    // The number of entries a list reply holds, before its entries are applied: the tree's
    // indexes make room for them at once. Only a hint (a negative count, or one beyond what any
    // account holds, reserves nothing).
    void expect_groups(int32_t count);
    void expect_devices(int32_t count);
    // One group entry: a new group goes under its parent (dropped when the parent is not in the
    // tree yet); an existing group keeps its place and takes the new name and comment.
    void update_group_node(int32_t parentID, int32_t id, const char* name, const char* comment);
    // One device of a group's list: moved under the group (the root when the group is unknown),
    // or made there when new; its id joins the placed device ids.
    void place_device(int32_t groupID, int32_t deviceID);
    // place_device(groupID, id) for each of count ids in order, reading ahead: a group list
    // places a company's every device, each in a node of its own somewhere in memory.
    void place_devices(int32_t groupID, const int32_t* ids, std::size_t count);

    // Device list. begin_device_list empties the listed device ids.
    void begin_device_list() {
        listed_.clear();
        day_starts_.clear();
        last_day_.reset();
    }
    // One device entry: the node (made at the top level when new), its online state against now,
    // its type from the channel list, its record, serial number and channel nodes. False when
    // the entry was skipped (id 0 or negative, or no node could be made).
    bool apply_device_entry(int32_t id, const _WebDeviceInfo& record, std::optional<int64_t> now);
    // The first removal at the end of a device list: the devices the last group list placed and
    // this list did not name are deleted; the placed device ids then hold exactly those ids.
    void drop_missing_devices();

    // AddGroup's answer: the new group under its parent (the root for 0).
    void add_group(int32_t id, int32_t parentID, const char* name, const char* comment);
    // GetDeviceInfoByIDNew's answer: every field of the node's device record replaced; the node
    // keeps its id and becomes type 1.
    static void set_device_details(device_r device, const _WebDeviceInfo& record);

    // The id sets, ascending, each id once.
    const std::vector<int32_t>& placed_device_ids() const { return ascending(placed_); }
    const std::vector<int32_t>& listed_device_ids() const { return ascending(listed_); }

    // "Now" for the online test: the kept server time in seconds (times_r::string2time), none
    // without one.
    static std::optional<int64_t> server_now(const char* server_time);
    // Online when the last update is less than the online window before now, or after now.
    bool is_online(int64_t now, const char* last_update);
    // The last update's text in seconds, as times_r::string2time reads it. The local time
    // conversion (which consults the zone's rules on every call) runs once per calendar day of a
    // device list; the time of day is added to the day's start, which is the same value for any
    // zone whose standard offset does not change within that day.
    int64_t update_seconds(const char* text);
    // 2 when the channel text has a ',' after its first character (a channel list), else 1.
    static int32_t device_type_of(const char* channel);

private:
    // place_device once the group (or the root) is known.
    void place_in(device_r group, int32_t deviceID);
    void apply_channels(device_r device, int32_t id, const std::vector<channel_item_t>& items,
                        bool online);

    static const std::vector<int32_t>& ascending(std::vector<int32_t>& ids);

    device_manager_r tree_;
    // Appended in any order and repeated; made ascending and unique when read.
    mutable std::vector<int32_t> placed_;
    mutable std::vector<int32_t> listed_;
    std::map<std::tuple<int, int, int>, int64_t> day_starts_;
    std::optional<std::pair<std::tuple<int, int, int>, int64_t>> last_day_;
    // Working room of the channel step, kept between entries.
    std::vector<device_t*> channel_scratch_;
    std::vector<channel_item_t> channel_items_;
};

}  // namespace cloud
