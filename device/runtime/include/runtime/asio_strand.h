#pragma once
// The strand implementation object, for classes that wrap asio completion handlers with the
// strand of the object that owns them (sockets, connector, acceptor):
//   boost::asio::bind_executor(asio_strand_of(strand_)->native_strand(), handler)
// Each strand object has an asio strand of its own (never shared with another strand object, so
// two strands never wait for each other).
#include <boost/asio/strand.hpp>

#include "runtime/io_service_pool.h"
#include "runtime/object.h"
#include "runtime/strand.h"

class asio_strand_t : public bio_base_t<asio_strand_t> {
public:
    asio_strand_t();
    ~asio_strand_t();
    using native_strand_t = boost::asio::strand<boost::asio::io_context::executor_type>;
    native_strand_t& native_strand() { return strand_; }
    // Queues cb (the queue holds its own reference until the entry has run).
    void post(callback_m* cb);

private:
    io_service_pool_t* pool_;  // the pool the strand counts as a user of
    native_strand_t strand_;
};

inline asio_strand_t* asio_strand_of(strand_r s) {
    return static_cast<asio_strand_t*>(s.get());
}
