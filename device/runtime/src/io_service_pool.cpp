/*
 * Runs one shared io_context on at most two worker threads. The global pool is made on first use
 * and given at least one worker; raising the thread count adds workers, and lowering it has no
 * effect. The work guard keeps idle workers inside run(). Stopping waits for the strand count in
 * users_ to reach zero before it drops the guard, stops the context and joins the workers.
 */
#include "runtime/io_service_pool.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "runtime/atomic.h"
#include "runtime/log.h"
#include "runtime/registry.h"
#include "runtime/timing.h"

namespace {

std::atomic<io_service_pool_t*> g_pool{nullptr};
std::mutex g_pool_mutex;
// Set once by each worker to its own pool, so on_worker needs no lock.
thread_local const io_service_pool_t* t_worker_of = nullptr;

}  // namespace

io_service_pool_t::io_service_pool_t()
    : work_(std::make_unique<work_guard_t>(io_.get_executor())) {}

io_service_pool_t::~io_service_pool_t() {
    stop();
    work_.reset();
}

void io_service_pool_t::set_threads_count(int n) {
    if (n > 2) n = 2;
    // A cheap exit without the lock; the loop reads the count again under it, so two callers
    // asking for 2 do not start three workers.
    if (thread_count_.load(std::memory_order_acquire) >= n) return;
    std::lock_guard lock(threads_mutex_);
    while (thread_count_.load(std::memory_order_relaxed) < n) {
        int slot = thread_count_.load(std::memory_order_relaxed);
        workers_[slot] = std::make_unique<std::thread>([this] {
            t_worker_of = this;
            // A handler that throws must not end the worker (and with it the process).
            for (;;) {
                try {
                    io_.run();
                    // A normal return means the context was stopped or ran out of work; after an
                    // exception the loop enters run() again.
                    return;
                } catch (const std::exception& e) {
                    kx::log(kx::log_level::error, "worker: handler failed: %s\n", e.what());
                } catch (...) {
                    kx::log(kx::log_level::error, "worker: handler failed\n");
                }
            }
        });
        thread_count_.store(slot + 1, std::memory_order_release);
    }
}

int io_service_pool_t::threads_count() const {
    return thread_count_.load(std::memory_order_acquire);
}

bool io_service_pool_t::on_worker() const {
    return t_worker_of == this;
}

bool io_service_pool_t::stop() {
    if (io_.stopped()) return true;
    if (on_worker()) return false;  // a worker cannot join itself
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(kx::timing().pool_stop_wait_ms);
    while (atomic_read(&users_) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kx::log(kx::log_level::warning, "worker pool: %lld strands still alive, not stopping\n",
                    static_cast<long long>(atomic_read(&users_)));
            // Nothing has been torn down yet, so the workers keep running and stop can be tried
            // again.
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    work_.reset();
    io_.stop();
    std::lock_guard lock(threads_mutex_);
    for (auto& w : workers_) {
        if (w && w->joinable()) w->join();
    }
    for (auto& w : workers_) w.reset();
    return true;
}

io_service_pool_t* io_service_pool() {
    io_service_pool_t* pool = g_pool.load(std::memory_order_acquire);
    if (!pool) {
        std::lock_guard lock(g_pool_mutex);
        pool = g_pool.load(std::memory_order_relaxed);
        if (!pool) {
            pool = new io_service_pool_t();  // lives until stop_service, else for the process
            g_pool.store(pool, std::memory_order_release);
        }
    }
    pool->set_threads_count(1);
    return pool;
}

boost::asio::io_context& shared_io_service() {
    return io_service_pool()->io_service();
}

int io_service_pool_stop_service() {
    std::lock_guard lock(g_pool_mutex);
    io_service_pool_t* pool = g_pool.load(std::memory_order_acquire);
    if (!pool) return bio_ok;
    // A pool that would not stop stays published and usable; after a successful stop the next
    // io_service_pool() call builds a new one.
    if (!pool->stop()) return bio_err_not_created;
    g_pool.store(nullptr, std::memory_order_release);
    delete pool;
    return bio_ok;
}
