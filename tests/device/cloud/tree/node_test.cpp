// The tree node: records in and out, children and their counters, channels on demand.
#include <cstring>

#include "tree_fixture.h"

namespace cloud::test {
namespace {

using node_test = tree_test;

TEST_F(node_test, new_node_is_empty_shown_and_offline) {
    // Made outside the tree, the node is in no list that would release it, so the test does so
    // itself with reset at the end.
    device_r n(bio_new);
    ASSERT_TRUE(n.valid());
    EXPECT_EQ(n.get_children_count(), 0);
    EXPECT_TRUE(n.is_valid());
    EXPECT_FALSE(n.is_online());
    void* out = nullptr;
    int32_t length = -1;
    n.get_device_config(DEVICE_COMMAND_RECORD, &out, &length);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(length, 24);
    auto* rec = static_cast<_NODE_RECORD*>(out);
    EXPECT_EQ(rec->id, 0);
    EXPECT_EQ(rec->type, NODE_TYPE_NONE);
    EXPECT_EQ(field(rec->info), nullptr);
    // The variables still hold the record and 24 from the call before, so the null and the 0 show
    // that an unknown command overwrites both.
    n.get_device_config(7, &out, &length);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0);
    n.get_device_config(DEVICE_COMMAND_RECORD, nullptr, &length);  // nothing to fill: no crash
    n.reset();
}

TEST_F(node_test, id_rules_differ_between_devices_and_groups) {
    struct row {
        int32_t type;
        int32_t new_id;
        int32_t expected;
    } rows[] = {
        {NODE_TYPE_DEVICE, 0, 25},          // 0 keeps a device's id
        {NODE_TYPE_CHANNEL_DEVICE, 0, 25},  //
        {NODE_TYPE_DEVICE, 31, 31},         //
        {NODE_TYPE_GROUP, 0, 0},            // a group takes the 0
        {NODE_TYPE_CHANNEL, 0, 0},          //
    };
    // Each row needs a new node, because a node keeps its kind and a device's record could not
    // turn into a group's.
    for (const row& r : rows) {
        device_r n(bio_new);
        // Gives the node the id 25. The second call then passes new_id: a device type reads 0 as
        // no new id and stays at 25, a group or channel stores the 0.
        n.set_record(25, r.type, nullptr);
        n.set_record(r.new_id, r.type, nullptr);
        EXPECT_EQ(n.record()->id, r.expected) << "type " << r.type;
        EXPECT_EQ(n.record()->type, r.type);
        EXPECT_NE(field(n.record()->info), nullptr) << "an empty record of the type is made";
        n.reset();
    }
}

TEST_F(node_test, device_record_is_copied_and_replaced_field_by_field) {
    device_r n(bio_new);
    _WebDeviceInfo first{};
    first.Name = text("door");
    first.SN = text("SN1");
    first.Reserved3 = text("never kept by a reply, but copied like the rest");
    first.MediaType = 5;
    first.Upgrade = -1;
    n.set_record(9, NODE_TYPE_DEVICE, &first);
    // The pointer is used again after the second set_record, so that call has to refill this
    // record in place; freeing it and making another would leave the pointer dangling.
    auto* mine = static_cast<_WebDeviceInfo*>(n.record()->info);
    ASSERT_NE(field(mine->Name), field(first.Name)) << "the node keeps its own copy";
    EXPECT_STREQ(field(mine->Name), "door");
    EXPECT_EQ(mine->MediaType, 5);
    EXPECT_EQ(mine->Upgrade, -1);

    _WebDeviceInfo second{};  // every text empty, every number 0
    second.SN = text("SN2");
    // Both device types use the same record structure, so a device may change between them, unlike
    // the change to a group that a_node_keeps_its_kind refuses.
    n.set_record(9, NODE_TYPE_CHANNEL_DEVICE, &second);
    EXPECT_EQ(field(mine->Name), nullptr) << "an empty text empties the field";
    EXPECT_EQ(field(mine->Reserved3), nullptr);
    EXPECT_STREQ(field(mine->SN), "SN2");
    EXPECT_EQ(mine->MediaType, 0);
    EXPECT_EQ(n.record()->type, NODE_TYPE_CHANNEL_DEVICE);
    n.reset();
}

TEST_F(node_test, a_node_keeps_its_kind) {
    device_r n(bio_new);
    _WebDeviceInfo dev{};
    dev.Name = text("cam");
    n.set_record(4, NODE_TYPE_DEVICE, &dev);
    _WebGroupInfo grp{text("shop"), nullptr};
    n.set_record(4, NODE_TYPE_GROUP, &grp);  // refused: the stored record is a device's
    n.set_record(4, 9, &grp);                // no such type
    EXPECT_EQ(n.record()->type, NODE_TYPE_DEVICE);
    EXPECT_STREQ(static_cast<_WebDeviceInfo*>(field(n.record()->info))->Name, "cam");

    _WebGroupInfo root_name{text("not for the root"), nullptr};
    root().set_record(0, NODE_TYPE_DEVICE, &dev);  // the root stays a group
    EXPECT_EQ(root().record()->type, NODE_TYPE_GROUP);
    root().set_record(0, NODE_TYPE_GROUP, &root_name);
    EXPECT_STREQ(name_of(root()), "not for the root");
    n.reset();
}

TEST_F(node_test, both_commands_hand_out_the_same_record_and_copy_servers) {
    device_r n(bio_new);
    _TRANSFER_SERVER_INFO servers{text("nat1"), 7000, text("nat2"), 7001, text("relay"), 8000};
    _NODE_RECORD with{0, 0, nullptr, &servers};
    n.set_device_config(DEVICE_COMMAND_WITH_SERVERS, &with, 24);
    _NODE_RECORD without{0, 0, nullptr, nullptr};
    // The servers stored by the call before must stay, and the reads below look for them.
    n.set_device_config(DEVICE_COMMAND_WITH_SERVERS, &without, 24);  // no extra: nothing

    void* a = nullptr;
    void* b = nullptr;
    int32_t len = 0;
    n.get_device_config(DEVICE_COMMAND_WITH_SERVERS, &a, &len);
    // The extra pointer has to be taken before the next read. Both commands return the one record
    // of the node; this one fills in extra and DEVICE_COMMAND_RECORD sets it to null.
    auto* kept = static_cast<_TRANSFER_SERVER_INFO*>(static_cast<_NODE_RECORD*>(a)->extra);
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(field(kept->relay_server_ip), field(servers.relay_server_ip));
    EXPECT_STREQ(field(kept->relay_server_ip), "relay");
    EXPECT_EQ(kept->nat_server_port2, 7001);
    EXPECT_EQ(n.record()->type, NODE_TYPE_NONE) << "command 2 leaves id, type and info alone";
    n.get_device_config(DEVICE_COMMAND_RECORD, &b, &len);
    EXPECT_EQ(a, b);
    EXPECT_EQ(static_cast<_NODE_RECORD*>(b)->extra, nullptr);
    n.reset();
}

TEST_F(node_test, hidden_children_are_skipped_by_count_and_index) {
    device_r g = group(1, "G");
    device_r a = device(11, "a", g);
    device_r b = device(12, "b", g);
    device_r c = device(13, "c", g);
    b.set_valid(false);
    EXPECT_EQ(g.get_children_count(), 2);
    EXPECT_EQ(g.get_child_at(0), a);
    // The index counts shown children only: with b hidden, index 1 passes over it to c.
    EXPECT_EQ(g.get_child_at(1), c);
    EXPECT_FALSE(g.get_child_at(2).valid());
    // As a signed number this index would be -1, and a signed comparison with the count alone
    // would let it through.
    EXPECT_FALSE(g.get_child_at(0xFFFFFFFFu).valid());
    b.set_valid(true);
    // Hiding did not take b out of the list, so it comes back at its old place, before c.
    EXPECT_EQ(g.get_child_at(1), b);
}

TEST_F(node_test, showing_and_hiding_a_device_moves_the_counts_up_to_the_root) {
    device_r g = group(1, "G");
    device_r d = device(11, "D", g);
    device(12, "E", g);
    EXPECT_EQ(valid_devices(root()), 2);
    d.set_valid(false);
    EXPECT_EQ(g.get_children_count(), 1);
    EXPECT_EQ(valid_devices(g), 1);
    EXPECT_EQ(valid_devices(root()), 1);
    d.set_valid(true);
    EXPECT_EQ(g.get_children_count(), 2);
    EXPECT_EQ(valid_devices(root()), 2);

    // Showing a device whose group is hidden shows the group first.
    d.set_valid(false);
    g.set_valid(false);
    EXPECT_EQ(root().get_children_count(), 0);
    d.set_valid(true);
    EXPECT_TRUE(g.is_valid());
    EXPECT_EQ(root().get_children_count(), 1);
    EXPECT_EQ(valid_devices(root()), 2);
}

TEST_F(node_test, a_hidden_device_moved_between_groups_leaves_no_drift) {
    device_r g1 = group(1, "G1");
    device_r g2 = group(2, "G2");
    device_r d = device(11, "D", g1);
    d.set_valid(false);
    // The call unlinks d without releasing it, so it can be appended elsewhere. Being hidden, d
    // was already off the counts, and unlinking must not subtract it again.
    ASSERT_TRUE(g1.delete_child_from_list(d));
    g2.append_child(d);
    EXPECT_EQ(valid_devices(g1), 0);
    EXPECT_EQ(valid_devices(g2), 0) << "a hidden device is not counted where it lands";
    EXPECT_EQ(valid_devices(root()), 0);
    d.set_valid(true);
    EXPECT_EQ(valid_devices(g2), 1);
    EXPECT_EQ(valid_devices(root()), 1);

    // A whole group moves with its counts.
    ASSERT_TRUE(root().delete_child_from_list(g2));
    // G2's count of 1 leaves the root with it; appending G2 to G1 adds that 1 to G1 and again to
    // the root.
    EXPECT_EQ(valid_devices(root()), 0);
    g1.append_child(g2);
    EXPECT_EQ(valid_devices(g1), 1);
    EXPECT_EQ(valid_devices(root()), 1);
}

TEST_F(node_test, delete_child_from_list_hands_the_child_back) {
    device_r g = group(1, "G");
    device_r other = group(2, "other");
    device_r d = device(11, "D", g);
    EXPECT_FALSE(other.delete_child_from_list(d));
    EXPECT_FALSE(g.delete_child_from_list(device_r()));
    EXPECT_EQ(g.get_children_count(), 1);

    EXPECT_TRUE(g.delete_child_from_list(d));
    EXPECT_EQ(g.get_children_count(), 0);
    EXPECT_EQ(d.get_parent(), g) << "the old parent stays until the child is relinked";
    EXPECT_EQ(valid_devices(root()), 0);
    d.set_valid(false);  // not listed: no counter of the old parent moves
    EXPECT_EQ(g.get_children_count(), 0);
    // D has to be shown before it is appended, as append_child counts only a shown device.
    d.set_valid(true);
    other.append_child(d);
    EXPECT_EQ(d.get_parent(), other);
    EXPECT_EQ(valid_devices(root()), 1);
}

TEST_F(node_test, appending_never_makes_a_cycle_and_moves_a_listed_child) {
    device_r g = group(1, "G");
    device_r h = group(2, "H", g);
    // Both appends are refused and leave the tree as it was: either would make g its own ancestor,
    // and a walk up the parents or down the lists would never end.
    h.append_child(g);  // g is h's parent
    g.append_child(g);
    EXPECT_EQ(h.get_parent(), g);
    EXPECT_EQ(g.get_parent(), root());
    EXPECT_EQ(g.get_children_count(), 1);

    device_r d = device(11, "D", g);
    h.append_child(d);  // still listed under g: it moves, its reference with it
    EXPECT_EQ(g.get_children_count(), 1);
    EXPECT_EQ(h.get_children_count(), 1);
    EXPECT_EQ(valid_devices(h), 1);
    EXPECT_EQ(valid_devices(root()), 1);
}

TEST_F(node_test, channels_are_made_only_for_the_numbers_asked_for) {
    device_r plain = device(11, "one channel", root(), true);
    EXPECT_FALSE(plain.get_channel(0).valid());
    EXPECT_EQ(plain.get_children_count(), 0);

    device_r d = device(12, "nvr", root(), true, nullptr, NODE_TYPE_CHANNEL_DEVICE);
    device_r c3 = d.get_channel(3);
    ASSERT_TRUE(c3.valid());
    EXPECT_EQ(d.get_children_count(), 1) << "no nodes for channels 0 to 2";
    EXPECT_EQ(c3.get_parent(), d);
    EXPECT_EQ(d.get_channel(3), c3);
    device_r c1 = d.get_channel(1);
    EXPECT_EQ(d.get_children_count(), 2);
    _WebChannelInfo info{1, text("Door")};
    // The id is that of the device, 12; the channel number is in the record. It has to be 1 again,
    // since later lookups of channel 1 go by it.
    c1.set_record(12, NODE_TYPE_CHANNEL, &info);
    EXPECT_EQ(d.get_channel(1), c1) << "found again by its record's number";
    EXPECT_EQ(valid_devices(root()), 2) << "channels are not devices";
}

TEST_F(node_test, clearing_channels_releases_them_and_keeps_the_device_counts) {
    device_r g = group(1, "G");
    device_r d = device(12, "nvr", g, true, nullptr, NODE_TYPE_CHANNEL_DEVICE);
    for (uint32_t i = 0; i < 4; ++i) d.get_channel(i);
    EXPECT_EQ(type_counter_t<device_t>::count(), 7);  // root, G, nvr, 4 channels
    d.clear_children_list();
    EXPECT_EQ(type_counter_t<device_t>::count(), 3);
    EXPECT_EQ(d.get_children_count(), 0);
    // Clearing takes four children off the list but must not lower the device counts: nvr itself
    // is the one device counted.
    EXPECT_EQ(valid_devices(g), 1);
    EXPECT_EQ(valid_devices(root()), 1);
}

TEST_F(node_test, removing_a_group_releases_what_it_still_lists) {
    device_r g = group(1, "G");
    device(11, "a", g);
    device(12, "b", g);
    EXPECT_EQ(type_counter_t<device_t>::count(), 4);
    // Unlike delete_child_from_list, remove_child gives up the list's reference. Nothing else
    // holds G, so it is released with both devices, and g must not be used after this.
    root().remove_child(g);
    EXPECT_EQ(type_counter_t<device_t>::count(), 1);
    EXPECT_EQ(valid_devices(root()), 0);
    EXPECT_FALSE(tree_.find_device_by_id(11).valid()) << "released nodes leave the indexes";
    EXPECT_FALSE(tree_.find_group_by_id(1).valid());
}

TEST_F(node_test, a_node_held_elsewhere_outlives_its_removal_without_a_stale_parent) {
    device_r g = group(1, "G");
    device_r d = device(11, "D", g);
    // Adds a reference beside the one of G's list, which remove_child gives up; d then stays alive
    // on this one.
    d.retain();
    g.remove_child(d);
    // Here the parent is cleared, where delete_child_from_list leaves the old one. Otherwise d,
    // which may outlive G, could point to a released node.
    EXPECT_FALSE(d.get_parent().valid());
    EXPECT_EQ(tree_.find_device_by_id(11), d) << "still indexed: only unlinked";
    d.set_valid(false);
    EXPECT_EQ(g.get_children_count(), 0);
    // Gives up the last reference; the node is released and leaves the index as it goes.
    d.reset();
    EXPECT_FALSE(tree_.find_device_by_id(11).valid());
}

}  // namespace
}  // namespace cloud::test
