/*
 * Plays a scripted HTTP server on a loopback port. The listener turns accepted sockets into
 * connections, which gather bytes until a request is complete, record it and take the oldest
 * queued script, whose steps send raw bytes, pause, close or stall. Sockets and steps belong to
 * the I/O thread; scripts, requests and counters are shared with the callers' threads under one
 * mutex and one condition variable. A script must be pushed before its request arrives, since a
 * request that finds none gets its connection closed.
 */
#include "sim/raw_http_sim.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "sim/connection.h"
#include "sim/listener.h"

namespace kx::sim {

raw_step_t raw_send(std::string bytes, bool dribble) {
    raw_step_t s;
    s.kind = raw_step_t::send;
    s.bytes = std::move(bytes);
    s.dribble = dribble;
    return s;
}
raw_step_t raw_pause(std::chrono::milliseconds wait) {
    raw_step_t s;
    s.kind = raw_step_t::pause;
    s.wait = wait;
    return s;
}
raw_step_t raw_close() {
    raw_step_t s;
    s.kind = raw_step_t::close;
    return s;
}
raw_step_t raw_stall() {
    raw_step_t s;
    s.kind = raw_step_t::stall;
    return s;
}

// A length of -2 announces the body's true size, other negative values leave the header out, and
// the rest are sent as given. For the body "abc", -2 gives Content-Length: 3, while 10 announces
// seven bytes more than the body holds. Each line in extra_headers must bring its own CRLF,
// because the blank line is appended directly.
std::string raw_http_reply(const std::string& body, long length, const std::string& status,
                           const std::string& extra_headers) {
    std::string head =
        "HTTP/1.1 " + status + "\r\nContent-Type: application/soap+xml; charset=utf-8\r\n";
    if (length == -2) length = static_cast<long>(body.size());
    if (length >= 0) head += "Content-Length: " + std::to_string(length) + "\r\n";
    return head + extra_headers + "\r\n" + body;
}

std::string raw_soap_envelope(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>" +
           inner + "</soap:Body></soap:Envelope>";
}

struct raw_http_sim_t::impl : std::enable_shared_from_this<raw_http_sim_t::impl> {
    io_thread_t io;
    listener_t listener;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::deque<raw_script_t> scripts;
    std::vector<std::string> requests;
    size_t accepted = 0;
    size_t closed = 0;

    explicit impl(const std::string& host) : listener(io, host, 0) {}

    class conn_t : public connection_t {
    public:
        // The connection's handlers live in the owner's io context, so a strong reference back
        // to the owner would keep both alive for ever: the connection only looks the owner up.
        conn_t(tcp::socket s, int id, std::weak_ptr<impl> owner)
            : connection_t(std::move(s), id), owner_(std::move(owner)), timer_(executor()) {}

    protected:
        // One read may hold part of a request or several, so the loop cuts off complete ones and
        // leaves the rest in pending_ for the next read.
        void on_bytes(std::string_view data, uint64_t) override {
            auto owner = owner_.lock();
            if (!owner) return;
            pending_.append(data);
            for (;;) {
                size_t end = pending_.find("\r\n\r\n");
                if (end == std::string::npos) return;
                size_t length = 0;
                size_t at = pending_.find("Content-Length:");
                if (at != std::string::npos && at < end)
                    length = std::stoul(pending_.substr(at + 15));
                // With the blank line's CRLFs at offset 50 and Content-Length: 5, the request is
                // complete at 50 + 4 + 5 = 59 bytes. Without that header the length stays 0.
                if (pending_.size() < end + 4 + length) return;
                std::string request = pending_.substr(0, end + 4 + length);
                pending_.erase(0, end + 4 + length);
                raw_script_t script;
                bool have = false;
                {
                    // The guard must end before run(): a close step with nothing queued calls
                    // on_closed() at once, and that takes the same non-recursive mutex.
                    std::lock_guard guard(owner->lock);
                    owner->requests.push_back(request);
                    if (!owner->scripts.empty()) {
                        script = std::move(owner->scripts.front());
                        owner->scripts.pop_front();
                        have = true;
                    }
                }
                owner->changed.notify_all();
                if (!have) script.push_back(raw_close());
                // Appending keeps the order when an earlier script is still in a pause: run() then
                // returns at once and the timer resumes it.
                steps_.insert(steps_.end(), script.begin(), script.end());
                run();
            }
        }
        void on_closed() override {
            auto owner = owner_.lock();
            if (!owner) return;
            {
                std::lock_guard guard(owner->lock);
                ++owner->closed;
            }
            owner->changed.notify_all();
        }

    private:
        void run() {
            while (!steps_.empty() && !waiting_) {
                raw_step_t step = std::move(steps_.front());
                steps_.pop_front();
                switch (step.kind) {
                    case raw_step_t::send: {
                        write_shape_t shape;
                        if (step.dribble) shape.dribble = step.bytes.size();
                        shape.gap = std::chrono::microseconds(200);
                        write(std::move(step.bytes), shape);
                        break;
                    }
                    case raw_step_t::pause: {
                        waiting_ = true;
                        // The handler holds the connection, so it outlives the wait even if the
                        // peer has gone.
                        auto self = std::static_pointer_cast<conn_t>(shared_from_this());
                        timer_.expires_after(step.wait);
                        timer_.async_wait([self](const boost::system::error_code& ec) {
                            self->waiting_ = false;
                            if (!ec) self->run();
                        });
                        return;
                    }
                    case raw_step_t::close:
                        close_when_written();
                        return;
                    case raw_step_t::stall:
                        // Drops the remaining steps but leaves the socket open and reading, so a
                        // later request on it still takes a script.
                        steps_.clear();
                        return;
                }
            }
        }

        std::weak_ptr<impl> owner_;
        asio::steady_timer timer_;
        std::string pending_;
        std::deque<raw_step_t> steps_;
        bool waiting_ = false;
    };

    void start() {
        // The listener keeps this callback and is itself a member, so a strong reference would
        // form a cycle.
        std::weak_ptr<impl> weak = shared_from_this();
        listener.start([weak](tcp::socket s) {
            auto self = weak.lock();
            if (!self) return;
            int id;
            {
                std::lock_guard guard(self->lock);
                id = static_cast<int>(++self->accepted);
            }
            self->changed.notify_all();
            std::make_shared<conn_t>(std::move(s), id, self)->start();
        });
    }
};

// Accepting starts only after make_shared has returned, because shared_from_this() throws while no
// shared_ptr owns the object.
raw_http_sim_t::raw_http_sim_t(const std::string& host) : impl_(std::make_shared<impl>(host)) {
    impl_->io.run_sync([&] { impl_->start(); });
}

// The listener is closed on the I/O thread, and stop() joins that thread, so no handler runs while
// the members are destroyed.
raw_http_sim_t::~raw_http_sim_t() {
    auto owner = impl_;
    impl_->io.stop([owner] { owner->listener.close(); });
}

uint16_t raw_http_sim_t::port() const {
    return impl_->listener.port();
}

void raw_http_sim_t::push(raw_script_t script) {
    std::lock_guard guard(impl_->lock);
    impl_->scripts.push_back(std::move(script));
}

std::vector<std::string> raw_http_sim_t::requests() const {
    std::lock_guard guard(impl_->lock);
    return impl_->requests;
}

size_t raw_http_sim_t::connections() const {
    std::lock_guard guard(impl_->lock);
    return impl_->accepted;
}

// The count runs from construction, so this returns true at once when n requests have already
// come.
bool raw_http_sim_t::wait_requests(size_t n, std::chrono::milliseconds bound) const {
    std::unique_lock guard(impl_->lock);
    return impl_->changed.wait_for(guard, bound, [&] { return impl_->requests.size() >= n; });
}

bool raw_http_sim_t::wait_closed(size_t n, std::chrono::milliseconds bound) const {
    std::unique_lock guard(impl_->lock);
    return impl_->changed.wait_for(guard, bound, [&] { return impl_->closed >= n; });
}

}  // namespace kx::sim
