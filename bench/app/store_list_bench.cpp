// The store list of a generated company of 10,000 and 100,000 devices (5,000 and 50,000 stores in
// areas several levels deep, names Chinese and Latin mixed, each store with its devices):
// building the sectioned list (the stores' devices, pinyin keys, the store order, the sections
// and what the list keeps for search and index) and one search keystroke, each beside a plain
// reference doing the same kind of work on the same stores in the same run: a std::sort of the
// names by a key made beforehand, and a plain case-insensitive substring scan of the names
// collecting the matching stores (the list itself shows the matches row by row). The
// goals, on one core (`ours_us`): the list of 50,000 stores ready in under 200 ms, a keystroke
// in under 10 ms, and each row growing less than 15 times from the small company to the large.
// Each row also runs cold (`_cold`): the caches emptied before every timed call, ours and the
// reference's alike, since the small company's stores otherwise stay in this machine's
// last-level cache (far larger than a phone's) from one call to the next and the large one's
// cannot, and the warm rows' growth then measures the cache as much as the code.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <optional>
#include <vector>

#include "bench_main.h"
#include "cold_caches.h"
#include "company_sizes.h"
#include "company_tree.h"
#include "core/group_node.h"
#include "interleaved.h"
#include "video/store_sections_model.h"

namespace {

using namespace kx::app;
using Node = std::shared_ptr<KXGroupNode>;

std::vector<Node> stores(const KXGroupNode& root) {
    std::vector<Node> out;
    for (const auto& node : root.groupArray)
        if (node->groupType == 1) out.push_back(node);
    return out;
}

void store_list_sections(benchmark::State& state, bool cold) {
    const Node root = kx::bench::company_tree(std::size_t(state.range(0)));
    const std::vector<Node> all = stores(*root);
    std::optional<kx::bench::cache_emptier> emptier;
    if (cold) emptier.emplace();
    bool ok = true;
    kx::bench::interleaved_self_timed(
        state,
        [&] {
            KXStoreSectionsModel model;
            if (emptier) emptier->empty();
            auto build = [&] { model.setSections(KXStoreSectionsModel::sectionsOf(*root)); };
            const auto t = kx::bench::timed(build);
            ok = ok && model.storeCount() == int(all.size());
            return t;
        },
        [&] {
            std::vector<std::pair<QString, Node>> keyed;
            keyed.reserve(all.size());
            for (const auto& node : all) keyed.emplace_back(node->groupName.toLower(), node);
            if (emptier) emptier->empty();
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
void search_keystroke(benchmark::State& state, bool cold) {
    const Node root = kx::bench::company_tree(std::size_t(state.range(0)));
    const std::vector<Node> all = stores(*root);
    KXStoreSectionsModel model;
    model.setSections(KXStoreSectionsModel::sectionsOf(*root));
    model.setSearchActive(true);
    // One keystroke: the text grows by one character (the first two of a real name). The same
    // kind of name at both sizes, so that about the same share of the stores matches: the first
    // store whose name begins with a Chinese character (a city).
    QString name = all.front()->groupName;
    for (const auto& node : all)
        if (const QString& n = node->groupName; !n.isEmpty() && n.at(0).unicode() > 0x4E00) {
            name = n;
            break;
        }
    const QString typed[] = {name.left(1), name.left(2)};
    int ourTurn = 0, referenceTurn = 0;
    int ours = 0, theirs = 0;
    std::optional<kx::bench::cache_emptier> emptier;
    if (cold) emptier.emplace();
    auto keystroke = [&] {
        model.setSearchText(typed[ourTurn++ % 2]);
        // What the table reads after the reset: the row count and the first screen of rows.
        const QModelIndex results = model.index(0, 0);
        ours = model.rowCount(results);
        for (int row = 0; row < std::min(ours, 12); ++row)
            benchmark::DoNotOptimize(model.index(row, 0, results).data());
    };
    auto scan = [&] {
        QList<Node> found;
        for (const auto& node : all)
            if (node->groupName.contains(typed[referenceTurn % 2], Qt::CaseInsensitive))
                found.append(node);
        theirs = int(found.size());
        ++referenceTurn;
    };
    kx::bench::interleaved_self_timed(
        state,
        [&] {
            if (emptier) emptier->empty();
            return kx::bench::timed(keystroke);
        },
        [&] {
            if (emptier) emptier->empty();
            return kx::bench::timed(scan);
        });
    if (ours == 0 || theirs == 0) state.SkipWithError("the search found nothing");
    state.counters["matches"] = ours;
    state.counters["stores"] = double(all.size());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kx::bench::register_warm_and_cold("BM_store_list_sections", store_list_sections);
    kx::bench::register_warm_and_cold("BM_search_keystroke", search_keystroke);
    return kx::bench::run_benchmarks(
        argc, argv, {"--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"});
}
