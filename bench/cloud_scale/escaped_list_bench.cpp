// A large account's device list (10,000 and 100,000 devices of sixteen fields, 5.6 and 56 MiB) in
// which one device's name holds a character reference, read by the client's device list reader
// into a fresh client's tree, beside the reference: the same list without the reference, read the
// same way. One escaped character used to send the whole list to the XML module's document (and
// past 131,072 elements, to a refusal); now both lists are read by the lean reader, and the ratio
// stays near one. Also the same with a carriage return, a comment and a CDATA section.
//
// Wall time: the reader runs on the client's transport strand. Each run checks its result.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "bench_main.h"
#include "cloud/cloud_codes.h"
#include "company_sizes.h"
#include "interleaved.h"
#include "reading_client.h"
#include "realistic_list.h"
#include "runtime/log.h"

namespace {

using namespace cloud_test;
using kx::bench::interval_t;

constexpr int32_t k_first_id = 100000;

struct lists_t {
    std::string plain, escaped;
};

// The form the marked device's entry takes, by the row's name.
std::string marked_entry(int32_t id, const std::string& form) {
    if (form == "numeric_reference") return realistic_entry(id, "Caf&#233; door");
    if (form == "carriage_return") return realistic_entry(id, "", "line one\r\nline two");
    if (form == "comment") return realistic_entry(id, "", "", "<!-- moved 2016-05-04 -->");
    return realistic_entry(id, "<![CDATA[Tom & Jerry's]]>");
}

const lists_t& lists(int devices, const std::string& form) {
    static std::unordered_map<std::string, lists_t> made;
    const std::string key = form + std::to_string(devices);
    auto it = made.find(key);
    if (it == made.end()) {
        const int32_t marked = k_first_id + devices / 2;
        lists_t l{realistic_device_list(devices, k_first_id, marked, realistic_entry(marked)),
                  realistic_device_list(devices, k_first_id, marked, marked_entry(marked, form))};
        it = made.emplace(key, std::move(l)).first;
    }
    return it->second;
}

// One read of text by a fresh client's device list reader, timed alone.
interval_t read_list(benchmark::State& state, const std::string& text, int devices) {
    reading_client_t client;
    auto read = [&] {
        if (client.read(k_devices, text) != cloud_ok) state.SkipWithError("list not read");
    };
    const interval_t taken = kx::bench::timed(read);
    if (client.device_count() != devices) state.SkipWithError("devices missing");
    return taken;
}

void escaped_list(benchmark::State& state, const std::string& form) {
    const int devices = int(state.range(0));
    const lists_t& l = lists(devices, form);
    kx::bench::interleaved_self_timed(
        state, [&] { return read_list(state, l.escaped, devices); },
        [&] { return read_list(state, l.plain, devices); }, kx::bench::ratio_clock::wall);
    state.counters["reply_mib"] = double(l.escaped.size()) / 1048576.0;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
    kx::set_log_sink({[](void*, int, const char*) {}, nullptr});
    for (const char* form : {"numeric_reference", "carriage_return", "comment", "cdata"})
        benchmark::RegisterBenchmark((std::string("BM_device_list_with_") + form).c_str(),
                                     [form](benchmark::State& state) { escaped_list(state, form); })
            ->Apply(kx::bench::at_company_sizes);
    return kx::bench::run_benchmarks(
        argc, argv,
        {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=3",
         "--benchmark_report_aggregates_only=true"});
}
