#pragma once
// The one worker pool of the device side: an asio io_context served by at most two threads.
// Network classes and timers make their asio objects on shared_io_service().
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class io_service_pool_t {
public:
    io_service_pool_t();
    ~io_service_pool_t();
    io_service_pool_t(const io_service_pool_t&) = delete;
    io_service_pool_t& operator=(const io_service_pool_t&) = delete;

    // Starts workers until n run (n counts as at most 2); never stops one.
    void set_threads_count(int n);
    int threads_count() const;
    // Waits (polling every millisecond, at most kx::timing().pool_stop_wait_ms) until no strand
    // is alive, then stops the service and joins the workers. False when strands stayed alive
    // (the pool then keeps running). Must not run on a worker.
    bool stop();

    boost::asio::io_context& io_service() { return io_; }
    int64_t* user_count() { return &users_; }
    // True on one of this pool's worker threads.
    bool on_worker() const;

private:
    using work_guard_t = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    int64_t users_ = 0;
    boost::asio::io_context io_;
    std::unique_ptr<work_guard_t> work_;
    mutable std::mutex threads_mutex_;
    std::atomic<int> thread_count_{0};  // written under threads_mutex_
    std::unique_ptr<std::thread> workers_[2];
};

// The process-wide pool, made on first use; every call makes sure at least one worker runs.
io_service_pool_t* io_service_pool();
boost::asio::io_context& shared_io_service();
// Stops and forgets the pool (a later use makes a new one). 0, or bio_err_not_created when live
// strands kept it from stopping.
int io_service_pool_stop_service();
