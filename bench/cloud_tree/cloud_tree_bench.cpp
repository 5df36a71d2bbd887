// The device tree on 100 000 devices in 1 000 groups: building it from list entries, sorting,
// filtering, counting and 10 000 random shown-device lookups, each beside a plain reference doing
// the same work on a flat vector of the same names (std::sort, a substring scan, indexing).
// Deep trees beside flat ones of the same size: a chain of 100 000 groups, and 100 000 devices
// 10 000 levels down, each read, sorted, searched twice, enumerated and torn down beside the same
// groups and devices one level down (ratio_to_reference: the deep tree's time over the flat
// one's). Every benchmark checks its own results. Runs interleaved and repeated by default.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_main.h"
#include "cloud/tree/device_manager.h"
#include "cloud/tree/tree_updates.h"
#include "device_node.h"
#include "interleaved.h"
#include "name_key.h"

namespace {

using namespace cloud;

constexpr int k_groups = 1000;
constexpr int k_devices = 100000;

// Store and camera names, about a third of them Chinese.
struct fleet_t {
    std::vector<std::string> group_names;
    std::vector<std::string> names;
    std::vector<std::string> serials;
    std::vector<int> group_of;
};

const fleet_t& fleet() {
    static const fleet_t f = [] {
        static const char* const places[] = {"\xE9\x97\xA8\xE5\xBA\x97", "\xE4\xBB\x93\xE5\xBA\x93",
                                             "\xE6\x94\xB6\xE9\x93\xB6", "\xE5\x90\x8E\xE9\x97\xA8",
                                             "\xE5\xA4\xA7\xE5\x8E\x85"};
        static const char* const words[] = {"Cam", "cam", "Door", "yard", "Entrance", "till"};
        fleet_t out;
        std::mt19937 rng(7);
        for (int g = 0; g < k_groups; ++g) out.group_names.push_back("Store " + std::to_string(g));
        for (int d = 0; d < k_devices; ++d) {
            std::string n = (rng() % 3 == 0) ? std::string(places[rng() % 5])
                                             : std::string(words[rng() % 6]) + " ";
            n += std::to_string(rng() % 100000);
            out.names.push_back(std::move(n));
            char sn[16];
            std::snprintf(sn, sizeof sn, "SN%07d", d);
            out.serials.push_back(sn);
            out.group_of.push_back(d % k_groups);
        }
        return out;
    }();
    return f;
}

char* text(const std::string& s) {
    return const_cast<char*>(s.c_str());
}

// A tree as a group list and a device list leave it.
device_manager_r build_tree() {
    const fleet_t& f = fleet();
    device_manager_r tree(bio_new);
    device_tree_updates_t up(tree);
    device_tree_lock_t hold(tree);
    up.begin_group_list();
    for (int g = 0; g < k_groups; ++g)
        up.update_group_node(0, g + 1, f.group_names[size_t(g)].c_str(), nullptr);
    for (int d = 0; d < k_devices; ++d) up.place_device(f.group_of[size_t(d)] + 1, d + 1);
    up.begin_device_list();
    const auto now = device_tree_updates_t::server_now("2026-03-01T12:00:00.000");
    for (int d = 0; d < k_devices; ++d) {
        _WebDeviceInfo e{};
        e.Name = text(f.names[size_t(d)]);
        e.SN = text(f.serials[size_t(d)]);
        e.LastUpdate =
            const_cast<char*>(d % 2 ? "2026-03-01T11:58:00.000" : "2026-02-27T08:00:00.000");
        e.Channel = const_cast<char*>(d % 10 ? "1:main" : "1:front,2:back");
        up.apply_device_entry(d + 1, e, now);
    }
    up.drop_missing_devices();
    return tree;
}

void check(benchmark::State& state, bool ok, const char* what) {
    if (!ok) state.SkipWithError(what);
}

// Reverses every group's list, so that each sort has real work, and forgets the cached keys
// (a list refresh rewrites every name).
void scramble(device_manager_r tree, bool drop_keys) {
    for (device_t* g : as_node(tree.get_root().get())->children()) {
        std::vector<device_t*> order(g->children().rbegin(), g->children().rend());
        if (drop_keys) {
            for (device_t* d : order) d->drop_name_key();
        }
        g->reorder_children(std::move(order));
    }
}

bool group_sorted(device_t* g) {
    const auto& c = g->children();
    for (size_t i = 1; i < c.size(); ++i) {
        if (c[i]->is_online() == c[i - 1]->is_online() && compare_names(c[i], c[i - 1]))
            return false;
        if (c[i]->is_online() && !c[i - 1]->is_online()) return false;
    }
    return true;
}

bool tree_sorted(device_manager_r tree) {
    for (device_t* g : as_node(tree.get_root().get())->children()) {
        if (!group_sorted(g)) return false;
    }
    return true;
}

void BM_tree_build(benchmark::State& state) {
    fleet();
    for (auto _ : state) {
        device_manager_r tree = build_tree();
        state.PauseTiming();
        check(state, tree.get_all_device_count() == k_devices, "device count");
        check(state, tree.get_root().get_children_count() == k_groups, "group count");
        tree.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * k_devices);
}
BENCHMARK(BM_tree_build)->Unit(benchmark::kMillisecond);

// Reference: the same entries kept the plain way: a vector of device records with their own
// copies of the four texts, an id index and a serial index, grouped by list of positions.
struct plain_device {
    int id;
    std::string name, serial, last_update, channel;
    bool online;
};

void BM_reference_build(benchmark::State& state) {
    const fleet_t& f = fleet();
    for (auto _ : state) {
        std::vector<plain_device> devices;
        std::unordered_map<int, size_t> by_id;
        std::unordered_map<std::string, size_t> by_serial;
        std::vector<std::vector<size_t>> groups(k_groups);
        for (int d = 0; d < k_devices; ++d) {
            by_id.emplace(d + 1, devices.size());
            by_serial.emplace(f.serials[size_t(d)], devices.size());
            groups[size_t(f.group_of[size_t(d)])].push_back(devices.size());
            devices.push_back({d + 1, f.names[size_t(d)], f.serials[size_t(d)],
                               d % 2 ? "2026-03-01T11:58:00.000" : "2026-02-27T08:00:00.000",
                               d % 10 ? "1:main" : "1:front,2:back", d % 2 == 1});
        }
        benchmark::DoNotOptimize(devices.data());
        check(state, by_id.size() == size_t(k_devices) && by_serial.size() == size_t(k_devices),
              "size");
    }
    state.SetItemsProcessed(state.iterations() * k_devices);
}
BENCHMARK(BM_reference_build)->Unit(benchmark::kMillisecond);

device_manager_r& shared_tree() {
    static device_manager_r tree = build_tree();
    return tree;
}

void tree_sort(benchmark::State& state, bool cold_keys) {
    device_manager_r tree = shared_tree();
    device_tree_lock_t hold(tree);
    for (auto _ : state) {
        state.PauseTiming();
        scramble(tree, cold_keys);
        state.ResumeTiming();
        tree.sort(device_r());
    }
    check(state, tree_sorted(tree), "order");
    state.SetItemsProcessed(state.iterations() * k_devices);
}
void BM_tree_sort_cached_keys(benchmark::State& state) {
    tree_sort(state, false);
}
void BM_tree_sort_fresh_keys(benchmark::State& state) {
    tree_sort(state, true);
}
BENCHMARK(BM_tree_sort_cached_keys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tree_sort_fresh_keys)->Unit(benchmark::kMillisecond);

// Reference: std::sort of the same names, reversed before each run.
void BM_reference_std_sort(benchmark::State& state) {
    std::vector<std::string> names = fleet().names;
    for (auto _ : state) {
        state.PauseTiming();
        std::reverse(names.begin(), names.end());
        state.ResumeTiming();
        std::sort(names.begin(), names.end());
    }
    check(state, std::is_sorted(names.begin(), names.end()), "order");
    state.SetItemsProcessed(state.iterations() * k_devices);
}
BENCHMARK(BM_reference_std_sort)->Unit(benchmark::kMillisecond);

// Filtering by a text every name or serial holding "12" matches, then showing everything again.
size_t expected_matches() {
    static const size_t n = [] {
        const fleet_t& f = fleet();
        size_t m = 0;
        for (int d = 0; d < k_devices; ++d) {
            m += f.names[size_t(d)].find("12") != std::string::npos ||
                 f.serials[size_t(d)].find("12") != std::string::npos;
        }
        return m;
    }();
    return n;
}

void BM_tree_filter(benchmark::State& state) {
    device_manager_r tree = shared_tree();
    device_tree_lock_t hold(tree);
    const size_t expected = expected_matches();
    for (auto _ : state) {
        tree.filter(device_r(), "12");
        state.PauseTiming();
        check(state, size_t(tree.get_all_device_count()) == expected, "matches");
        tree.filter(device_r(), nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * k_devices);
}
BENCHMARK(BM_tree_filter)->Unit(benchmark::kMillisecond);

// Reference: the same substring test over the flat names and serials.
void BM_reference_filter(benchmark::State& state) {
    const fleet_t& f = fleet();
    std::vector<char> shown(static_cast<size_t>(k_devices));
    for (auto _ : state) {
        size_t m = 0;
        for (int d = 0; d < k_devices; ++d) {
            const bool hit = f.names[size_t(d)].find("12") != std::string::npos ||
                             f.serials[size_t(d)].find("12") != std::string::npos;
            shown[size_t(d)] = hit;
            m += hit;
        }
        benchmark::DoNotOptimize(shown.data());
        check(state, m == expected_matches(), "matches");
    }
    state.SetItemsProcessed(state.iterations() * k_devices);
}
BENCHMARK(BM_reference_filter)->Unit(benchmark::kMillisecond);

// The count and 10 000 random shown devices, checked against their group's list.
void BM_tree_count_and_lookups(benchmark::State& state) {
    device_manager_r tree = shared_tree();
    device_tree_lock_t hold(tree);
    tree.filter(device_r(), nullptr);
    std::mt19937 rng(11);
    std::vector<uint32_t> at(10000);
    for (uint32_t& i : at) i = rng() % k_devices;
    for (auto _ : state) {
        const int32_t count = tree.get_all_device_count();
        size_t found = 0;
        for (uint32_t i : at) found += tree.get_all_device_at(i).valid();
        state.PauseTiming();
        check(state, count == k_devices && found == at.size(), "lookups");
        device_t* d = as_node(tree.get_all_device_at(at[0]).get());
        device_t* g = as_node(tree.get_root().get())->children()[at[0] / 100];
        check(state, d && d->get_parent() == g && g->children()[at[0] % 100] == d, "position");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(at.size()));
}
BENCHMARK(BM_tree_count_and_lookups)->Unit(benchmark::kMicrosecond);

// Reference: the same 10 000 positions in a flat vector.
void BM_reference_lookups(benchmark::State& state) {
    std::vector<const std::string*> flat;
    for (const std::string& n : fleet().names) flat.push_back(&n);
    std::mt19937 rng(11);
    std::vector<uint32_t> at(10000);
    for (uint32_t& i : at) i = rng() % k_devices;
    for (auto _ : state) {
        size_t found = 0;
        for (uint32_t i : at) found += flat[i] != nullptr;
        benchmark::DoNotOptimize(found);
        check(state, found == at.size(), "lookups");
    }
    state.SetItemsProcessed(state.iterations() * int64_t(at.size()));
}
BENCHMARK(BM_reference_lookups)->Unit(benchmark::kMicrosecond);

// The whole life of a company's tree of `groups` groups and `devices` devices, every device in
// the last group: the group list (each group under the one before when deep, all under the root
// when flat), the device list, a sort, a search and the enumeration of what it shows, a second
// search, showing everything again, then the release. False when a count is wrong.
struct shaped_names_t {
    std::vector<std::string> groups, devices, serials;
};

const shaped_names_t& shaped_names(int groups, int devices) {
    static std::map<std::pair<int, int>, shaped_names_t> made;
    shaped_names_t& n = made[{groups, devices}];
    if (n.groups.empty()) {
        for (int g = 1; g <= groups; ++g) n.groups.push_back("Store " + std::to_string(g));
        for (int d = 1; d <= devices; ++d) {
            n.devices.push_back((d % 10 == 1 ? "cam " : "door ") + std::to_string(100000 + d));
            n.serials.push_back("SN" + std::to_string(d));
        }
    }
    return n;
}

bool shaped_tree_life(int groups, int devices, bool deep) {
    const shaped_names_t& n = shaped_names(groups, devices);
    device_manager_r tree(bio_new);
    bool ok = true;
    {
        device_tree_updates_t up(tree);
        device_tree_lock_t hold(tree);
        up.begin_group_list();
        for (int g = 1; g <= groups; ++g)
            up.update_group_node(deep ? g - 1 : 0, g, n.groups[size_t(g - 1)].c_str(), nullptr);
        for (int d = 1; d <= devices; ++d) up.place_device(groups, groups + d);
        up.begin_device_list();
        const auto now = device_tree_updates_t::server_now("2026-03-01T12:00:00.000");
        for (int d = 1; d <= devices; ++d) {
            _WebDeviceInfo e{};
            e.Name = text(n.devices[size_t(d - 1)]);
            e.SN = text(n.serials[size_t(d - 1)]);
            e.LastUpdate =
                const_cast<char*>(d % 2 ? "2026-03-01T11:58:00.000" : "2026-02-27T08:00:00.000");
            up.apply_device_entry(groups + d, e, now);
        }
        up.drop_missing_devices();
        ok = ok && tree.get_all_device_count() == devices;
        tree.sort(device_r());
        tree.filter(device_r(), "cam");
        const int32_t shown = tree.get_all_device_count();
        ok = ok && shown == (devices + 9) / 10;
        int32_t found = 0;
        for (int32_t i = 0; i < shown; ++i) found += tree.get_all_device_at(uint32_t(i)).valid();
        ok = ok && found == shown;
        tree.filter(device_r(), "cam 1000");
        ok = ok && tree.get_all_device_count() == std::min((devices + 9) / 10, 10);
        tree.filter(device_r(), nullptr);
        ok = ok && tree.get_all_device_count() == devices &&
             as_node(tree.get_root().get())->get_children_count() == (deep ? 1 : groups);
    }
    tree.reset();
    return ok;
}

void deep_beside_flat(benchmark::State& state, int groups, int devices) {
    shaped_names(groups, devices);
    kx::bench::interleaved(
        state,
        [&] {
            if (!shaped_tree_life(groups, devices, true)) state.SkipWithError("deep counts");
        },
        [&] {
            if (!shaped_tree_life(groups, devices, false)) state.SkipWithError("flat counts");
        });
    state.SetItemsProcessed(state.iterations() * int64_t(groups + devices));
}

// 100 000 groups, each under the one before, and one device at the bottom.
void BM_deep_group_chain(benchmark::State& state) {
    deep_beside_flat(state, 100000, 1);
}
BENCHMARK(BM_deep_group_chain)->Unit(benchmark::kMillisecond)->UseManualTime();

// 100 000 devices under a chain of 10 000 groups.
void BM_deep_devices(benchmark::State& state) {
    deep_beside_flat(state, 10000, 100000);
}
BENCHMARK(BM_deep_devices)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

// Interleaved and repeated unless the command line says otherwise.
int main(int argc, char** argv) {
    return kx::bench::run_benchmarks(
        argc, argv,
        {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=5",
         "--benchmark_report_aggregates_only=true"});
}
