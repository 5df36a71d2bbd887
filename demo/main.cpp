// Self-check of the device runtime: starts the worker pool, runs posts through a strand, fires a
// timer and waits on an event, printing one line per step. Exits 0 when every step worked.
#include <cstdio>
#include <vector>

#include "runtime/io_service_pool.h"
#include "runtime/runtime.h"

namespace {

bool report(bool ok, const char* what) {
    std::printf("%-44s %s\n", what, ok ? "ok" : "FAILED");
    return ok;
}

bool check_pool() {
    strand_threads_init_t init(2);
    int threads = io_service_pool()->threads_count();
    std::printf("worker pool up with %d threads\n", threads);
    return report(threads == 2, "pool up");
}

bool check_strand_order() {
    constexpr int posts = 1000;
    strand_r strand(bio_new);
    event2_r done(bio_new);
    std::vector<int> seen;  // touched only on the strand
    for (int i = 0; i < posts; ++i) {
        bas::post(strand, [&seen, &done, i] {
            seen.push_back(i);
            if (i == posts - 1) done.set();
        });
    }
    bool finished = done.wait(5000) == 0;
    bool in_order = finished && static_cast<int>(seen.size()) == posts;
    for (int i = 0; in_order && i < posts; ++i) in_order = seen[i] == i;
    std::printf("strand ran %zu of %d posts\n", seen.size(), posts);
    done.reset_handle();
    strand.reset();
    return report(in_order, "strand posts in order");
}

bool check_timer_and_event() {
    timer_r timer(bio_new);
    event2_r fired(bio_new);
    int64_t start = steady_milliseconds();
    bas::callback<void()> tick([fired] { fired.set(); });
    timer.wait(50, tick.get());
    bool ok = fired.wait(5000) == 0;
    int64_t waited = steady_milliseconds() - start;
    std::printf("timer fired after %lld ms (asked 50 ms)\n", static_cast<long long>(waited));
    bool timer_ok = report(ok && waited >= 50, "timer fires");
    bool event_ok = report(ok && fired.wait(0) == 1, "event signalled (and consumed)");
    char* now = times_r::time2string(static_cast<uint64_t>(times_r::get_local_time()));
    std::printf("local time %s\n", now ? now : "?");
    mem_free(now);
    tick.reset();
    timer.reset();
    fired.reset_handle();
    return timer_ok && event_ok;
}

}  // namespace

int main() {
    std::printf("device runtime self-check\n");
    bool ok = check_pool();
    ok = check_strand_order() && ok;
    ok = check_timer_and_event() && ok;
    std::printf("%s\n", ok ? "all checks passed" : "some checks FAILED");
    std::fflush(stdout);
    return ok ? 0 : 1;
}
