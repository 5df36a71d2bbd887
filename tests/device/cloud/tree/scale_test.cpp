// The list updates on large companies and against a plain model of the same rules.
//
// The plain model keeps every list as a vector and unlinks by search and erase, as a first
// implementation of the rules would; the tree must end with the same nodes in the same order
// after the same group and device lists, for generated companies of many seeds and for the
// changes a second refresh brings (moves, removals, new devices, groups that go). The 100 000
// device cases check results and order of the paths a large account takes: every device moving
// out of the top level into its store, a flat group losing half its devices, half of many groups
// going at once.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cloud/tree/tree_updates.h"
#include "runtime/timing.h"
#include "sim/cloud_company.h"
#include "tree_fixture.h"

namespace cloud::test {
namespace {

using kx::sim::cloud_company_spec_t;
using kx::sim::cloud_model_t;

// A node of either kind: groups below 0, devices above, the root 0.
using key_t = int64_t;
key_t group_key(int32_t id) {
    return -int64_t(id);
}
key_t device_key(int32_t id) {
    return int64_t(id);
}

// The rules of the list updates over plain vectors.
class plain_tree_t {
public:
    plain_tree_t() { children_[0]; }

    void group_entry(int32_t parent, int32_t id) {
        if (id <= 0 || has_group(id)) return;
        if (!has_group(parent)) return;
        link(group_key(parent), group_key(id));
    }
    void place(int32_t group, int32_t device) {
        if (device <= 0) return;
        const key_t g = has_group(group) ? group_key(group) : 0;
        const key_t d = device_key(device);
        if (parent_.count(d)) {
            if (parent_[d] != g) {
                unlink(d);
                link(g, d);
            }
        } else {
            link(g, d);
        }
        placed_.push_back(device);
    }
    void device_entry(int32_t id) {
        if (id <= 0) return;
        listed_.push_back(id);
        if (!parent_.count(device_key(id))) link(0, device_key(id));
    }
    void begin_group_list() { placed_.clear(); }
    void begin_device_list() { listed_.clear(); }
    void drop_missing() {
        if (placed_.empty() || listed_.empty()) return;
        std::set<int32_t> gone(placed_.begin(), placed_.end());
        for (int32_t id : listed_) gone.erase(id);
        for (int32_t id : gone) delete_node(id);
    }
    void delete_node(int32_t id) {
        if (parent_.count(device_key(id)))
            remove(device_key(id));
        else if (id != 0 && has_group(id))
            remove(group_key(id));
    }
    void clear_invalid_device(const std::vector<int32_t>& ids) {
        if (ids.empty()) {
            for (key_t c : std::vector<key_t>(children_[0])) remove(c);
            return;
        }
        const std::set<int32_t> keep(ids.begin(), ids.end());
        std::vector<int32_t> devices;
        for (const auto& [k, p] : parent_)
            if (k > 0 && !keep.count(int32_t(k))) devices.push_back(int32_t(k));
        std::sort(devices.begin(), devices.end());
        for (int32_t id : devices)
            if (parent_.count(device_key(id))) remove(device_key(id));
    }
    void clear_invalid_group(const std::vector<int32_t>& ids) {
        if (ids.empty()) return;
        const std::set<int32_t> keep(ids.begin(), ids.end());
        std::vector<int32_t> groups;
        for (const auto& [k, p] : parent_)
            if (k < 0 && !keep.count(int32_t(-k))) groups.push_back(int32_t(-k));
        std::sort(groups.begin(), groups.end());
        for (int32_t id : groups)
            if (has_group(id)) remove(group_key(id));
    }

    // Every listed node's children in order, from the root down, breadth first.
    std::vector<std::pair<key_t, std::vector<key_t>>> lists() const {
        std::vector<std::pair<key_t, std::vector<key_t>>> out;
        std::vector<key_t> walk{0};
        for (std::size_t i = 0; i < walk.size(); ++i) {
            const auto it = children_.find(walk[i]);
            std::vector<key_t> c = it == children_.end() ? std::vector<key_t>{} : it->second;
            for (key_t k : c)
                if (k < 0) walk.push_back(k);
            out.emplace_back(walk[i], std::move(c));
        }
        return out;
    }

private:
    bool has_group(int32_t id) const { return id == 0 || parent_.count(group_key(id)); }
    void link(key_t parent, key_t child) {
        children_[parent].push_back(child);
        parent_[child] = parent;
    }
    void unlink(key_t child) {
        auto& list = children_[parent_[child]];
        list.erase(std::find(list.begin(), list.end(), child));
        parent_.erase(child);
    }
    void remove(key_t node) {
        for (key_t c : std::vector<key_t>(children_[node])) remove(c);
        children_.erase(node);
        unlink(node);
    }

    std::map<key_t, std::vector<key_t>> children_;
    std::map<key_t, key_t> parent_;
    std::vector<int32_t> placed_;
    std::vector<int32_t> listed_;
};

key_t key_of(const device_t* n) {
    return n->is_group() ? group_key(n->id()) : device_key(n->id());
}

class scale_test : public tree_test {
protected:
    void SetUp() override {
        kx::timing() = kx::timing_t{};
        tree_test::SetUp();
        up_ = device_tree_updates_t(tree_);
    }

    // The tree's lists in the plain model's form (channels left out: they are not listed by the
    // group and device lists).
    std::vector<std::pair<key_t, std::vector<key_t>>> lists() const {
        std::vector<std::pair<key_t, std::vector<key_t>>> out;
        std::vector<device_t*> walk{node_of(tree_.get_root())};
        for (std::size_t i = 0; i < walk.size(); ++i) {
            std::vector<key_t> c;
            for (device_t* n : walk[i]->children()) {
                if (n->type() == NODE_TYPE_CHANNEL || n->type() == NODE_TYPE_NONE) continue;
                c.push_back(key_of(n));
                if (n->is_group()) walk.push_back(n);
            }
            out.emplace_back(i == 0 ? 0 : key_of(walk[i]), std::move(c));
        }
        return out;
    }

    // One group list and one device list of the company, into both trees.
    void refresh(const cloud_model_t& m, plain_tree_t& plain, const std::set<int>& unlisted = {}) {
        up_.begin_group_list();
        plain.begin_group_list();
        std::vector<int32_t> group_ids;
        for (const auto& g : m.groups) {
            group_ids.push_back(g.id);
            up_.update_group_node(g.parent, g.id, g.name.c_str(), g.comment.c_str());
            plain.group_entry(g.parent, g.id);
            for (int d : g.devices) {
                up_.place_device(g.id, d);
                plain.place(g.id, d);
            }
        }
        if (!group_ids.empty()) {
            tree_.clear_invalid_group(group_ids.data(), int32_t(group_ids.size()));
            plain.clear_invalid_group(group_ids);
        }
        device_list(m, plain, unlisted);
    }

    void device_list(const cloud_model_t& m, plain_tree_t& plain, const std::set<int>& unlisted) {
        up_.begin_device_list();
        plain.begin_device_list();
        const auto now = device_tree_updates_t::server_now(kx::sim::k_company_server_time);
        std::vector<int32_t> ids;
        for (const auto& d : m.devices) {
            if (unlisted.count(d.id)) continue;
            ids.push_back(d.id);
            _WebDeviceInfo e{};
            e.Name = text(d.name.c_str());
            e.SN = text(d.sn.c_str());
            e.LastUpdate = d.last_update.empty() ? nullptr : text(d.last_update.c_str());
            e.Channel = text(d.channel.c_str());
            up_.apply_device_entry(d.id, e, now);
            plain.device_entry(d.id);
        }
        up_.drop_missing_devices();
        plain.drop_missing();
        tree_.clear_invalid_device(ids.empty() ? nullptr : ids.data(), int32_t(ids.size()));
        plain.clear_invalid_device(ids);
    }

    device_tree_updates_t up_{device_manager_r()};
};

// What a second refresh of the same account brings: devices moved between stores, devices
// unbound, new devices (at the top level until a group lists them), groups deleted with or
// without their devices, a region moved.
cloud_model_t changed(cloud_model_t m, std::mt19937& rng, std::set<int>& unlisted) {
    auto store_of = [&](std::size_t i) { return &m.groups[i % m.groups.size()]; };
    for (std::size_t i = 0; i < m.groups.size(); ++i) {
        auto& from = m.groups[i].devices;
        for (std::size_t k = 0; k < from.size();) {
            if (rng() % 4 == 0) {
                store_of(rng())->devices.push_back(from[k]);
                from.erase(from.begin() + std::ptrdiff_t(k));
            } else {
                ++k;
            }
        }
    }
    for (const auto& d : m.devices)
        if (rng() % 6 == 0) unlisted.insert(d.id);
    for (int n = 0; n < 20; ++n) {
        kx::sim::cloud_device_t d;
        d.id = m.next_id++;
        d.name = "new " + std::to_string(d.id);
        d.sn = "NEW" + std::to_string(d.id);
        d.channel = n % 3 ? "1:a" : "1:a,2:b";
        m.devices.push_back(d);
        if (n % 2) store_of(rng())->devices.push_back(d.id);
    }
    for (std::size_t i = 0; i < m.groups.size();) {
        if (rng() % 7 == 0) {
            m.groups.erase(m.groups.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    return m;
}

TEST_F(scale_test, lists_match_the_plain_model_for_generated_companies) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        tree_.clear_invalid_device(nullptr, 0);
        plain_tree_t plain;
        std::mt19937 rng(seed * 7919);
        cloud_company_spec_t spec;
        spec.seed = seed;
        spec.devices = 60 + int(rng() % 200);
        spec.region_levels = 1 + int(rng() % 3);
        spec.regions_per_region = 2 + int(rng() % 3);
        spec.devices_per_store = 1 + int(rng() % 8);
        spec.ungrouped_every = 5 + int(rng() % 20);
        const cloud_model_t first = make_company(spec);

        // A first sign-in, a device list alone, and two refreshes with changes between.
        refresh(first, plain);
        ASSERT_EQ(lists(), plain.lists());
        device_list(first, plain, {});
        ASSERT_EQ(lists(), plain.lists());
        std::set<int> unlisted;
        const cloud_model_t second = changed(first, rng, unlisted);
        refresh(second, plain, unlisted);
        ASSERT_EQ(lists(), plain.lists());
        std::set<int> unlisted_again;
        refresh(changed(second, rng, unlisted_again), plain, unlisted_again);
        ASSERT_EQ(lists(), plain.lists());
    }
}

TEST_F(scale_test, every_device_moves_out_of_the_top_level_into_its_store) {
    constexpr int devices = 100000, stores = 1000;
    // A device list before any group list: every device at the top level, in list order.
    up_.begin_device_list();
    for (int id = 1; id <= devices; ++id) {
        _WebDeviceInfo e{};
        up_.apply_device_entry(id, e, std::nullopt);
    }
    ASSERT_EQ(root().get_children_count(), devices);
    // The group list then places them, taking every other device from the top level's front and
    // the others from its back.
    up_.begin_group_list();
    std::vector<std::vector<int32_t>> placed(stores);
    for (int s = 0; s < stores; ++s) up_.update_group_node(0, devices + 1 + s, "store", nullptr);
    for (int i = 0; i < devices; ++i) {
        const int id = i % 2 ? devices - i / 2 : 1 + i / 2;
        const int s = (id * 7) % stores;
        up_.place_device(devices + 1 + s, id);
        placed[std::size_t(s)].push_back(id);
    }
    const auto& top = node_of(root())->children();
    ASSERT_EQ(top.size(), std::size_t(stores));
    for (int s = 0; s < stores; ++s) {
        device_t* store = top[std::size_t(s)];
        ASSERT_EQ(store->id(), devices + 1 + s);
        std::vector<int32_t> ids;
        for (device_t* d : store->children()) ids.push_back(d->id());
        ASSERT_EQ(ids, placed[std::size_t(s)]) << "store " << s;
    }
    EXPECT_EQ(tree_.get_all_device_count(), devices);
    EXPECT_EQ(tree_.get_all_device_at(0).get_parent().get(), top[0]);
}

TEST_F(scale_test, a_flat_group_loses_half_its_devices_and_keeps_the_order_of_the_rest) {
    constexpr int devices = 100000;
    up_.begin_group_list();
    up_.update_group_node(0, devices + 1, "flat", nullptr);
    for (int id = 1; id <= devices; ++id) up_.place_device(devices + 1, id);
    // The device list names the odd ids only: the list end deletes the even ones, one by one.
    up_.begin_device_list();
    std::vector<int32_t> listed;
    for (int id = 1; id <= devices; id += 2) {
        _WebDeviceInfo e{};
        up_.apply_device_entry(id, e, std::nullopt);
        listed.push_back(id);
    }
    up_.drop_missing_devices();
    tree_.clear_invalid_device(listed.data(), int32_t(listed.size()));
    device_t* flat = node_of(tree_.find_group_by_id(devices + 1));
    std::vector<int32_t> left;
    for (device_t* d : flat->children()) left.push_back(d->id());
    EXPECT_EQ(left, listed);
    EXPECT_EQ(up_.placed_device_ids().size(), std::size_t(devices / 2));

    // A list without the first half of what is left: clear_invalid_device deletes those.
    std::vector<int32_t> second_half(listed.begin() + std::ptrdiff_t(listed.size() / 2),
                                     listed.end());
    tree_.clear_invalid_device(second_half.data(), int32_t(second_half.size()));
    left.clear();
    for (device_t* d : flat->children()) left.push_back(d->id());
    EXPECT_EQ(left, second_half);
    EXPECT_EQ(flat->get_children_count(), int32_t(second_half.size()));
    EXPECT_EQ(tree_.get_all_device_count(), int32_t(second_half.size()));
    EXPECT_EQ(node_of(tree_.get_all_device_at(0)), flat->children().front());
    EXPECT_EQ(as_manager(tree_.get())->indexed_devices(), second_half.size());
}

TEST_F(scale_test, half_of_many_groups_go_at_once) {
    constexpr int groups = 50000;
    std::vector<int32_t> kept;
    for (int id = 1; id <= groups; ++id) {
        up_.update_group_node(0, id, "store", nullptr);
        up_.place_device(id, groups + id);  // one device in each
        if (id % 2) kept.push_back(id);
    }
    tree_.clear_invalid_group(kept.data(), int32_t(kept.size()));
    std::vector<int32_t> left;
    for (device_t* g : node_of(root())->children()) left.push_back(g->id());
    EXPECT_EQ(left, kept);
    EXPECT_EQ(as_manager(tree_.get())->indexed_groups(), kept.size() + 1);  // and the root
    EXPECT_EQ(as_manager(tree_.get())->indexed_devices(),
              kept.size());  // the devices went with their groups
    EXPECT_EQ(tree_.get_all_device_count(), int32_t(kept.size()));
}

TEST_F(scale_test, a_recorder_with_the_most_channels_gets_each_once_in_list_order) {
    // Numbers from 9999 down, each named twice: the channel keeps the place of its first item and
    // the name of its last.
    std::string list;
    for (int pass = 0; pass < 2; ++pass)
        for (int n = 9999; n >= 1; --n)
            list += std::to_string(n) + ":" + (pass ? "cam" : "old") + std::to_string(n) + ",";
    _WebDeviceInfo e{};
    e.Channel = text(list.c_str());
    up_.begin_device_list();
    ASSERT_TRUE(up_.apply_device_entry(7, e, std::nullopt));
    device_t* nvr = node_of(tree_.find_device_by_id(7));
    ASSERT_EQ(nvr->type(), NODE_TYPE_CHANNEL_DEVICE);
    const auto& channels = nvr->children();
    ASSERT_EQ(channels.size(), 9999u);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const auto* info =
            static_cast<const _WebChannelInfo*>(device_r(channels[i]).record()->info);
        const int number = info->Channel;
        ASSERT_EQ(number, int(9999 - i));
        ASSERT_EQ(std::string(info->Name), "cam" + std::to_string(number));
    }
    // The next list rebuilds them; a number already made is found again, not made twice.
    ASSERT_TRUE(up_.apply_device_entry(7, e, std::nullopt));
    EXPECT_EQ(nvr->children().size(), 9999u);
    EXPECT_EQ(node_of(device_r(nvr).get_channel(5)), nvr->children()[9994]);
    EXPECT_EQ(nvr->children().size(), 9999u);
}

}  // namespace
}  // namespace cloud::test
