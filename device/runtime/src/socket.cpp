// socket_t: creation, destruction, the asynchronous operations, hooks and closing.
#include <vector>

#include "runtime/io_service_pool.h"
#include "socket_gather.h"
#include "socket_impl.h"

// Every operation goes through here, so send, send_buffer and recv on a socket that never had a
// connection find an unopened stream socket and complete with the bad-descriptor value.
socket_t::stream_t& socket_t::get_socket() {
    if (!stream_) {
        get_strand();
        stream_ = std::make_unique<stream_t>(shared_io_service());
    }
    return *stream_;
}

void socket_t::send(void* data, unsigned int length, callback_m* done) {
    if (done) callback_m_retain(done);
    strand_r s = get_strand();
    net_asio::async_write(get_socket(), net_asio::buffer(data, length),
                          net_on_strand(s, [self = retained<socket_t*>(this), done](
                                               const net_error_code& ec, std::size_t n) {
                              self->i_on_sended(done, ec, static_cast<unsigned int>(n));
                          }));
}

void socket_t::send_buffer(buffer* buf, callback_m* done) {
    if (done) callback_m_retain(done);
    if (buf) buffer::retain(buf);
    // One gathered write of the whole chain; the operation keeps its own copy of the list.
    auto pieces = socket_gather<net_asio::const_buffer>(buf);
    strand_r s = get_strand();
    net_asio::async_write(get_socket(), pieces,
                          net_on_strand(s, [self = retained<socket_t*>(this), done, buf](
                                               const net_error_code& ec, std::size_t n) {
                              self->i_on_buffer_sended(done, ec, static_cast<unsigned int>(n), buf);
                          }));
}

void socket_t::recv(void* data, unsigned int length, callback_m* done) {
    if (done) callback_m_retain(done);
    strand_r s = get_strand();
    net_asio::async_read(get_socket(), net_asio::buffer(data, length),
                         net_on_strand(s, [self = retained<socket_t*>(this), done](
                                              const net_error_code& ec, std::size_t n) {
                             self->i_on_recved(done, ec, static_cast<unsigned int>(n));
                         }));
}

void socket_t::recv_some(void* data, unsigned int length, callback_m* done) {
    if (done) callback_m_retain(done);
    stream_t& stream = get_socket();
    strand_r s = get_strand();
    stream.async_read_some(net_asio::buffer(data, length),
                           net_on_strand(s, [self = retained<socket_t*>(this), done](
                                                const net_error_code& ec, std::size_t n) {
                               self->i_on_recved(done, ec, static_cast<unsigned int>(n));
                           }));
}

void socket_t::deliver(callback_m* done, const bas::callback<void(int, int)>& hook, int error,
                       unsigned int bytes) {
    if (done) {
        socket_done_t cb;
        cb.attach(done);  // the reference taken when the operation started
        cb(static_cast<unsigned int>(error), bytes);
        return;
    }
    bas::callback<void(int, int)> now = hook;  // read at completion; a copy survives replacement
    now(error, static_cast<int>(bytes));
}

void socket_t::report_error(int error) {
    if (error == 0) return;
    bas::callback<void(int)> hook = on_error_;
    hook(error);
}

void socket_t::i_on_sended(callback_m* done, const net_error_code& ec, unsigned int bytes) {
    int error = net_error_value(ec);
    deliver(done, on_send_, error, bytes);
    report_error(error);
}

void socket_t::i_on_buffer_sended(callback_m* done, const net_error_code& ec, unsigned int bytes,
                                  buffer* buf) {
    int error = net_error_value(ec);
    deliver(done, on_send_, error, bytes);
    if (buf) buffer::release(buf);  // after the receiver that ran at once could look at it
    report_error(error);
}

void socket_t::i_on_recved(callback_m* done, const net_error_code& ec, unsigned int bytes) {
    int error = net_error_value(ec);
    deliver(done, on_recv_, error, bytes);
    report_error(error);
}

callback_m* socket_t::hook_on_send(const bas::callback<void(int, int)>& cb) {
    on_send_ = cb;
    return on_send_.get();
}

callback_m* socket_t::hook_on_recv(const bas::callback<void(int, int)>& cb) {
    on_recv_ = cb;
    return on_recv_.get();
}

callback_m* socket_t::hook_on_error(const bas::callback<void(int)>& cb) {
    on_error_ = cb;
    return on_error_.get();
}

void socket_t::shutdown_and_close() {
    net_error_code ignored;
    stream_->shutdown(stream_t::shutdown_both, ignored);
    stream_->close(ignored);
}

void socket_t::close_socket() {
    if (!stream_) return;
    // The shutdown and the close end pending operations, whose completions may run on a worker
    // at once and give back the last reference: the call keeps the object alive until it is done.
    retained<socket_t*> self(this);
    closed_by_owner_.store(true, std::memory_order_release);
    shutdown_and_close();
}

void socket_t::on_clean() {
    if (stream_) {
        shutdown_and_close();
        stream_.reset();
    }
    on_recv_.reset();
    on_send_.reset();
    on_error_.reset();
}
