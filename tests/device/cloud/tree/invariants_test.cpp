// Random appends, relinks, renames, channel lists, filters, sorts and deletions; after every step
// the counters equal a recount, every index points into the tree, the shown devices enumerate in
// depth-first order and no node is leaked or kept alive (run under ASan by the sanitizer suite).
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cloud/tree/tree_updates.h"
#include "tree_fixture.h"
#include "tree_order.h"

namespace cloud::test {
namespace {

class invariants_test : public tree_test, public ::testing::WithParamInterface<uint32_t> {
protected:
    // Every node below (and with) the root.
    std::vector<device_t*> reachable() const {
        std::vector<device_t*> all{node_of(root())};
        for (std::size_t i = 0; i < all.size(); ++i) {
            for (device_t* c : all[i]->children()) all.push_back(c);
        }
        return all;
    }

    // The shown devices in depth-first list order, walked through shown nodes only.
    static void shown_devices(device_t* n, std::vector<device_t*>& out) {
        for (device_t* c : n->children()) {
            if (!c->is_valid()) continue;
            if (c->is_device()) {
                out.push_back(c);
            } else if (c->is_group()) {
                shown_devices(c, out);
            }
        }
    }

    void check(const char* step) {
        SCOPED_TRACE(step);
        const std::vector<device_t*> all = reachable();
        const std::set<device_t*> in_tree(all.begin(), all.end());
        ASSERT_EQ(int64_t(all.size()), type_counter_t<device_t>::count())
            << "every live node is in the tree";
        // Every shown device has shown ancestors, and no group shows a node of another kind
        // (after which its shown devices are not enumerated).
        bool consistent = true;
        for (device_t* n : all) {
            int32_t valid = 0;
            int32_t devices = 0;
            for (device_t* c : n->children()) {
                ASSERT_EQ(c->get_parent(), n);
                ASSERT_TRUE(c->is_linked());
                if (c->is_valid()) ++valid;
                devices += (c->is_valid() && c->is_device() ? 1 : 0) + c->valid_devices();
                if (n->is_group() && c->is_valid() && !c->is_device() && !c->is_group())
                    consistent = false;
            }
            ASSERT_EQ(n->get_children_count(), valid);
            ASSERT_EQ(n->valid_devices(), devices);
            for (int32_t i = 0; i < valid; ++i) {
                device_t* c = n->get_child_at(uint32_t(i));
                ASSERT_TRUE(c && c->is_valid() && c->get_parent() == n);
            }
            if (n->is_device() && n->is_valid()) {
                for (device_t* p = n->get_parent(); p; p = p->get_parent()) {
                    consistent = consistent && p->is_valid();
                }
            }
        }
        as_manager(tree_.get())->visit_indexed([&](device_t* n) {
            ASSERT_TRUE(in_tree.count(n)) << "an index gave out a stray node";
        });

        const int32_t count = tree_.get_all_device_count();
        ASSERT_EQ(count, node_of(root())->valid_devices());
        std::vector<device_t*> expected;
        shown_devices(node_of(root()), expected);
        if (consistent) {
            ASSERT_EQ(std::size_t(count), expected.size());
        }
        // The list of every position the manager makes for long enumerations gives what the
        // walk down the levels gives, in every tree (shown devices below hidden nodes and
        // shown nodes of other kinds among the groups included).
        std::vector<device_t*> listed;
        list_shown_devices(node_of(root()), listed);
        ASSERT_EQ(listed.size(), std::size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            ASSERT_EQ(listed[std::size_t(i)], visible_device_at(node_of(root()), uint32_t(i)))
                << "position " << i;
        }
        for (int32_t i = 0; i <= count; ++i) {
            device_t* d = node_of(tree_.get_all_device_at(uint32_t(i)));
            if (consistent) {
                ASSERT_EQ(d, std::size_t(i) < expected.size() ? expected[std::size_t(i)] : nullptr);
            } else if (d) {
                ASSERT_TRUE(in_tree.count(d) && d->is_device() && d->is_valid());
            }
        }
    }

    std::vector<device_t*> of_kind(bool groups) const {
        std::vector<device_t*> out;
        for (device_t* n : reachable()) {
            if (groups ? n->is_group() : n->is_device()) out.push_back(n);
        }
        return out;
    }
};

TEST_P(invariants_test, random_tree_work_keeps_every_count_and_index_true) {
    std::mt19937 rng(GetParam());
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    device_tree_updates_t up(tree_);
    const char* names[] = {"cam",  "Cam 2",       "door",     "\xE9\x97\xA8\xE5\xBA\x97",
                           "yard", nullptr,       "\xFF\xFE", "a b",
                           "ab",   "\xE4\xB8\x81"};
    const char* texts[] = {"cam", "a", "", "zz", "\xE9\x97\xA8", nullptr};
    const char* channels[] = {nullptr, "1:a", "1:Door,2:Yard", "0:x,5:y,3:z", ",1:a", "2:b,"};
    const auto now = device_tree_updates_t::server_now("2026-03-01T12:00:00");
    const char* updates[] = {"2026-03-01T11:59:00", "2026-03-01T10:00:00", nullptr};

    for (int step = 0; step < 2500; ++step) {
        const std::vector<device_t*> groups = of_kind(true);  // the root among them
        const std::vector<device_t*> devices = of_kind(false);
        device_t* some_group = groups[std::size_t(pick(int(groups.size())))];
        const int op = pick(16);
        switch (op) {
            case 0:  // a group entry under a random group
                up.update_group_node(some_group->id(), 1 + pick(40), names[pick(10)], nullptr);
                break;
            case 1:  // a device placed under a random group
            case 2:
                up.place_device(some_group->id(), 100 + pick(120));
                break;
            case 3: {  // a device entry: record, online state, type and channels
                _WebDeviceInfo e{};
                e.Name = text(names[pick(10)]);
                const std::string sn = "SN" + std::to_string(pick(60));
                e.SN = text(sn.c_str());
                e.LastUpdate = text(updates[pick(3)]);
                e.Channel = text(channels[pick(6)]);
                up.apply_device_entry(100 + pick(120), e, now);
                break;
            }
            case 4:  // relink a node under another group (refused when it would make a cycle)
                if (groups.size() > 1) {
                    device_t* moved = groups[1 + std::size_t(pick(int(groups.size()) - 1))];
                    if (pick(2) && !devices.empty())
                        moved = devices[std::size_t(pick(int(devices.size())))];
                    device_t* from = moved->get_parent();
                    if (from && from->delete_child_from_list(moved)) {
                        some_group->append_child(moved);
                        if (!moved->is_linked()) from->append_child(moved);  // a cycle: back
                    }
                }
                break;
            case 5:  // show or hide one node
                if (!devices.empty()) {
                    devices[std::size_t(pick(int(devices.size())))]->set_valid(pick(2));
                }
                if (groups.size() > 1)
                    groups[1 + std::size_t(pick(int(groups.size()) - 1))]->set_valid(pick(2));
                break;
            case 6:
                tree_.filter(device_r(), texts[pick(6)]);
                break;
            case 7:
                tree_.filter(device_r(some_group), texts[pick(6)]);
                break;
            case 8:
                tree_.sort(pick(2) ? device_r() : device_r(some_group));
                break;
            case 9:
                tree_.delete_node(pick(2) ? 1 + pick(40) : 100 + pick(120));
                break;
            case 10: {  // a device list keeping a random part
                std::vector<int32_t> keep;
                for (int32_t id = 100; id < 220; ++id) {
                    if (pick(4)) keep.push_back(id);
                }
                tree_.clear_invalid_device(keep.data(), int32_t(keep.size()));
                break;
            }
            case 11: {
                std::vector<int32_t> keep;
                for (int32_t id = 1; id <= 40; ++id) {
                    if (pick(3)) keep.push_back(id);
                }
                tree_.clear_invalid_group(keep.data(), int32_t(keep.size()));
                break;
            }
            case 12:  // removals straight through the node interface
                if (!devices.empty()) {
                    device_t* d = devices[std::size_t(pick(int(devices.size())))];
                    if (pick(2)) {
                        d->get_parent()->remove_child(d);
                    } else {
                        d->clear_children_list();
                    }
                }
                break;
            case 14:  // a group taken out, changed while out of the tree, and put back
                if (groups.size() > 1) {
                    device_t* out = groups[1 + std::size_t(pick(int(groups.size()) - 1))];
                    device_t* from = out->get_parent();
                    if (!from || !from->delete_child_from_list(out)) break;
                    std::vector<device_t*> below{out};
                    for (std::size_t i = 0; i < below.size(); ++i) {
                        for (device_t* c : below[i]->children()) below.push_back(c);
                    }
                    below[std::size_t(pick(int(below.size())))]->set_valid(pick(2));
                    up.place_device(out->id(), 100 + pick(120));
                    some_group->append_child(out);
                    if (!out->is_linked()) from->append_child(out);  // a cycle: back
                }
                break;
            case 15: {  // a bare node (only the node interface makes one) among a group's
                        // children, where it ends the shown devices that follow it
                std::vector<device_t*> bare;
                for (device_t* n : reachable()) {
                    if (n->type() == NODE_TYPE_NONE && n->get_parent() &&
                        n->get_parent()->is_group())
                        bare.push_back(n);
                }
                if (bare.empty() || pick(3) == 0) {
                    some_group->append_child(device_t::make(nullptr));
                } else {
                    device_t* n = bare[std::size_t(pick(int(bare.size())))];
                    if (pick(3)) {
                        n->set_valid(!n->is_valid());
                    } else {
                        n->get_parent()->remove_child(n);
                    }
                }
                break;
            }
            case 13:  // the list end
                up.begin_device_list();
                for (int i = 0; i < 30; ++i) {
                    _WebDeviceInfo e{};
                    e.Name = text(names[pick(10)]);
                    up.apply_device_entry(100 + pick(120), e, std::nullopt);
                }
                up.drop_missing_devices();
                up.begin_group_list();
                for (int i = 0; i < 30; ++i) up.place_device(pick(41), 100 + pick(120));
                break;
        }
        if (pick(200) == 0) tree_.clear_invalid_device(nullptr, 0);
        check(("step " + std::to_string(step) + " op " + std::to_string(op)).c_str());
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(seeds, invariants_test, ::testing::Values(1u, 2u, 3u, 20u, 2026u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return "seed_" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace cloud::test
