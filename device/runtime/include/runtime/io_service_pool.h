#pragma once
// The one worker pool of the device side: an asio io_context served by at most two threads.
// Network classes and timers make their asio objects on shared_io_service().
//
// Threads of the device side.
//
// One process-wide asio io_service with one worker, raised to two by `sdk_init`, never more.
// Application threads block in the call interface on an auto-reset event (`bas::TAsynWaiter`)
// until a worker completes the request; every such wait is bounded (`device_request_wait_ms`), and
// a logout or a lost connection ends it sooner. Frame callbacks run on worker threads, on the
// session's strand, and must copy what they keep; a blocking call made from inside one is refused
// (0x1000002), since its answer could only come through the strand it is blocking. The local
// playback engine runs one reader thread per player. The peer-to-peer way adds, once the traversal
// module is first used, the traversal client's "event_thread" (every control-link socket and timer
// callback), one set-up worker per connect and one "nat_trav_thread" per punching; a link reports
// once (a guard shared by the link and its punching thread), on whichever of those threads ends
// it, and the way's callback runs there. A LAN search runs on one strand of its own (its
// endpoints, their sockets and the caller's result callback); its answers reach the app on a
// worker thread. UPnP mapping runs on its own "upnp_proc" thread (miniupnpc's blocking calls,
// bounded by their waits), which `upnp_stop` wakes and joins after deleting the mapping; each
// incoming connection on the mapped port is read on a short-lived "upnp_read_sn" thread (at most
// eight at once, each bounded by `upnp_read_sn_wait_ms`). Its listening socket's accepts run on
// the traversal client's "event_thread", the only thread that polls the pj I/O queue and timer
// heap. Timer and socket callbacks run with no lock of the heap or the socket held (a socket's
// completions run one at a time on its own strand), so cancel and close, which may come from any
// thread, wait only for the one running callback of their entry or socket, and a second polling
// thread could not make a timer callback and a socket callback wait for each other's locks. The
// traversal client starts the module with itself (one per process) and stops it first when it is
// destroyed; the control link's NOTIFY-CONTROLLED carries the cached mapped address, and a reader
// hands each incoming connection to the client's result callback as status 7 in a "con_upnp"
// record that no attempt owns, so the module closes it.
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
