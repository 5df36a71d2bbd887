// Posts per second through one strand, and heap allocations per post: the runtime's strand
// (bas::post of a function object, bas::post_call of an active object's member) beside a plain
// Boost.Asio post to a strand on an io_context with the same number of threads.
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "runtime/active_object.h"
#include "runtime/io_service_pool.h"

namespace {

constexpr int kBatch = 1000;
constexpr int kThreads = 2;  // what the device side runs with

// Signalled by the last entry of a batch.
struct batch_end_t {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    void signal() {
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
        done = false;
    }
};

// Runs `post_batch` per iteration and reports posts per second and allocations per post.
template <class PostBatch>
void run_batches(benchmark::State& state, batch_end_t& end, PostBatch post_batch) {
    uint64_t allocations = 0;
    int64_t posts = 0;
    for (auto _ : state) {
        uint64_t before = allocations_so_far();
        post_batch();
        end.wait();
        allocations += allocations_so_far() - before;
        posts += kBatch;
    }
    state.SetItemsProcessed(posts);
    state.counters["allocs_per_post"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(posts));
}

void BM_runtime_strand_post(benchmark::State& state) {
    strand_threads_init_t init(kThreads);
    strand_r strand(bio_new);
    batch_end_t end;
    int count = 0;  // touched only on the strand
    run_batches(state, end, [&] {
        for (int i = 0; i < kBatch; ++i) {
            bas::post(strand, [&end, &count] {
                if (++count == kBatch) {
                    count = 0;
                    end.signal();
                }
            });
        }
    });
    strand.reset();
}
BENCHMARK(BM_runtime_strand_post)->UseRealTime();

class counter_object_t : public bas::active_object_tt<counter_object_t> {
public:
    explicit counter_object_t(batch_end_t* end) : end_(end) {}
    void i_count() {
        if (++count_ == kBatch) {
            count_ = 0;
            end_->signal();
        }
    }

private:
    batch_end_t* end_;
    int count_ = 0;
};

void BM_runtime_post_call(benchmark::State& state) {
    strand_threads_init_t init(kThreads);
    batch_end_t end;
    counter_object_t* obj = bio_new_object<counter_object_t>(&end);
    obj->get_strand();
    run_batches(state, end, [&] {
        for (int i = 0; i < kBatch; ++i) bas::post_call(obj, &counter_object_t::i_count);
    });
    obj->release();
}
BENCHMARK(BM_runtime_post_call)->UseRealTime();

// The reference: plain Boost.Asio.
void BM_asio_strand_post(benchmark::State& state) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&io] { io.run(); });
    auto strand = boost::asio::make_strand(io);
    batch_end_t end;
    int count = 0;
    run_batches(state, end, [&] {
        for (int i = 0; i < kBatch; ++i) {
            boost::asio::post(strand, [&end, &count] {
                if (++count == kBatch) {
                    count = 0;
                    end.signal();
                }
            });
        }
    });
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
}
BENCHMARK(BM_asio_strand_post)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
