// The tree manager: node making and lookups, serial numbers, deletions and the indexes after
// them.
#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "tree_fixture.h"

namespace cloud::test {
namespace {

using manager_test = tree_test;

// Reaches the manager behind the handle for its index sizes. A size of 0 shows that no entry at
// all was left behind, which lookups of single ids cannot show.
device_manager_t* impl(device_manager_r m) {
    return as_manager(m.get());
}

TEST_F(manager_test, a_new_tree_is_a_root_group_answering_id_0) {
    device_r r = root();
    ASSERT_TRUE(r.valid());
    EXPECT_EQ(r.record()->type, NODE_TYPE_GROUP);
    EXPECT_EQ(r.record()->id, 0);
    EXPECT_EQ(tree_.find_group_by_id(0), r);
    EXPECT_EQ(tree_.find_device_by_id(0), r);
    // Id 0 belongs to the root for both kinds, so asking for a device finds the group instead of
    // making a node.
    EXPECT_EQ(tree_.get_node(0, NODE_TYPE_DEVICE), r);
    EXPECT_EQ(tree_.get_all_device_count(), 0);
    EXPECT_FALSE(tree_.get_all_device_at(0).valid());
}

TEST_F(manager_test, get_node_finds_or_makes_and_refuses_type_0_and_negative_ids) {
    device_r g = tree_.get_node(7, NODE_TYPE_GROUP);
    EXPECT_EQ(tree_.get_node(7, NODE_TYPE_GROUP), g);
    EXPECT_EQ(type_counter_t<device_t>::count(), 2);
    EXPECT_FALSE(tree_.get_node(5, NODE_TYPE_NONE).valid());
    EXPECT_FALSE(tree_.get_node(-1, NODE_TYPE_GROUP).valid());
    EXPECT_FALSE(tree_.get_node(-1, NODE_TYPE_DEVICE).valid());
    EXPECT_EQ(type_counter_t<device_t>::count(), 2);

    device_r d = tree_.get_node(9, NODE_TYPE_DEVICE);
    ASSERT_TRUE(d.valid());
    EXPECT_EQ(d.record()->type, NODE_TYPE_DEVICE);
    EXPECT_NE(field(d.record()->info), nullptr);
    EXPECT_EQ(tree_.find_device_by_id(9), d);
    EXPECT_FALSE(tree_.find_group_by_id(9).valid());
    EXPECT_FALSE(d.get_parent().valid()) << "linking is the caller's";
    // This call makes a third node, device 7, beside group 7; it is linked below through
    // find_device_by_id.
    EXPECT_EQ(tree_.get_node(7, NODE_TYPE_DEVICE).record()->type, NODE_TYPE_DEVICE)
        << "devices and groups have their own ids";
    // get_node leaves the three nodes in no list. A listed node is released together with its
    // parent, so after linking them the test has nothing to release itself.
    root().append_child(g);
    root().append_child(d);
    root().append_child(tree_.find_device_by_id(7));
}

TEST_F(manager_test, the_first_node_of_a_serial_keeps_it_and_case_matters) {
    device_r a = device(1, "a", root(), false, "ABC123");
    device_r b = device(2, "b");
    // The serial already belongs to a, so b does not get it and the lookup below still gives a.
    // The empty serial after it makes no entry either.
    tree_.update_sn(b, "ABC123");
    tree_.update_sn(b, "");
    tree_.update_sn(a, "ABC124");  // a second serial of the same node
    EXPECT_EQ(tree_.find_device_by_sn("ABC123"), a);
    // A new serial adds an entry and leaves the old one, so both lead to a.
    EXPECT_EQ(tree_.find_device_by_sn("ABC124"), a);
    EXPECT_FALSE(tree_.find_device_by_sn("abc123").valid());
    EXPECT_FALSE(tree_.find_device_by_sn("").valid());
    EXPECT_FALSE(tree_.find_device_by_sn(nullptr).valid());
}

TEST_F(manager_test, clear_invalid_device_keeps_the_listed_devices) {
    device_r g = group(1, "G");
    device(3, "three", g, false, "S3");
    device(4, "four", g, false, "S4");
    device(5, "five", root(), false, "S5");
    int32_t keep[] = {3, 5};
    tree_.clear_invalid_device(keep, 2);
    EXPECT_FALSE(tree_.find_device_by_id(4).valid());
    EXPECT_FALSE(tree_.find_device_by_sn("S4").valid());
    EXPECT_TRUE(tree_.find_device_by_id(3).valid());
    EXPECT_TRUE(tree_.find_device_by_sn("S5").valid());
    EXPECT_EQ(child_names(g), (std::vector<std::string>{"three"}));
    EXPECT_EQ(type_counter_t<device_t>::count(), 4);
    EXPECT_EQ(tree_.get_all_device_count(), 2);

    int32_t any[] = {3};
    tree_.clear_invalid_device(any, -1);  // a list with a negative count keeps nothing
    EXPECT_EQ(impl(tree_)->indexed_devices(), 0u);
    EXPECT_EQ(impl(tree_)->indexed_serials(), 0u);
    EXPECT_EQ(tree_.get_all_device_count(), 0);
    // G stays although it is empty now: this list, even with its negative count, removes devices
    // only, while a null list takes the groups as well.
    EXPECT_EQ(child_names(root()), (std::vector<std::string>{"G"}));
}

// Whatever its shape, each list names 10, 11, 12 and 14 and no other existing device, so the
// result is the same: 13, 15 and 2000000001 go. The remaining entries, INT32_MIN and INT32_MAX
// among them, match no device and change nothing.
TEST_F(manager_test, keep_lists_dense_sparse_unsorted_and_at_the_id_limits) {
    struct row {
        const char* name;
        std::vector<int32_t> keep;
    } rows[] = {
        {"dense, in order", {10, 11, 12, 14}},
        {"dense, unsorted and repeated", {14, 10, 12, 10, 11}},
        {"sparse", {10, 1000000, 12, 2000000000, 11, 14}},
        {"the id limits", {INT32_MIN, 10, 11, 12, 14, INT32_MAX}},
        {"negative ids beside", {-5, -1, 10, 11, 12, 14}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (int32_t id = 10; id <= 15; ++id) device(id, "d");
        device(2000000001, "far");
        std::vector<int32_t> keep = r.keep;
        tree_.clear_invalid_device(keep.data(), int32_t(keep.size()));
        std::vector<int32_t> left;
        for (int32_t id : {10, 11, 12, 13, 14, 15, 2000000001})
            if (tree_.find_device_by_id(id)) left.push_back(id);
        EXPECT_EQ(left, (std::vector<int32_t>{10, 11, 12, 14}));
        // Empties the tree, so that the next row can make the same ids again.
        tree_.clear_invalid_device(nullptr, 0);
    }
    for (int32_t id : {20, 21, 22}) group(id, "g");
    int32_t groups[] = {22, INT32_MAX, 20};
    tree_.clear_invalid_group(groups, 3);
    EXPECT_TRUE(tree_.find_group_by_id(20).valid());
    EXPECT_FALSE(tree_.find_group_by_id(21).valid());
    EXPECT_TRUE(tree_.find_group_by_id(22).valid());
}

TEST_F(manager_test, clear_invalid_device_without_a_list_empties_every_index) {
    device_r g = group(1, "G");
    group(2, "H", g);
    device(3, "three", g, false, "S3");
    // The null pointer decides and the count of 5 is not used: every child of the root goes with
    // its subtree.
    tree_.clear_invalid_device(nullptr, 5);
    EXPECT_EQ(root().get_children_count(), 0);
    EXPECT_EQ(type_counter_t<device_t>::count(), 1);
    EXPECT_FALSE(tree_.find_group_by_id(1).valid()) << "released groups leave the index too";
    EXPECT_FALSE(tree_.find_group_by_id(2).valid());
    EXPECT_EQ(impl(tree_)->indexed_groups(), 1u);
    EXPECT_EQ(tree_.find_group_by_id(0), root());
}

TEST_F(manager_test, clear_invalid_group_never_takes_the_root_nor_a_group_twice) {
    device_r a = group(1, "A");
    device_r b = group(2, "B", a);  // listed, but inside A, which is not
    device(3, "in b", b, false, "S3");
    group(4, "D");
    int32_t none[] = {2};
    tree_.clear_invalid_group(none, 0);
    EXPECT_EQ(root().get_children_count(), 2) << "a count of 0 does nothing";

    int32_t keep[] = {2, 4};
    // Of the groups below the root only 1 is not named. Deleting it takes its whole subtree, B
    // included, so a caller has to name each group above one it wants to keep.
    tree_.clear_invalid_group(keep, 2);
    EXPECT_EQ(child_names(root()), (std::vector<std::string>{"D"}));
    EXPECT_FALSE(tree_.find_group_by_id(1).valid());
    EXPECT_FALSE(tree_.find_group_by_id(2).valid()) << "went with A";
    EXPECT_FALSE(tree_.find_device_by_id(3).valid());
    EXPECT_FALSE(tree_.find_device_by_sn("S3").valid());
    EXPECT_EQ(tree_.find_group_by_id(0), root());
    EXPECT_EQ(type_counter_t<device_t>::count(), 2);
}

TEST_F(manager_test, delete_node_takes_devices_before_groups_and_whole_subtrees) {
    device_r g = group(6, "G");
    device(6, "same id as the group", g, false, "S6");
    device_r nvr = device(7, "nvr", g, true, "S7", NODE_TYPE_CHANNEL_DEVICE);
    nvr.get_channel(1);
    nvr.get_channel(2);
    // The root, G, device 6, nvr and its two channels.
    EXPECT_EQ(type_counter_t<device_t>::count(), 6);

    tree_.delete_node(99);
    tree_.delete_node(0);  // the root lives as long as the tree
    EXPECT_EQ(type_counter_t<device_t>::count(), 6);

    tree_.delete_node(7);
    EXPECT_EQ(type_counter_t<device_t>::count(), 3) << "the channels went with the device";
    EXPECT_FALSE(tree_.find_device_by_sn("S7").valid());

    // Both a device and the group G have the id 6. The device is looked for first, so this call
    // takes it and the next one, finding no device 6, takes the group.
    tree_.delete_node(6);
    EXPECT_FALSE(tree_.find_device_by_id(6).valid());
    EXPECT_EQ(tree_.find_group_by_id(6), g) << "the id named a device first";
    tree_.delete_node(6);
    EXPECT_FALSE(tree_.find_group_by_id(6).valid());
    EXPECT_EQ(type_counter_t<device_t>::count(), 1);
}

TEST_F(manager_test, deleting_a_group_unindexes_everything_below_it) {
    device_r g = group(1, "G");
    device_r h = group(2, "H", g);
    device(3, "d3", h, false, "S3");
    device(4, "d4", g, false, "S4");
    tree_.delete_node(1);
    EXPECT_EQ(impl(tree_)->indexed_devices(), 0u);
    EXPECT_EQ(impl(tree_)->indexed_serials(), 0u);
    EXPECT_EQ(impl(tree_)->indexed_groups(), 1u);
    // A new device may take an old id without meeting the released node.
    device_r again = device(3, "new d3", root(), false, "S3");
    // The first node of a serial keeps it, so S3 finds the new node only if the deletion removed
    // the old entry.
    EXPECT_EQ(tree_.find_device_by_sn("S3"), again);
    EXPECT_EQ(tree_.get_all_device_count(), 1);
}

TEST_F(manager_test, the_lock_is_recursive_and_keeps_other_threads_out) {
    tree_.lock();  // the fixture holds it once already
    // Atomic because this thread reads it while the other may be writing.
    std::atomic<bool> entered{false};
    std::thread other([&] {
        tree_.lock();
        entered = true;
        tree_.unlock();
    });
    // One of two holds is given up; the lock stays with this thread and the other has to wait.
    tree_.unlock();
    EXPECT_FALSE(entered);
    // The last hold must go before join, or each thread would wait for the other for ever.
    tree_.unlock();
    other.join();
    EXPECT_TRUE(entered);
    tree_.lock();  // as the fixture expects
}

}  // namespace
}  // namespace cloud::test
