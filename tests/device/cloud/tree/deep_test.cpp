// Deep group trees: a chain of 100 000 groups as one group list makes it (each group under the
// one before), and 100 000 devices 10 000 levels down. Every operation of the tree (placing,
// counting, sorting, filtering, enumerating, moving, deleting, tearing down) must cost the same
// per node whatever the depth, and nothing may recurse once per level: the tests check results,
// counts and that every node goes, and run in seconds under the sanitizers where a walk of the
// ancestors per node took minutes and a recursive teardown overflowed the stack.
#include <string>
#include <vector>

#include "cloud/tree/tree_updates.h"
#include "tree_fixture.h"

namespace cloud::test {
namespace {

class deep_test : public tree_test {
protected:
    void SetUp() override {
        tree_test::SetUp();
        up_ = device_tree_updates_t(tree_);
    }

    // Groups 1 to levels, each under the one before (group 1 under the root), named "g<id>".
    void chain(int32_t levels) {
        up_.begin_group_list();
        for (int32_t id = 1; id <= levels; ++id) {
            const std::string name = "g" + std::to_string(id);
            up_.update_group_node(id - 1, id, name.c_str(), nullptr);
        }
    }

    // The device list entry of device id, named name.
    void device_entry(int32_t id, const std::string& name) {
        _WebDeviceInfo e{};
        e.Name = text(name.c_str());
        const std::string sn = "SN" + std::to_string(id);
        e.SN = text(sn.c_str());
        up_.apply_device_entry(id, e, std::nullopt);
    }

    // How many groups lie between the node and the root, walked one parent at a time.
    static int32_t depth_of(device_t* n) {
        int32_t depth = 0;
        for (device_t* p = n->get_parent(); p; p = p->get_parent()) ++depth;
        return depth;
    }

    // The shown devices through get_all_device_at, in enumeration order.
    std::vector<int32_t> enumerated() const {
        std::vector<int32_t> ids;
        const int32_t count = tree_.get_all_device_count();
        for (int32_t i = 0; i < count; ++i) {
            device_r d = tree_.get_all_device_at(uint32_t(i));
            ids.push_back(d ? node_of(d)->id() : -1);
        }
        EXPECT_FALSE(tree_.get_all_device_at(uint32_t(count)).valid());
        return ids;
    }

    device_tree_updates_t up_{device_manager_r()};
};

TEST_F(deep_test, a_chain_of_100000_groups_counts_sorts_filters_moves_and_goes) {
    constexpr int32_t levels = 100000, every = 1000;
    chain(levels);
    // A device at every thousandth level and one at the bottom, "bottom" by name.
    const int32_t first_device = levels + 1;
    std::vector<int32_t> device_ids;  // top down
    for (int32_t level = every; level <= levels; level += every) {
        const int32_t id = first_device + level;
        up_.place_device(level, id);
        device_ids.push_back(id);
    }
    up_.begin_device_list();
    for (int32_t id : device_ids)
        device_entry(id, id == first_device + levels ? "bottom" : "cam " + std::to_string(id));
    up_.drop_missing_devices();
    const auto devices = int32_t(device_ids.size());

    device_r bottom = tree_.find_group_by_id(levels);
    ASSERT_TRUE(bottom.valid());
    EXPECT_EQ(depth_of(node_of(bottom)), levels);
    EXPECT_EQ(tree_.get_all_device_count(), devices);
    EXPECT_EQ(valid_devices(root()), devices);
    // A group holds the devices at its level and below.
    for (int32_t level : {1, every, every + 1, levels / 2, levels}) {
        EXPECT_EQ(valid_devices(tree_.find_group_by_id(level)), (levels - level) / every + 1)
            << "level " << level;
    }
    // Depth first in list order: each group lists its next group before its device.
    std::vector<int32_t> bottom_up(device_ids.rbegin(), device_ids.rend());
    EXPECT_EQ(enumerated(), bottom_up);

    // Sorting puts groups before devices: the order stays.
    tree_.sort(device_r());
    EXPECT_EQ(enumerated(), bottom_up);

    // The search: only the bottom device matches; every group above it is shown again.
    ASSERT_TRUE(tree_.filter(device_r(), "bottom"));
    EXPECT_EQ(tree_.get_all_device_count(), 1);
    EXPECT_EQ(valid_devices(tree_.find_group_by_id(1)), 1);
    EXPECT_TRUE(bottom.is_valid());
    EXPECT_EQ(enumerated(), std::vector<int32_t>{first_device + levels});
    EXPECT_FALSE(tree_.find_device_by_id(first_device + every).is_valid());
    ASSERT_TRUE(tree_.filter(device_r(), nullptr));
    EXPECT_EQ(tree_.get_all_device_count(), devices);
    // Hiding and showing one device deep down moves the count of every group above it.
    device_r deepest = tree_.find_device_by_id(first_device + levels);
    deepest.set_valid(false);
    EXPECT_EQ(tree_.get_all_device_count(), devices - 1);
    EXPECT_EQ(valid_devices(tree_.find_group_by_id(levels / 2)), (levels / 2) / every);
    deepest.set_valid(true);
    EXPECT_EQ(valid_devices(tree_.find_group_by_id(levels / 2)), (levels / 2) / every + 1);

    // The top of the chain cannot go under its own bottom; the middle can go under the root.
    device_r top = tree_.find_group_by_id(1);
    bottom.append_child(top);
    EXPECT_EQ(top.get_parent().get(), root().get());
    EXPECT_EQ(root().get_children_count(), 1);
    device_r middle = tree_.find_group_by_id(levels / 2);
    ASSERT_TRUE(middle.get_parent().delete_child_from_list(middle));
    root().append_child(middle);
    EXPECT_EQ(root().get_children_count(), 2);
    EXPECT_EQ(depth_of(node_of(bottom)), levels / 2 + 1);
    EXPECT_EQ(tree_.get_all_device_count(), devices);
    EXPECT_EQ(valid_devices(top), (levels / 2 - 1) / every);

    // A list that keeps the top quarter of the chain: every group below it goes, with its
    // devices, and so does the middle's subtree.
    std::vector<int32_t> kept;
    for (int32_t id = 1; id <= levels / 4; ++id) kept.push_back(id);
    tree_.clear_invalid_group(kept.data(), int32_t(kept.size()));
    EXPECT_EQ(as_manager(tree_.get())->indexed_groups(), kept.size() + 1);  // and the root
    EXPECT_EQ(tree_.get_all_device_count(), (levels / 4) / every);
    EXPECT_EQ(root().get_children_count(), 1);

    // What is left goes through the node interface: the top group's release takes the chain
    // below it, one node after the other.
    root().remove_child(top);
    EXPECT_EQ(type_counter_t<device_t>::count(), 1) << "only the root is left";
    EXPECT_EQ(tree_.get_all_device_count(), 0);
    EXPECT_EQ(as_manager(tree_.get())->indexed_groups(), 1u);
    EXPECT_EQ(as_manager(tree_.get())->indexed_devices(), 0u);
}

TEST_F(deep_test, a_chain_the_manager_releases_whole_at_its_end) {
    constexpr int32_t levels = 100000;
    chain(levels);
    up_.place_device(levels, levels + 1);
    EXPECT_EQ(tree_.get_all_device_count(), 1);
    EXPECT_EQ(type_counter_t<device_t>::count(), levels + 2);
    // TearDown releases the manager, whose deletion walk takes the chain from the bottom up.
}

TEST_F(deep_test, a_chain_held_outside_the_tree_goes_when_its_holder_lets_go) {
    constexpr int32_t levels = 100000;
    chain(levels);
    up_.place_device(levels, levels + 1);
    device_t* top = node_of(tree_.find_group_by_id(1));
    // Unlinked, the chain lives on in the list's reference, which the caller now holds.
    ASSERT_TRUE(node_of(root())->delete_child_from_list(top));
    EXPECT_EQ(tree_.get_all_device_count(), 0);
    EXPECT_EQ(type_counter_t<device_t>::count(), levels + 2);
    top->release();  // the last: the whole chain goes
    EXPECT_EQ(type_counter_t<device_t>::count(), 1);
    EXPECT_EQ(as_manager(tree_.get())->indexed_groups(), 1u);
}

TEST_F(deep_test, many_devices_ten_thousand_levels_down) {
    constexpr int32_t levels = 10000, devices = 100000;
    chain(levels);
    for (int32_t id = 1; id <= devices; ++id) up_.place_device(levels, levels + id);
    up_.begin_device_list();
    // Listed in reverse, every tenth one online and named "cam", the others "door".
    const auto now = device_tree_updates_t::server_now("2026-03-01T12:00:00");
    for (int32_t id = devices; id >= 1; --id) {
        _WebDeviceInfo e{};
        const std::string name = (id % 10 ? "door " : "cam ") + std::to_string(100000 + id);
        e.Name = text(name.c_str());
        const std::string sn = "SN" + std::to_string(id);
        e.SN = text(sn.c_str());
        e.LastUpdate = text(id % 10 ? "2026-03-01T08:00:00" : "2026-03-01T11:59:00");
        up_.apply_device_entry(levels + id, e, now);
    }
    up_.drop_missing_devices();
    ASSERT_EQ(tree_.get_all_device_count(), devices);
    EXPECT_EQ(valid_devices(tree_.find_group_by_id(levels / 2)), devices);

    // Sorted: the online cameras first, then the doors, each by name.
    tree_.sort(device_r());
    std::vector<int32_t> order = enumerated();
    ASSERT_EQ(order.size(), std::size_t(devices));
    EXPECT_EQ(order.front(), levels + 10);
    EXPECT_EQ(order[devices / 10 - 1], levels + devices);
    EXPECT_EQ(order[devices / 10], levels + 1);
    EXPECT_EQ(order.back(), levels + devices - 1);

    // Two searches, one keystroke after the other.
    tree_.filter(device_r(), "cam");
    EXPECT_EQ(tree_.get_all_device_count(), devices / 10);
    tree_.filter(device_r(), "cam 1000");
    EXPECT_EQ(tree_.get_all_device_count(), 9);  // cam 100010 to cam 100090
    EXPECT_EQ(node_of(tree_.get_all_device_at(0))->id(), levels + 10);
    EXPECT_EQ(valid_devices(tree_.find_group_by_id(1)), 9);
    tree_.filter(device_r(), nullptr);
    EXPECT_EQ(tree_.get_all_device_count(), devices);

    // Every device moves one level up, then the list drops half of them.
    up_.begin_group_list();
    for (int32_t id = 1; id <= devices; ++id) up_.place_device(levels - 1, levels + id);
    EXPECT_EQ(valid_devices(tree_.find_group_by_id(levels)), 0);
    EXPECT_EQ(valid_devices(tree_.find_group_by_id(levels - 1)), devices);
    up_.begin_device_list();
    for (int32_t id = 1; id <= devices; id += 2) device_entry(levels + id, "kept");
    up_.drop_missing_devices();
    EXPECT_EQ(tree_.get_all_device_count(), devices / 2);
    EXPECT_EQ(as_manager(tree_.get())->indexed_devices(), std::size_t(devices / 2));
}

}  // namespace
}  // namespace cloud::test
