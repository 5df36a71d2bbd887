/*
 * Runs the loopback I/O of the simulated peers: a thread serving one io_context, a connection that
 * reads in a loop and writes from a queue, and a parser that cuts a byte stream into frames.
 * Pending reads, writes and gap timers hold a shared reference to their connection, which keeps it
 * alive until they finish. Failed reads and writes end in close(), as do requested closes, so
 * on_closed() runs once.
 */
#include "sim/connection.h"

#include <future>
#include <stdexcept>

namespace kx::sim {

bool is_loopback(const asio::ip::address& address) {
    return address.is_loopback();
}

asio::ip::address loopback_address(const std::string& host) {
    std::string text = host == "localhost" ? "127.0.0.1" : host;
    boost::system::error_code ec;
    auto address = asio::ip::make_address(text, ec);
    if (ec || !is_loopback(address))
        throw std::invalid_argument("simulators use loopback addresses only: " + host);
    return address;
}

// The work guard keeps run() from returning while no handler is pending. Waiting for the id gives
// on_io_thread() its value before the constructor returns.
io_thread_t::io_thread_t() : work_(asio::make_work_guard(io_)) {
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started] {
        started.set_value(std::this_thread::get_id());
        io_.run();
    });
    thread_id_ = id.get();
}

io_thread_t::~io_thread_t() {
    stop();
}

// On the I/O thread f runs directly, because posting it and waiting would deadlock. After stop()
// it is skipped without an error.
void io_thread_t::run_sync(const std::function<void()>& f) {
    if (on_io_thread() || stopped_) {
        if (!stopped_) f();
        return;
    }
    std::promise<void> done;
    auto ready = done.get_future();
    // A failure on the io thread (a port already taken, say) reaches the caller, who may retry,
    // instead of ending the program there.
    asio::post(io_, [&] {
        try {
            f();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    ready.get();
}

void io_thread_t::stop(const std::function<void()>& last) {
    if (stopped_) return;
    // Set first, so later run_sync() calls skip their work instead of waiting for a handler that
    // may not run; `last` is therefore posted directly.
    stopped_ = true;
    asio::post(io_, [this, last] {
        if (last) last();
        io_.stop();
    });
    if (thread_.joinable()) thread_.join();
}

connection_t::connection_t(tcp::socket socket, int id)
    : socket_(std::move(socket)), gap_timer_(socket_.get_executor()), id_(id) {
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
}

void connection_t::start() {
    read_more();
}

void connection_t::read_more() {
    if (closed_ || paused_) return;
    socket_.async_read_some(
        asio::buffer(read_buf_),
        [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
            if (self->closed_) return;
            if (ec) {
                self->close();
                return;
            }
            // The view points into read_buf_, which the next read overwrites, so on_bytes() must
            // copy what it keeps.
            self->on_bytes(std::string_view(self->read_buf_.data(), n), ++self->read_seq_);
            self->read_more();
        });
}

void connection_t::write(std::string bytes, write_shape_t shape, std::function<void()> done) {
    if (closed_) return;
    queue_.push_back({std::move(bytes), shape, std::move(done), 0});
    if (!writing_) write_next();
}

void connection_t::write_next() {
    if (closed_ || queue_.empty()) {
        writing_ = false;
        return;
    }
    writing_ = true;
    item_t& item = queue_.front();
    if (item.bytes.empty()) {  // a marker: nothing to write
        write_done({}, 0);
        return;
    }
    size_t n = item.bytes.size() - item.sent;
    // With 5 bytes and a dribble of 2, the writes carry 1, 1 and 3 bytes, with a gap after each of
    // the first two.
    if (item.sent < item.shape.dribble) n = 1;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(item.bytes.data() + item.sent, n),
                      [self](const boost::system::error_code& ec, size_t written) {
                          self->write_done(ec, written);
                      });
}

void connection_t::write_done(const boost::system::error_code& ec, size_t n) {
    // close() has emptied the queue, so front() below would be invalid.
    if (closed_) return;
    if (ec) {
        close();
        return;
    }
    item_t& item = queue_.front();
    item.sent += n;
    if (item.sent < item.bytes.size()) {
        if (item.sent <= item.shape.dribble) {
            gap_timer_.expires_after(item.shape.gap);
            gap_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
                if (!e) self->write_next();
            });
        } else {
            write_next();
        }
        return;
    }
    bool close_after = item.shape.close_after;
    auto done = std::move(item.done);
    queue_.pop_front();
    if (close_after) {
        close();
        return;
    }
    // writing_ is still set, so a write() made by done only queues, and write_next() below sends
    // it.
    if (done) done();
    if (!writing_ || closed_) return;
    write_next();
}

// With an empty queue, on_closed() runs inside this call. Otherwise an empty closing item is
// queued, and anything queued behind it is dropped.
void connection_t::close_when_written() {
    if (closed_) return;
    if (queue_.empty()) {
        close();
        return;
    }
    write_shape_t shape;
    shape.close_after = true;
    write({}, shape);
}

void connection_t::close() {
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    writing_ = false;
    gap_timer_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    on_closed();
}

frame_parser_t::result_t frame_parser_t::next() {
    result_t r;
    if (failed_) {
        r.status = status_t::bad_header;
        return r;
    }
    size_t hs = header_size(version_);
    if (buffer_.size() - offset_ < hs) return r;
    header_t h = decode_header(buffer_.data() + offset_, version_);
    if ((h.code & bad_code_bits) != 0 || h.length > max_length_) {
        failed_ = true;
        r.status = status_t::bad_header;
        r.header = h;
        return r;
    }
    // A version 2 frame of length 5 needs 16 + 5 = 21 bytes. Until they are there offset_ stays
    // put, and the next call decodes the header again.
    if (buffer_.size() - offset_ - hs < h.length) return r;
    r.status = status_t::frame;
    r.header = h;
    r.body.assign(buffer_, offset_ + hs, h.length);
    offset_ += hs + h.length;
    // Consumed bytes are skipped through offset_ and erased only when nothing is left or more than
    // 1 MiB has gone, which spares moving the rest after every frame.
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    } else if (offset_ > 1 << 20) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    return r;
}

std::string frame_parser_t::take_rest() {
    std::string rest = buffer_.substr(offset_);
    buffer_.clear();
    offset_ = 0;
    return rest;
}

}  // namespace kx::sim
