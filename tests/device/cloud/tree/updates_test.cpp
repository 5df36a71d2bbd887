// The list updates: group entries, device placement, device entries with their online state,
// type and channels, and the removals at the end of a device list.
#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "channel_list.h"
#include "cloud/tree/tree_updates.h"
#include "runtime/memory.h"
#include "runtime/timer.h"
#include "runtime/timing.h"
#include "test_support/timing_scope.h"
#include "tree_fixture.h"

namespace cloud::test {
namespace {

class updates_test : public tree_test {
protected:
    void SetUp() override {
        kx::timing() = kx::timing_t{};
        tree_test::SetUp();
        up_ = device_tree_updates_t(tree_);
    }

    // A device entry as a device list reply gives it.
    static _WebDeviceInfo entry(const char* name, const char* sn = nullptr,
                                const char* last_update = nullptr, const char* channel = nullptr) {
        _WebDeviceInfo r{};
        r.Name = text(name);
        r.SN = text(sn);
        r.LastUpdate = text(last_update);
        r.Channel = text(channel);
        return r;
    }

    device_r parent_of(int32_t device_id) {
        return tree_.find_device_by_id(device_id).get_parent();
    }

    device_tree_updates_t up_{device_manager_r()};
};

TEST_F(updates_test, groups_go_under_parents_already_in_the_tree) {
    up_.update_group_node(0, 5, "five", "c5");
    up_.update_group_node(5, 6, "six", nullptr);
    EXPECT_EQ(tree_.find_group_by_id(5).get_parent(), root());
    EXPECT_EQ(tree_.find_group_by_id(6).get_parent(), tree_.find_group_by_id(5));
    auto* info = static_cast<_WebGroupInfo*>(tree_.find_group_by_id(5).record()->info);
    EXPECT_STREQ(field(info->Comment), "c5");

    device_manager_r other(bio_new);
    device_tree_updates_t reversed(other);
    {
        device_tree_lock_t hold(other);
        reversed.update_group_node(5, 6, "six", nullptr);  // parent listed later: dropped
        reversed.update_group_node(0, 5, "five", nullptr);
        EXPECT_FALSE(other.find_group_by_id(6).valid());
        EXPECT_TRUE(other.find_group_by_id(5).valid());
    }
    other.reset();
}

TEST_F(updates_test, an_existing_group_keeps_its_place_and_takes_the_new_name) {
    up_.update_group_node(0, 5, "five", nullptr);
    up_.update_group_node(0, 7, "seven", nullptr);
    up_.update_group_node(5, 8, "eight", nullptr);
    up_.update_group_node(7, 8, "renamed", "moved?");
    EXPECT_EQ(tree_.find_group_by_id(8).get_parent(), tree_.find_group_by_id(5));
    EXPECT_STREQ(name_of(tree_.find_group_by_id(8)), "renamed");
}

TEST_F(updates_test, ids_0_and_negative_never_reach_the_root) {
    _WebDeviceInfo r = entry("not the root");
    up_.update_group_node(0, 0, "root?", nullptr);
    up_.update_group_node(0, -3, "negative", nullptr);
    up_.place_device(0, 0);
    up_.place_device(0, -4);
    EXPECT_FALSE(up_.apply_device_entry(0, r, std::nullopt));
    EXPECT_FALSE(up_.apply_device_entry(-2, r, std::nullopt));
    up_.add_group(0, 0, "root?", nullptr);
    EXPECT_EQ(root().record()->type, NODE_TYPE_GROUP);
    EXPECT_EQ(name_of(root()), nullptr);
    EXPECT_EQ(root().get_children_count(), 0);
    EXPECT_TRUE(up_.placed_device_ids().empty());
    EXPECT_TRUE(up_.listed_device_ids().empty());
}

TEST_F(updates_test, placement_moves_devices_and_falls_back_to_the_root) {
    up_.update_group_node(0, 1, "one", nullptr);
    up_.update_group_node(0, 2, "two", nullptr);
    up_.place_device(1, 10);
    up_.place_device(1, 11);
    up_.place_device(99, 12);  // unknown group: the root
    EXPECT_EQ(parent_of(10), tree_.find_group_by_id(1));
    EXPECT_EQ(parent_of(12), root());
    up_.place_device(2, 10);
    up_.place_device(1, 11);  // already there
    EXPECT_EQ(parent_of(10), tree_.find_group_by_id(2));
    EXPECT_EQ(tree_.find_group_by_id(1).get_children_count(), 1);
    EXPECT_EQ(tree_.get_all_device_count(), 3);
    EXPECT_EQ(up_.placed_device_ids(), (std::vector<int32_t>{10, 11, 12}));
    up_.begin_group_list();
    EXPECT_TRUE(up_.placed_device_ids().empty());
}

TEST_F(updates_test, online_window_against_the_kept_server_time) {
    struct row {
        const char* last_update;
        bool online;
    } rows[] = {
        {"2026-03-01T11:45:01.000", true},   // 14 min 59 s before
        {"2026-03-01T11:45:00.000", false},  // exactly 15 min before
        {"2026-03-01T10:00:00", false},
        {"2026-03-01T12:01:00.000", true},  // after the server's time
    };
    const std::optional<int64_t> now = device_tree_updates_t::server_now("2026-03-01T12:00:00.000");
    ASSERT_TRUE(now.has_value());
    int32_t id = 1;
    for (const row& r : rows) {
        _WebDeviceInfo e = entry("cam", nullptr, r.last_update);
        ASSERT_TRUE(up_.apply_device_entry(id, e, now));
        EXPECT_EQ(tree_.find_device_by_id(id).is_online(), r.online) << r.last_update;
        ++id;
    }
    EXPECT_FALSE(device_tree_updates_t::server_now(nullptr).has_value());

    kx_test::timing_scope timing;
    timing->device_online_window_ms = 60000;  // the window comes from the timing record
    EXPECT_TRUE(up_.is_online(*now, "2026-03-01T11:59:01"));
    EXPECT_FALSE(up_.is_online(*now, "2026-03-01T11:59:00"));
}

TEST_F(updates_test, update_times_read_as_the_time_service_reads_them) {
    const char* texts[] = {"2026-03-01T11:45:01.000",
                           "2026-03-01 23:59:59",
                           "2026-3-1 1:2:3",
                           "2026-03-01T25:70:99",
                           "2026-02-30T10:00:00",
                           "2026-12-31",
                           "2026",
                           "",
                           "..2026//07::04 08",
                           "2026-07-04T08:00:00+08",
                           "1969-12-31T23:59:59",
                           "garbage",
                           "2026-03-01T10:00:+5",
                           "2026-03-01T10:-3:00",
                           "2026-03-01T10:00:\t7",
                           "2026-03-01T10:00:99999999999",
                           "2026-03-01T10:00:0000000000042",
                           "2026-03-01T10x:30:00",
                           "2026-03-02T10:30:00",
                           "2026-03-01T10:30:00"};
    for (int round = 0; round < 2; ++round) {  // the second round from the day cache
        for (const char* t : texts) EXPECT_EQ(up_.update_seconds(t), times_r::string2time(t)) << t;
    }
}

TEST_F(updates_test, without_last_update_or_server_time_the_flag_stays_and_channels_are_online) {
    const std::optional<int64_t> now = device_tree_updates_t::server_now("2026-03-01T12:00:00");
    _WebDeviceInfo old = entry("nvr", nullptr, "2020-01-01T00:00:00", "1:a,2:b");
    up_.apply_device_entry(3, old, now);
    device_r d = tree_.find_device_by_id(3);
    EXPECT_FALSE(d.is_online());
    EXPECT_FALSE(d.get_channel(1).is_online());

    _WebDeviceInfo no_update = entry("nvr", nullptr, nullptr, "1:a,2:b");
    up_.apply_device_entry(3, no_update, now);
    EXPECT_FALSE(d.is_online()) << "left as it was";
    EXPECT_TRUE(d.get_channel(1).is_online());
    EXPECT_TRUE(d.get_channel(2).is_online());

    _WebDeviceInfo fresh = entry("nvr", nullptr, "2026-03-01T11:59:00", "1:a,2:b");
    up_.apply_device_entry(3, fresh, std::nullopt);  // no server time: no online test
    EXPECT_FALSE(d.is_online());
}

TEST(channel_list_test, items_numbers_and_names) {
    struct row {
        const char* text;
        std::vector<std::pair<int32_t, std::string>> items;
    } rows[] = {
        {"1:Door,2:Yard", {{1, "Door"}, {2, "Yard"}}},
        {"1:A:B,3", {{1, "AB"}, {3, ""}}},
        {",,1:a,,", {{1, "a"}}},
        {"12345:x", {{1234, "x"}}},  // at most 4 characters of number
        {"::x", {{0, "x"}}},
        {"x:y", {{0, "y"}}},
        {"-2:neg", {{-2, "neg"}}},
        {"3:c,1:a,3:again,1", {{3, "again"}, {1, ""}}},  // a number keeps its first place
        {"", {}},
    };
    for (const row& r : rows) {
        std::vector<std::pair<int32_t, std::string>> got;
        for (channel_item_t& i : parse_channel_list(r.text)) got.emplace_back(i.number, i.name);
        EXPECT_EQ(got, r.items) << r.text;
    }
    EXPECT_TRUE(parse_channel_list(nullptr).empty());

    // A number listed again and again is one item, however long the text.
    std::string again;
    for (int i = 0; i < 200000; ++i) again += std::to_string(i % 3) + ":n,";
    EXPECT_EQ(parse_channel_list(again.c_str()).size(), 3u);

    // A long name is cut to 255 bytes without splitting a character.
    std::string long_item = "1:a";
    for (int i = 0; i < 200; ++i) long_item += "\xE4\xB8\x80";
    const std::vector<channel_item_t> cut = parse_channel_list(long_item.c_str());
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].name.size(), 253u);  // "a" and 84 three-byte characters
}

TEST_F(updates_test, the_channel_text_sets_the_type_and_the_channel_nodes) {
    struct row {
        const char* channel;
        int32_t type;
        std::vector<std::string> channels;  // names in list order
    } rows[] = {
        {"1:Door,2:Yard", NODE_TYPE_CHANNEL_DEVICE, {"Door", "Yard"}},
        {",1:a,2:b", NODE_TYPE_DEVICE, {}},
        {"1:a", NODE_TYPE_DEVICE, {}},
        {"1:a,", NODE_TYPE_CHANNEL_DEVICE, {"a"}},
        {"1:A:B,4", NODE_TYPE_CHANNEL_DEVICE, {"AB", ""}},
        {"-1:neg,2:b", NODE_TYPE_CHANNEL_DEVICE, {"b"}},
        {"3:c,3:again", NODE_TYPE_CHANNEL_DEVICE, {"again"}},
        {nullptr, NODE_TYPE_DEVICE, {}},
    };
    int32_t id = 100;
    for (const row& r : rows) {
        _WebDeviceInfo e = entry("d", nullptr, nullptr, r.channel);
        up_.apply_device_entry(++id, e, std::nullopt);
        device_r d = tree_.find_device_by_id(id);
        EXPECT_EQ(d.record()->type, r.type) << (r.channel ? r.channel : "null");
        EXPECT_EQ(child_names(d), r.channels) << (r.channel ? r.channel : "null");
    }
    // The channel node of "1:Door" carries the device's id, type 4 and its number.
    device_r door = tree_.find_device_by_id(101).get_channel(1);
    EXPECT_EQ(door.record()->id, 101);
    EXPECT_EQ(door.record()->type, NODE_TYPE_CHANNEL);
    EXPECT_EQ(static_cast<_WebChannelInfo*>(field(door.record()->info))->Channel, 1);
}

TEST_F(updates_test, a_device_down_to_one_channel_loses_its_channel_nodes) {
    _WebDeviceInfo two = entry("nvr", nullptr, nullptr, "1:a,2:b");
    up_.apply_device_entry(5, two, std::nullopt);
    EXPECT_EQ(type_counter_t<device_t>::count(), 4);
    _WebDeviceInfo one = entry("nvr", nullptr, nullptr, "1:a");
    up_.apply_device_entry(5, one, std::nullopt);
    EXPECT_EQ(tree_.find_device_by_id(5).record()->type, NODE_TYPE_DEVICE);
    EXPECT_EQ(type_counter_t<device_t>::count(), 2);
}

// What a device's channel children show: number, name, online, shown, id and type of each, in
// list order, then the shown count.
struct channel_view_t {
    std::vector<std::tuple<int32_t, std::string, bool, bool, int32_t, int32_t>> channels;
    int32_t shown = 0;
    bool operator==(const channel_view_t&) const = default;
};

channel_view_t channel_view(device_r d) {
    channel_view_t v;
    for (device_t* c : node_of(d)->children()) {
        const _NODE_RECORD* r = device_r(c).record();
        const auto* info = static_cast<const _WebChannelInfo*>(r->info);
        v.channels.emplace_back(info ? field(info->Channel) : -1, c->name() ? c->name() : "",
                                c->is_online(), c->is_valid(), field(r->id), field(r->type));
    }
    v.shown = d.get_children_count();
    return v;
}

TEST_F(updates_test,
       a_refreshed_channel_list_reads_as_a_fresh_one_and_keeps_the_channels_that_stay) {
    struct row {
        const char* name;
        const char* first;
        const char* second;
        std::vector<int32_t> kept;  // numbers whose node stays the same
    } rows[] = {
        {"unchanged", "1:a,2:b,3:c", "1:a,2:b,3:c", {1, 2, 3}},
        {"renamed", "1:a,2:b", "1:door,2:yard", {1, 2}},
        {"more", "1:a,2:b", "1:a,2:b,3:c,4:d", {1, 2}},
        {"fewer", "1:a,2:b,3:c,4:d", "4:d,2:b", {2, 4}},
        {"reordered", "1:a,2:b,3:c", "3:c,1:a,2:b", {1, 2, 3}},
        {"repeated", "1:a,2:b", "2:x,1:a,2:again", {1, 2}},
        {"none the same", "1:a,2:b", "5:e,6:f", {}},
        {"negative skipped", "1:a,2:b", "-1:n,2:b,7:g", {2}},
    };
    const auto now = device_tree_updates_t::server_now("2026-03-01T12:00:00");
    int32_t id = 200;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The device's first list, then a filter and a sort that leave their marks on the
        // channels: the refresh must show and order them as the list says.
        _WebDeviceInfo first = entry("nvr", nullptr, "2020-01-01T00:00:00", r.first);
        ASSERT_TRUE(up_.apply_device_entry(++id, first, now));
        device_r d = tree_.find_device_by_id(id);
        std::map<int32_t, device_t*> before;
        for (device_t* c : node_of(d)->children())
            before[static_cast<_WebChannelInfo*>(device_r(c).record()->info)->Channel] = c;
        node_of(d)->children().front()->set_valid(false);
        tree_.sort(d, 0);
        const int32_t nodes_before = type_counter_t<device_t>::count();

        _WebDeviceInfo second = entry("nvr", nullptr, "2026-03-01T11:59:00", r.second);
        ASSERT_TRUE(up_.apply_device_entry(id, second, now));

        // The same device's channels as a device seen for the first time gets them.
        device_manager_r fresh(bio_new);
        device_tree_updates_t fresh_up(fresh);
        {
            device_tree_lock_t hold(fresh);
            ASSERT_TRUE(fresh_up.apply_device_entry(id, second, now));
            EXPECT_EQ(channel_view(d), channel_view(fresh.find_device_by_id(id)));
        }
        fresh.reset();

        for (int32_t number : r.kept)
            EXPECT_EQ(node_of(d.get_channel(uint32_t(number))), before[number]) << number;
        // Channels the list no longer names are gone with their nodes.
        const int32_t listed = int32_t(node_of(d)->children().size());
        EXPECT_EQ(type_counter_t<device_t>::count(),
                  nodes_before - int32_t(before.size()) + listed);
        EXPECT_EQ(tree_.get_all_device_count(), id - 200) << "channels are no devices";
    }
}

TEST_F(updates_test, refreshing_channels_shows_a_hidden_channel_but_not_its_device) {
    _WebDeviceInfo e = entry("nvr", nullptr, nullptr, "1:a,2:b");
    up_.apply_device_entry(7, e, std::nullopt);
    device_r d = tree_.find_device_by_id(7);
    d.get_channel(2).set_valid(false);
    d.set_valid(false);
    EXPECT_EQ(tree_.get_all_device_count(), 0);
    up_.apply_device_entry(7, e, std::nullopt);
    EXPECT_FALSE(d.is_valid());
    EXPECT_EQ(root().get_children_count(), 0);
    EXPECT_EQ(tree_.get_all_device_count(), 0);
    EXPECT_TRUE(d.get_channel(2).is_valid());
    EXPECT_EQ(d.get_children_count(), 2);
}

TEST_F(updates_test, a_channel_device_holding_other_children_gets_its_channels_anew) {
    _WebDeviceInfo e = entry("nvr", nullptr, nullptr, "1:a,2:b");
    up_.apply_device_entry(7, e, std::nullopt);
    device_r d = tree_.find_device_by_id(7);
    // A device linked under the channel device by a caller: the list rebuilds the channels, as
    // clearing the list does, and the stray device goes with the old children.
    device_r stray = tree_.get_node(8, NODE_TYPE_DEVICE);
    d.append_child(stray);
    EXPECT_EQ(tree_.get_all_device_count(), 2);
    up_.apply_device_entry(7, e, std::nullopt);
    EXPECT_EQ(child_names(d), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(tree_.find_device_by_id(8).valid());
    EXPECT_EQ(tree_.get_all_device_count(), 1);
    EXPECT_EQ(valid_devices(root()), 1);
}

TEST_F(updates_test, a_device_moved_between_groups_keeps_its_node_and_channels) {
    up_.update_group_node(0, 1, "one", nullptr);
    up_.update_group_node(0, 2, "two", nullptr);
    up_.place_device(1, 10);
    _WebDeviceInfo e = entry("nvr", "SN10", nullptr, "1:a,2:b");
    up_.apply_device_entry(10, e, std::nullopt);
    device_r d = tree_.find_device_by_id(10);
    device_t* channel = node_of(d.get_channel(1));

    up_.begin_group_list();
    up_.update_group_node(0, 1, "one", nullptr);
    up_.update_group_node(0, 2, "two", nullptr);
    up_.place_device(2, 10);
    up_.begin_device_list();
    up_.apply_device_entry(10, e, std::nullopt);

    EXPECT_EQ(tree_.find_device_by_id(10), d);
    EXPECT_EQ(tree_.find_device_by_sn("SN10"), d);
    EXPECT_EQ(parent_of(10), tree_.find_group_by_id(2));
    EXPECT_EQ(tree_.find_group_by_id(1).get_children_count(), 0);
    EXPECT_EQ(valid_devices(tree_.find_group_by_id(1)), 0);
    EXPECT_EQ(valid_devices(tree_.find_group_by_id(2)), 1);
    EXPECT_EQ(node_of(d.get_channel(1)), channel);
    EXPECT_EQ(child_names(d), (std::vector<std::string>{"a", "b"}));
}

TEST_F(updates_test, an_unchanged_record_keeps_its_texts_and_a_changed_field_is_replaced) {
    _WebDeviceInfo e = entry("cam", "SN-1", nullptr, "1:a");
    e.URI = text("10.0.0.1:80");
    up_.apply_device_entry(3, e, std::nullopt);
    device_r d = tree_.find_device_by_id(3);
    auto* info = static_cast<_WebDeviceInfo*>(d.record()->info);
    const char* name = field(info->Name);
    const char* uri = field(info->URI);
    EXPECT_NE(name, field(e.Name)) << "the node holds its own copy";

    _WebDeviceInfo changed = e;
    changed.URI = text("10.0.0.2:80");
    changed.Description = text("new");
    changed.SN = nullptr;
    up_.apply_device_entry(3, changed, std::nullopt);
    EXPECT_EQ(field(info->Name), name);
    EXPECT_NE(field(info->URI), uri);
    EXPECT_STREQ(field(info->URI), "10.0.0.2:80");
    EXPECT_STREQ(field(info->Description), "new");
    EXPECT_EQ(field(info->SN), nullptr);
    EXPECT_EQ(tree_.find_device_by_sn("SN-1"), d) << "an indexed serial stays indexed";

    // A record handed back to its own node changes nothing.
    _NODE_RECORD self{3, NODE_TYPE_DEVICE, info, nullptr};
    d.set_device_config(DEVICE_COMMAND_RECORD, &self, k_node_record_length);
    EXPECT_STREQ(field(info->URI), "10.0.0.2:80");
    EXPECT_STREQ(field(info->Name), "cam");
}

TEST_F(updates_test, new_devices_start_at_the_top_and_serials_are_indexed_when_given) {
    _WebDeviceInfo with_sn = entry("cam", "SN-1");
    _WebDeviceInfo without_sn = entry("cam2");
    up_.apply_device_entry(8, with_sn, std::nullopt);
    up_.apply_device_entry(9, without_sn, std::nullopt);
    EXPECT_EQ(parent_of(8), root());
    EXPECT_EQ(tree_.find_device_by_sn("SN-1"), tree_.find_device_by_id(8));
    EXPECT_EQ(as_manager(tree_.get())->indexed_serials(), 1u);
    EXPECT_STREQ(name_of(tree_.find_device_by_id(9)), "cam2");
    EXPECT_EQ(up_.listed_device_ids(), (std::vector<int32_t>{8, 9}));
    up_.begin_device_list();
    EXPECT_TRUE(up_.listed_device_ids().empty());
}

TEST_F(updates_test, add_group_and_device_details) {
    up_.add_group(4, 0, "new", "comment");
    up_.add_group(5, 4, "child", nullptr);
    up_.add_group(6, 77, "no parent", nullptr);  // the next group list brings it
    EXPECT_EQ(tree_.find_group_by_id(5).get_parent(), tree_.find_group_by_id(4));
    EXPECT_FALSE(tree_.find_group_by_id(6).valid());

    _WebDeviceInfo full = entry("cam", "SN", nullptr, "1:a,2:b");
    full.URI = text("10.0.0.1:80");
    full.UseTransferService = 1;
    up_.apply_device_entry(30, full, std::nullopt);
    device_r d = tree_.find_device_by_id(30);
    _WebDeviceInfo details = entry("renamed");
    device_tree_updates_t::set_device_details(d, details);
    auto* info = static_cast<_WebDeviceInfo*>(d.record()->info);
    EXPECT_EQ(d.record()->id, 30);
    EXPECT_EQ(d.record()->type, NODE_TYPE_DEVICE);
    EXPECT_STREQ(field(info->Name), "renamed");
    EXPECT_EQ(field(info->URI), nullptr);
    EXPECT_EQ(info->UseTransferService, 0);
}

TEST_F(updates_test, the_list_end_removes_placed_devices_the_device_list_does_not_name) {
    // Group list: groups 1 and 2, devices 10, 11 in 1 and 12 in 2.
    up_.begin_group_list();
    up_.update_group_node(0, 1, "one", nullptr);
    up_.update_group_node(0, 2, "two", nullptr);
    up_.place_device(1, 10);
    up_.place_device(1, 11);
    up_.place_device(2, 12);
    // Device list naming 10 and 12 only, and a new device 13.
    up_.begin_device_list();
    const auto now = device_tree_updates_t::server_now("2026-03-01T12:00:00");
    for (int32_t id : {10, 12, 13}) {
        const std::string sn = "SN" + std::to_string(id);
        _WebDeviceInfo e = entry("d", sn.c_str(), "2026-03-01T11:59:00");
        up_.apply_device_entry(id, e, now);
    }
    up_.drop_missing_devices();
    EXPECT_EQ(up_.placed_device_ids(), (std::vector<int32_t>{11}));
    EXPECT_FALSE(tree_.find_device_by_id(11).valid());
    int32_t listed[] = {10, 12, 13};
    tree_.clear_invalid_device(listed, 3);
    EXPECT_EQ(tree_.get_all_device_count(), 3);
    EXPECT_EQ(parent_of(13), root()) << "until the next group list places it";

    // Second refresh: 12 moves to group 1, 10 is gone, 13 is placed in 2.
    up_.begin_group_list();
    up_.update_group_node(0, 1, "one", nullptr);
    up_.update_group_node(0, 2, "two", nullptr);
    up_.place_device(1, 12);
    up_.place_device(2, 13);
    int32_t groups[] = {1, 2};
    tree_.clear_invalid_group(groups, 2);
    up_.begin_device_list();
    for (int32_t id : {12, 13}) {
        _WebDeviceInfo e = entry("d", nullptr, "2026-03-01T11:00:00");
        up_.apply_device_entry(id, e, now);
    }
    up_.drop_missing_devices();
    EXPECT_TRUE(up_.placed_device_ids().empty()) << "nothing placed was missing";
    int32_t listed2[] = {12, 13};
    tree_.clear_invalid_device(listed2, 2);
    EXPECT_FALSE(tree_.find_device_by_id(10).valid());
    EXPECT_FALSE(tree_.find_device_by_sn("SN10").valid());
    EXPECT_EQ(parent_of(12), tree_.find_group_by_id(1));
    EXPECT_EQ(parent_of(13), tree_.find_group_by_id(2));
    EXPECT_FALSE(tree_.find_device_by_id(12).is_online());
    EXPECT_EQ(tree_.get_all_device_count(), 2);
}

TEST_F(updates_test, the_list_end_does_nothing_without_both_id_sets) {
    up_.place_device(0, 10);
    up_.drop_missing_devices();  // no device list yet
    EXPECT_TRUE(tree_.find_device_by_id(10).valid());
    EXPECT_EQ(up_.placed_device_ids(), (std::vector<int32_t>{10}));
}

// A recorder's channel list with channels 1..n named after prefix.
std::string channel_text(int n, const std::string& prefix, int skip = 0) {
    std::string out;
    for (int c = 1; c <= n; ++c) {
        if (c == skip) continue;
        if (!out.empty()) out += ',';
        out += std::to_string(c) + ':' + prefix + std::to_string(c);
    }
    return out;
}

std::vector<device_t*> child_nodes(device_r parent) {
    return node_of(parent)->children();
}

TEST_F(updates_test,
       a_refreshed_recorder_keeps_its_channel_nodes_and_a_changed_list_keeps_the_rules) {
    // More channels than a block of nodes holds, so that the channel nodes span blocks.
    const std::string first = channel_text(100, "cam");
    up_.apply_device_entry(7, entry("nvr", "SN7", nullptr, first.c_str()), std::nullopt);
    device_r d = tree_.find_device_by_id(7);
    const std::vector<device_t*> before = child_nodes(d);
    ASSERT_EQ(before.size(), 100u);
    const void* record = d.record()->info;

    // The same list again: the same nodes in the same places, the record where it was.
    up_.begin_device_list();
    up_.apply_device_entry(7, entry("nvr", "SN7", nullptr, first.c_str()), std::nullopt);
    EXPECT_EQ(child_nodes(d), before);
    EXPECT_EQ(d.record()->info, record);
    EXPECT_EQ(node_of(d.get_channel(50)), before[49]);

    // A hidden channel is shown again by the refresh, as a relisted channel is.
    d.get_channel(3).set_valid(false);
    EXPECT_EQ(d.get_children_count(), 99);
    up_.apply_device_entry(7, entry("nvr", "SN7", nullptr, first.c_str()), std::nullopt);
    EXPECT_EQ(d.get_children_count(), 100);
    EXPECT_TRUE(d.get_channel(3).is_valid());

    // Renamed channels keep their nodes; a channel left out goes, the others keep theirs.
    const std::string renamed = channel_text(100, "door", 40);
    up_.apply_device_entry(7, entry("nvr", "SN7", nullptr, renamed.c_str()), std::nullopt);
    const std::vector<device_t*> after = child_nodes(d);
    ASSERT_EQ(after.size(), 99u);
    for (std::size_t i = 0; i < after.size(); ++i) {
        const std::size_t was = i < 39 ? i : i + 1;
        EXPECT_EQ(after[i], before[was]) << i;
        EXPECT_EQ(std::string(after[i]->name()), "door" + std::to_string(was + 1)) << i;
    }

    // Numbers out of order and repeated: in the order they first appear, the last name kept.
    up_.apply_device_entry(7, entry("nvr", "SN7", nullptr, "5:e,2:b,5:E,1:a"), std::nullopt);
    EXPECT_EQ(child_names(d), (std::vector<std::string>{"E", "b", "a"}));
    EXPECT_EQ(child_nodes(d), (std::vector<device_t*>{before[4], before[1], before[0]}));

    // A new recorder whose list repeats a number gets one node for it.
    up_.apply_device_entry(8, entry("nvr2", "SN8", nullptr, "1:a,1:b,2:c"), std::nullopt);
    EXPECT_EQ(child_names(tree_.find_device_by_id(8)), (std::vector<std::string>{"b", "c"}));
}

TEST_F(updates_test, a_large_group_keeps_its_order_through_list_updates) {
    // Nodes by the hundred: more than one block of the tree's node storage.
    up_.update_group_node(0, 1, "one", nullptr);
    up_.update_group_node(0, 2, "two", nullptr);
    for (int32_t id = 10; id < 310; ++id) up_.place_device(1, id);
    up_.begin_device_list();
    std::vector<int32_t> listed;
    for (int32_t id = 10; id < 310; ++id) {
        const std::string sn = "SN" + std::to_string(id);
        up_.apply_device_entry(id, entry("cam", sn.c_str(), nullptr, "1:a,2:b"), std::nullopt);
        listed.push_back(id);
    }
    up_.drop_missing_devices();
    tree_.clear_invalid_device(listed.data(), int32_t(listed.size()));

    // Every third device moves to group 2, every fifth leaves the device list.
    up_.begin_group_list();
    for (int32_t id = 10; id < 310; ++id) up_.place_device(id % 3 == 0 ? 2 : 1, id);
    up_.begin_device_list();
    listed.clear();
    for (int32_t id = 10; id < 310; ++id) {
        if (id % 5 == 0) continue;
        const std::string sn = "SN" + std::to_string(id);
        up_.apply_device_entry(id, entry("cam", sn.c_str(), nullptr, "1:a,2:b"), std::nullopt);
        listed.push_back(id);
    }
    up_.drop_missing_devices();
    tree_.clear_invalid_device(listed.data(), int32_t(listed.size()));

    std::vector<int32_t> in_one, in_two;
    for (int32_t id = 10; id < 310; ++id) {
        if (id % 5 == 0) continue;
        (id % 3 == 0 ? in_two : in_one).push_back(id);
    }
    auto ids_of = [](device_r g) {
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < g.get_children_count(); ++i)
            ids.push_back(g.get_child_at(uint32_t(i)).record()->id);
        return ids;
    };
    EXPECT_EQ(ids_of(tree_.find_group_by_id(1)), in_one);
    EXPECT_EQ(ids_of(tree_.find_group_by_id(2)), in_two);
    EXPECT_EQ(tree_.get_all_device_count(), int32_t(in_one.size() + in_two.size()));
    EXPECT_EQ(tree_.find_device_by_sn("SN15").valid(), false);
    EXPECT_EQ(tree_.find_device_by_sn("SN16"), tree_.find_device_by_id(16));
}

TEST_F(updates_test, a_devices_texts_follow_every_update) {
    _WebDeviceInfo e = entry("cam", "SN-1", "2026-03-01T10:00:00", "1:a");
    e.URI = text("10.0.0.1:80");
    up_.apply_device_entry(3, e, std::nullopt);
    device_r d = tree_.find_device_by_id(3);
    auto* info = static_cast<_WebDeviceInfo*>(d.record()->info);

    // Many small changes, one after the other: each update reads back as given.
    for (int round = 0; round < 50; ++round) {
        const std::string uri = "10.0.0." + std::to_string(round) + ":80";
        const std::string name = std::string(std::size_t(round % 7), 'n') + "cam";
        _WebDeviceInfo next = e;
        next.URI = text(uri.c_str());
        next.Name = text(name.c_str());
        next.Description = round % 2 ? text("odd") : nullptr;
        up_.apply_device_entry(3, next, std::nullopt);
        ASSERT_EQ(d.record()->info, info) << "the record stays where it is";
        EXPECT_STREQ(field(info->URI), uri.c_str());
        EXPECT_STREQ(field(info->Name), name.c_str());
        EXPECT_STREQ(field(info->SN), "SN-1");
        EXPECT_STREQ(field(info->LastUpdate), "2026-03-01T10:00:00");
        EXPECT_EQ(field(info->Description) != nullptr, round % 2 == 1);
    }

    // Texts far longer than the first ones, then short ones again.
    const std::string long_name(4000, 'x');
    _WebDeviceInfo grown = e;
    grown.Name = text(long_name.c_str());
    grown.Software = text("v2");
    up_.apply_device_entry(3, grown, std::nullopt);
    EXPECT_EQ(std::string(field(info->Name)), long_name);
    EXPECT_STREQ(field(info->Software), "v2");
    EXPECT_STREQ(field(info->URI), "10.0.0.1:80");
    up_.apply_device_entry(3, e, std::nullopt);
    EXPECT_STREQ(field(info->Name), "cam");
    EXPECT_EQ(field(info->Software), nullptr);

    // A record built from the node's own texts, one of them changed.
    _WebDeviceInfo own = *info;
    own.LoginKey = text("key");
    _NODE_RECORD with{3, NODE_TYPE_DEVICE, &own, nullptr};
    d.set_device_config(DEVICE_COMMAND_RECORD, &with, k_node_record_length);
    EXPECT_STREQ(field(info->LoginKey), "key");
    EXPECT_STREQ(field(info->Name), "cam");
    EXPECT_STREQ(field(info->URI), "10.0.0.1:80");

    // A text someone put into the record is the record's: replaced (and freed) by the next
    // update that changes it, kept by one that does not.
    info->Screenshot = mem_strdup("shot");
    _WebDeviceInfo same = *info;
    up_.apply_device_entry(3, same, std::nullopt);
    EXPECT_STREQ(field(info->Screenshot), "shot");
    _WebDeviceInfo other = *info;
    other.Screenshot = text("other");
    up_.apply_device_entry(3, other, std::nullopt);
    EXPECT_STREQ(field(info->Screenshot), "other");

    // The channel's record keeps its name through renames of every length.
    device_r channel = d.get_channel(1);
    for (const char* list : {"1:a,2:b", "1:a much longer channel name than before,2:b", "1:,2:b"}) {
        _WebDeviceInfo r = e;
        r.Channel = text(list);
        up_.apply_device_entry(3, r, std::nullopt);
        EXPECT_EQ(std::string(name_of(d.get_channel(1))),
                  std::string(list).substr(2, std::string(list).find(',') - 2));
    }
    (void)channel;
}

// A group list places each group's devices together and a device list end deletes thousands of
// devices at once, both reading ahead through their ids: every order, move, id set and index
// must come out as placing and deleting one id at a time gives it.
TEST_F(updates_test, batched_placement_and_list_end_keep_order_ids_and_indexes) {
    constexpr int32_t count = 600, unknown = 9999;
    auto serial = [](int32_t id) { return "SN" + std::to_string(id); };
    auto list_devices = [&](const std::vector<int32_t>& ids) {
        up_.begin_device_list();
        for (int32_t id : ids) {
            const std::string sn = serial(id);
            const char* channels = id % 4 == 0 ? "1:a,2:b,3:c" : "1:a";
            up_.apply_device_entry(id, entry("cam", sn.c_str(), nullptr, channels), std::nullopt);
        }
        up_.drop_missing_devices();
        tree_.clear_invalid_device(const_cast<int32_t*>(ids.data()), int32_t(ids.size()));
    };
    auto listed_ids = [](device_r g) {
        std::vector<int32_t> ids;
        for (device_t* c : node_of(g)->children()) ids.push_back(c->id());
        return ids;
    };
    std::vector<int32_t> all(count);
    std::iota(all.begin(), all.end(), 1);
    list_devices(all);  // every device at the top level, in id order
    ASSERT_EQ(listed_ids(root()).size(), std::size_t(count));

    // Group list: 1 takes 1..300 shuffled, with ids that name nothing and one new device mixed
    // in; 2 takes 301..450; 3 (under 2) takes 451..600 from the highest down.
    std::vector<int32_t> one(all.begin(), all.begin() + 300);
    std::shuffle(one.begin(), one.end(), std::mt19937(7));
    std::vector<int32_t> two(all.begin() + 300, all.begin() + 450);
    std::vector<int32_t> three(all.rbegin(), all.rbegin() + 150);
    std::vector<int32_t> given_one = one;
    given_one.insert(given_one.begin() + 17, 0);
    given_one.insert(given_one.begin() + 40, -5);
    given_one.insert(given_one.begin() + 41, unknown);
    up_.begin_group_list();
    up_.update_group_node(0, 1, "one", nullptr);
    up_.place_devices(1, given_one.data(), given_one.size());
    up_.update_group_node(0, 2, "two", nullptr);
    up_.place_devices(2, two.data(), two.size());
    up_.update_group_node(2, 3, "three", nullptr);
    up_.place_devices(3, three.data(), three.size());
    one.insert(one.begin() + 39, unknown);  // made in place, after the 39 placed before it
    EXPECT_EQ(listed_ids(tree_.find_group_by_id(1)), one);
    std::vector<int32_t> in_two = two;
    in_two.push_back(3);  // group 3, listed after the devices placed before it
    EXPECT_EQ(listed_ids(tree_.find_group_by_id(2)), in_two);
    EXPECT_EQ(listed_ids(tree_.find_group_by_id(3)), three);
    EXPECT_EQ(listed_ids(root()), (std::vector<int32_t>{1, 2}));
    std::vector<int32_t> placed = all;
    placed.push_back(unknown);
    EXPECT_EQ(up_.placed_device_ids(), placed);

    // Device list without the multiples of 7 and without the new device: those go at the list
    // end, channels and serials with them; every list keeps the order of those that stay.
    std::vector<int32_t> kept, dropped;
    for (int32_t id : all) (id % 7 == 0 ? dropped : kept).push_back(id);
    list_devices(kept);
    dropped.push_back(unknown);
    EXPECT_EQ(up_.placed_device_ids(), dropped);
    for (int32_t id : dropped) {
        EXPECT_FALSE(tree_.find_device_by_id(id).valid()) << id;
        EXPECT_FALSE(tree_.find_device_by_sn(serial(id).c_str()).valid()) << id;
    }
    auto without_dropped = [](std::vector<int32_t> ids) {
        std::erase_if(ids, [](int32_t id) { return id % 7 == 0 || id == unknown; });
        return ids;
    };
    EXPECT_EQ(listed_ids(tree_.find_group_by_id(1)), without_dropped(one));
    EXPECT_EQ(listed_ids(tree_.find_group_by_id(3)), without_dropped(three));
    EXPECT_EQ(tree_.get_all_device_count(), int32_t(kept.size()));

    // Group list without group 3, its devices with it; every fifth device of group 1 moves to 2.
    std::vector<int32_t> stay, moved;
    for (int32_t id : without_dropped(one)) (id % 5 == 0 ? moved : stay).push_back(id);
    up_.begin_group_list();
    up_.update_group_node(0, 1, "one", nullptr);
    up_.place_devices(1, stay.data(), stay.size());
    up_.update_group_node(0, 2, "two", nullptr);
    std::vector<int32_t> to_two = without_dropped(two);
    to_two.insert(to_two.end(), moved.begin(), moved.end());
    up_.place_devices(2, to_two.data(), to_two.size());
    int32_t groups[] = {1, 2};
    tree_.clear_invalid_group(groups, 2);
    EXPECT_EQ(listed_ids(tree_.find_group_by_id(1)), stay);
    EXPECT_EQ(listed_ids(tree_.find_group_by_id(2)), to_two);
    EXPECT_FALSE(tree_.find_group_by_id(3).valid());
    for (int32_t id : without_dropped(three)) {
        EXPECT_FALSE(tree_.find_device_by_id(id).valid()) << id;
        EXPECT_FALSE(tree_.find_device_by_sn(serial(id).c_str()).valid()) << id;
    }
    const std::size_t left = stay.size() + to_two.size();
    EXPECT_EQ(tree_.get_all_device_count(), int32_t(left));
    const device_manager_t* manager = as_manager(tree_.get());
    EXPECT_EQ(manager->indexed_devices(), left);
    EXPECT_EQ(manager->indexed_serials(), left);
    EXPECT_EQ(manager->indexed_groups(), 3u) << "the root, 1 and 2";
}

}  // namespace
}  // namespace cloud::test
