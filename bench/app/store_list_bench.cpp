// The store list of a company of 10,000 stores in 500 regions (names from the generated company:
// Chinese and Latin mixed): building the sectioned list (pinyin keys, the store order, the
// sections and what the list keeps for search and index) and one search keystroke, each beside
// a plain reference doing the same kind of work on the same stores in the same run: a
// std::sort of the names by a key made beforehand, and a plain case-insensitive substring scan
// of the names. The goal: the list ready in under 100 ms and a keystroke in under 10 ms on one
// core (`ours_us`).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <vector>

#include "bench_main.h"
#include "core/group_node.h"
#include "interleaved.h"
#include "sim/company_generator.h"
#include "video/store_sections_model.h"

namespace {

using namespace kx::app;
using Node = std::shared_ptr<KXGroupNode>;

constexpr int kStores = 10000;
constexpr int kRegions = 500;

// 5 top regions, 45 below them, 450 below those; the stores spread over the lowest ones.
Node company() {
    static Node root;
    if (root) return root;
    kx::sim::company_spec_t spec;
    spec.devices = 2 * kStores;
    spec.stores = kStores;
    const kx::sim::web_model_t model = kx::sim::generate_company(spec);
    root = std::make_shared<KXGroupNode>();
    for (int i = 0; i < kRegions; ++i) {
        auto region = std::make_shared<KXGroupNode>();
        region->groupId = 1 + i;
        region->groupName = QStringLiteral("区域%1").arg(i);
        region->groupParentId = i < 5 ? 0 : i < 50 ? 1 + (i - 5) / 9 : 6 + (i - 50) / 10;
        root->groupArray.append(region);
    }
    for (int i = 0; i < kStores && i < int(model.stores.size()); ++i) {
        auto store = std::make_shared<KXGroupNode>();
        store->groupId = 100000 + i;
        store->groupName = QString::fromStdString(model.stores[std::size_t(i)].name);
        store->groupParentId = 51 + i % 450;
        store->groupType = 1;
        root->groupArray.append(store);
    }
    return root;
}

std::vector<Node> stores(const KXGroupNode& root) {
    std::vector<Node> out;
    for (const auto& node : root.groupArray)
        if (node->groupType == 1) out.push_back(node);
    return out;
}

void BM_store_list_sections(benchmark::State& state) {
    const Node root = company();
    const std::vector<Node> all = stores(*root);
    bool ok = true;
    kx::bench::interleaved_self_timed(
        state,
        [&] {
            KXStoreSectionsModel model;
            auto build = [&] { model.setSections(KXStoreSectionsModel::sectionsOf(*root)); };
            const auto t = kx::bench::timed(build);
            ok = ok && model.storeCount() == int(all.size());
            return t;
        },
        [&] {
            std::vector<std::pair<QString, Node>> keyed;
            keyed.reserve(all.size());
            for (const auto& node : all) keyed.emplace_back(node->groupName.toLower(), node);
            auto sort = [&] {
                std::sort(keyed.begin(), keyed.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
            };
            const auto t = kx::bench::timed(sort);
            benchmark::DoNotOptimize(keyed);
            return t;
        });
    if (!ok) state.SkipWithError("stores left out of the list");
    state.counters["stores"] = double(all.size());
}
BENCHMARK(BM_store_list_sections)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_search_keystroke(benchmark::State& state) {
    const Node root = company();
    const std::vector<Node> all = stores(*root);
    KXStoreSectionsModel model;
    model.setSections(KXStoreSectionsModel::sectionsOf(*root));
    model.setSearchActive(true);
    // One keystroke: the text grows by one character (the first two of a real name).
    const QString name = all.at(all.size() / 2)->groupName;
    const QString typed[] = {name.left(1), name.left(2)};
    int ourTurn = 0, referenceTurn = 0;
    int ours = 0, theirs = 0;
    kx::bench::interleaved(
        state,
        [&] {
            model.setSearchText(typed[ourTurn++ % 2]);
            ours = int(model.searchResults().size());
        },
        [&] {
            QList<Node> found;
            for (const auto& node : all)
                if (node->groupName.contains(typed[referenceTurn % 2], Qt::CaseInsensitive))
                    found.append(node);
            theirs = int(found.size());
            ++referenceTurn;
        });
    if (ours == 0 || theirs == 0) state.SkipWithError("the search found nothing");
    state.counters["matches"] = ours;
    state.counters["stores"] = double(all.size());
}
BENCHMARK(BM_search_keystroke)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return kx::bench::run_benchmarks(
        argc, argv, {"--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"});
}
