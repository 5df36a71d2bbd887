// The store views of a generated company (10,000 and 100,000 devices, half as many stores):
// the sorted stores with their devices (storesList) and the A-Z sections (sectionArray), each
// beside a plain reference doing the same work on the same tree: a hash join of the device ids
// and a stable sort of the lower-cased names (then, for the sections, a bucket per first
// character). A row's time is one whole call on the root, which is what a store screen waits for
// (the call lists every store; there is no call for one store alone); `per_store_us` is that
// time shared out over the stores, the figure held against the goal of under 1 ms a store. The
// other goal: each row growing less than 15 times from the small company to the large.
//
// Each row also runs cold (`_cold`): the caches emptied before every call, ours and the
// reference's alike. Called again and again, the small company's whole tree stays in this
// machine's last-level cache (far larger than a phone's) while the large one's cannot, so the
// warm rows' growth measures the cache as much as the code; the cold rows compare like with like.
#include <benchmark/benchmark.h>

#include <QHash>
#include <algorithm>
#include <unordered_map>

#include "bench_main.h"
#include "cold_caches.h"
#include "company_sizes.h"
#include "company_tree.h"
#include "core/pinyin.h"
#include "interleaved.h"

namespace {

using namespace kx::app;
using Node = std::shared_ptr<KXGroupNode>;

// What the reference needs to sort: the stores and their lower-cased names, made in the run.
std::vector<Node> reference_stores_list(const KXGroupNode& root) {
    std::unordered_map<qint64, std::vector<std::shared_ptr<KXDeviceInfo>>> by_id;
    for (const auto& device : root.allDevicesArray) by_id[device->deviceId].push_back(device);
    std::vector<std::pair<QString, Node>> stores;
    for (const auto& node : root.groupArray) {
        if (node->groupType != 1) continue;
        QList<std::shared_ptr<KXDeviceInfo>> devices;
        for (const QString& id : node->devicesArray)
            if (auto it = by_id.find(id.toLongLong()); it != by_id.end())
                for (const auto& d : it->second) devices.append(d);
        node->storeDevicesArray = devices;
        stores.emplace_back(node->groupName.toLower(), node);
    }
    std::stable_sort(stores.begin(), stores.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Node> out;
    out.reserve(stores.size());
    for (auto& [name, node] : stores) out.push_back(node);
    return out;
}

int store_count(const KXGroupNode& root) {
    int n = 0;
    for (const auto& node : root.groupArray) n += node->groupType == 1;
    return n;
}

// Ours and the reference interleaved as usual, or each call after the caches were emptied.
template <typename Ours, typename Reference>
void timed_warm_or_cold(benchmark::State& state, bool cold, Ours ours, Reference reference) {
    if (!cold) return kx::bench::interleaved(state, ours, reference);
    kx::bench::cache_emptier emptier;
    kx::bench::interleaved_self_timed(
        state,
        [&] {
            emptier.empty();
            return kx::bench::timed(ours);
        },
        [&] {
            emptier.empty();
            return kx::bench::timed(reference);
        });
}

void stores_list(benchmark::State& state, bool cold) {
    const auto root = kx::bench::company_tree(size_t(state.range(0)));
    const int stores = store_count(*root);
    bool ok = true;
    timed_warm_or_cold(
        state, cold,
        [&] {
            const auto list = root->storesList();
            ok = ok && list.size() == stores;
            benchmark::DoNotOptimize(list);
        },
        [&] {
            const auto list = reference_stores_list(*root);
            ok = ok && int(list.size()) == stores;
            benchmark::DoNotOptimize(list);
        });
    if (!ok) state.SkipWithError("wrong number of stores");
    state.counters["stores"] = stores;
    state.counters["per_store_us"] = state.counters["ours_us"] / std::max(1, stores);
}

void section_array(benchmark::State& state, bool cold) {
    const auto root = kx::bench::company_tree(size_t(state.range(0)));
    const int stores = store_count(*root);
    bool ok = true;
    timed_warm_or_cold(
        state, cold,
        [&] {
            const auto sections = root->sectionArray();
            ok = ok && !sections.isEmpty();
            benchmark::DoNotOptimize(sections);
        },
        [&] {
            const auto sorted = reference_stores_list(*root);
            QHash<QChar, QList<Node>> buckets;
            const KXPinyin pinyin;
            for (const auto& node : sorted) {
                const QString key = pinyin.convertHanziToEnString(node->groupName);
                if (!key.isEmpty()) buckets[key.at(0).toUpper()].append(node);
            }
            ok = ok && !buckets.isEmpty();
            benchmark::DoNotOptimize(buckets);
        });
    if (!ok) state.SkipWithError("no sections");
    state.counters["stores"] = stores;
    state.counters["per_store_us"] = state.counters["ours_us"] / std::max(1, stores);
}

}  // namespace

// Repeated unless the command line says otherwise.
int main(int argc, char** argv) {
    kx::bench::register_warm_and_cold("BM_stores_list", stores_list);
    kx::bench::register_warm_and_cold("BM_section_array", section_array);
    return kx::bench::run_benchmarks(
        argc, argv, {"--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"});
}
