#pragma once
// The I/O queue's record, shared by the queue and the active sockets.
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "pj/ioqueue.h"

struct pj_ioqueue_t {
    boost::asio::io_context context;
    // Keeps the context running while no operation is pending, so a poll waits its time-out.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        context.get_executor()};
    pj_size_t max_handles = 0;
    std::atomic<pj_size_t> handles{0};
};
