// Posts per second through one strand, and heap allocations per post: the runtime's strand
// (bas::post of a function object, bas::post_call of an active object's member) in turns with a
// plain Boost.Asio post to a strand on an io_context with the same number of threads (the
// reference), batch by batch in one benchmark; `ratio_to_reference` in wall time.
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
#include "interleaved.h"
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

// The reference: plain Boost.Asio, its own threads and strand.
class asio_strand_t {
public:
    asio_strand_t()
        : work_(boost::asio::make_work_guard(io_)), strand_(boost::asio::make_strand(io_)) {
        for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~asio_strand_t() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    asio_strand_t(const asio_strand_t&) = delete;
    asio_strand_t& operator=(const asio_strand_t&) = delete;

    void post_batch() {
        for (int i = 0; i < kBatch; ++i) {
            boost::asio::post(strand_, [this] {
                if (++count_ == kBatch) {
                    count_ = 0;
                    end_.signal();
                }
            });
        }
        end_.wait();
    }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    std::vector<std::thread> threads_;
    batch_end_t end_;
    int count_ = 0;  // touched only on the strand
};

// Each iteration posts a batch through ours (`post_batch`, which waits for its end) and one
// through the reference, in turns; posts per second and allocations per post of each.
template <class PostBatch>
void batches_vs_asio(benchmark::State& state, PostBatch post_batch) {
    asio_strand_t reference;
    uint64_t ours_allocations = 0, reference_allocations = 0;
    kx::bench::interleaved(
        state,
        [&] {
            const uint64_t before = allocations_so_far();
            post_batch();
            ours_allocations += allocations_so_far() - before;
        },
        [&] {
            const uint64_t before = allocations_so_far();
            reference.post_batch();
            reference_allocations += allocations_so_far() - before;
        },
        kx::bench::ratio_clock::wall);
    // The posts run on the pool's threads while this one waits: its CPU time says nothing.
    state.counters.erase("ratio_cpu");
    const auto posts = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["allocs_per_post"] = static_cast<double>(ours_allocations) / posts;
    state.counters["reference_allocs_per_post"] =
        static_cast<double>(reference_allocations) / posts;
}

void BM_runtime_strand_post_vs_asio(benchmark::State& state) {
    strand_threads_init_t init(kThreads);
    strand_r strand(bio_new);
    batch_end_t end;
    int count = 0;  // touched only on the strand
    batches_vs_asio(state, [&] {
        for (int i = 0; i < kBatch; ++i) {
            bas::post(strand, [&end, &count] {
                if (++count == kBatch) {
                    count = 0;
                    end.signal();
                }
            });
        }
        end.wait();
    });
    strand.reset();
}
BENCHMARK(BM_runtime_strand_post_vs_asio)->UseManualTime();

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

void BM_runtime_post_call_vs_asio(benchmark::State& state) {
    strand_threads_init_t init(kThreads);
    batch_end_t end;
    counter_object_t* obj = bio_new_object<counter_object_t>(&end);
    obj->get_strand();
    batches_vs_asio(state, [&] {
        for (int i = 0; i < kBatch; ++i) bas::post_call(obj, &counter_object_t::i_count);
        end.wait();
    });
    obj->release();
}
BENCHMARK(BM_runtime_post_call_vs_asio)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
