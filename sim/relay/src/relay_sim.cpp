/*
 * Accepts clients, reads one login frame from each and then acts by the configured mode.
 * relay_core_t owns the I/O thread, the listener, the recorder and a map that holds both clients
 * and their camera connections. A relay_connection_t parses and records the login, then either
 * answers it itself or connects to the camera, replays the login there and copies bytes both ways
 * through an upstream_t. Closing one side of a splice closes the other. The configuration is an
 * immutable snapshot that update() replaces as a whole.
 */
#include "sim/relay_sim.h"

#include <atomic>
#include <map>
#include <mutex>

#include "sim/connection.h"
#include "sim/listener.h"

namespace kx::sim {

namespace {

constexpr uint32_t login_max_length = 64 * 1024;

class relay_core_t;

// The camera side of a spliced connection: what it reads goes to the client unchanged.
class upstream_t final : public connection_t {
public:
    upstream_t(tcp::socket socket, int id, std::weak_ptr<connection_t> client)
        : connection_t(std::move(socket), id), client_(std::move(client)) {}

protected:
    void on_bytes(std::string_view data, uint64_t) override {
        if (auto c = client_.lock()) c->write(std::string(data));
    }
    void on_closed() override {
        if (auto c = client_.lock()) c->close();
    }

private:
    // Weak because the client holds a shared_ptr to this object; two strong pointers would keep
    // both alive for good.
    std::weak_ptr<connection_t> client_;
};

// One client of the relay.
class relay_connection_t final : public connection_t {
public:
    relay_connection_t(tcp::socket socket, int id, relay_core_t& core);

protected:
    void on_bytes(std::string_view data, uint64_t read_seq) override;
    void on_closed() override;

private:
    void answer_login(const std::string& login_frame);
    void start_splice(const std::string& login_frame);
    void answer(uint32_t status, const std::string& body, bool has_body = true);

    relay_core_t& core_;
    // Taken on accept and again once the login is complete, so an update() in between still
    // counts. Later updates do not touch this connection.
    std::shared_ptr<const relay_config_t> config_;
    frame_parser_t parser_{1, login_max_length};
    bool login_done_ = false;
    std::shared_ptr<upstream_t> upstream_;
    bool upstream_ready_ = false;
    std::string pending_;  // client bytes waiting for the camera connection
};

class relay_core_t {
public:
    // The listener takes host and port before the body moves cfg away. config_ must be set before
    // listener.start(), since each accepted connection reads it at once.
    explicit relay_core_t(relay_config_t cfg) : listener(io, cfg.host, cfg.port) {
        config_ = std::make_shared<const relay_config_t>(std::move(cfg));
        listener.start([this](tcp::socket socket) { accepted(std::move(socket)); });
    }
    ~relay_core_t() { stop(); }

    void stop() {
        io.stop([this] {
            listener.close();
            // The local map keeps the connections alive through the loop and leaves connections_
            // empty, so a forget() that follows finds nothing to erase.
            auto all = std::move(connections_);
            connections_.clear();
            for (auto& [id, c] : all) c->close();
        });
    }

    // Returns a shared pointer, so a caller can go on using its snapshot after set_config() has
    // put another in place.
    std::shared_ptr<const relay_config_t> config() const {
        std::lock_guard lock(config_mutex_);
        return config_;
    }
    void set_config(relay_config_t cfg) {
        auto next = std::make_shared<const relay_config_t>(std::move(cfg));
        std::lock_guard lock(config_mutex_);
        config_ = std::move(next);
    }
    // connections_ and next_id_ have no lock, so forget(), next_id() and keep() belong in work
    // that runs on the I/O thread.
    void forget(int id) { connections_.erase(id); }
    int next_id() { return ++next_id_; }
    void keep(int id, std::shared_ptr<connection_t> c) { connections_[id] = std::move(c); }

    io_thread_t io;  // destroyed last
    frame_recorder_t recorder;
    listener_t listener;
    // Atomic because the I/O thread increments it while spliced() may read it from another thread.
    std::atomic<size_t> spliced{0};

private:
    void accepted(tcp::socket socket) {
        int id = next_id();
        auto c = std::make_shared<relay_connection_t>(std::move(socket), id, *this);
        keep(id, c);
        // Recorded before start(), so the open comes ahead of the connection's login in the
        // recorder.
        recorder.record_open(id);
        c->start();
    }

    mutable std::mutex config_mutex_;
    std::shared_ptr<const relay_config_t> config_;
    std::map<int, std::shared_ptr<connection_t>> connections_;  // clients and their upstreams
    int next_id_ = 0;
};

relay_connection_t::relay_connection_t(tcp::socket socket, int id, relay_core_t& core)
    : connection_t(std::move(socket), id), core_(core), config_(core.config()) {}

void relay_connection_t::on_bytes(std::string_view data, uint64_t read_seq) {
    if (login_done_) {
        if (!upstream_) return;  // answered ourselves: later bytes are ignored
        if (upstream_ready_)
            upstream_->write(std::string(data));
        else
            pending_.append(data);
        return;
    }
    parser_.feed(data);
    auto r = parser_.next();
    if (r.status == frame_parser_t::status_t::need_more) return;
    // Only the low 16 bits of the code are compared. Any other command, like a bad header, ends
    // the connection without an answer.
    if (r.status == frame_parser_t::status_t::bad_header || low16(r.header.code) != code::login) {
        close();
        return;
    }
    login_done_ = true;
    config_ = core_.config();
    received_frame_t frame;
    frame.connection = id();
    frame.header = r.header;
    frame.body = r.body;
    frame.at = steady_clock_t::now();
    frame.read_seq = read_seq;
    // Recorded before anything is answered, so a client that has its answer can rely on the login
    // being in the recorder.
    core_.recorder.record(frame);
    // Bytes that arrived behind the login in the same read; a splice sends them on after the
    // login.
    pending_ = parser_.take_rest();
    answer_login(make_frame(1, r.header, r.body));
}

void relay_connection_t::answer_login(const std::string& login_frame) {
    const relay_config_t& cfg = *config_;
    // Runs ahead of the mode switch, so a failed check is refused even in splice or silence mode.
    // An empty result from check_login() means the login passed.
    if (cfg.check_login) {
        std::string body = login_frame.substr(login_header_size);
        if (!check_login(parse_login(body), cfg.salt, cfg.secret).empty()) {
            answer(cfg.refuse_status, {}, false);
            return;
        }
    }
    switch (cfg.mode) {
        case relay_mode_t::splice:
            start_splice(login_frame);
            return;
        case relay_mode_t::redirect:
            answer(0, redirect_answer_body(cfg.addr, cfg.redirect_port, cfg.addr_local,
                                           cfg.port_local));
            return;
        case relay_mode_t::refuse:
            answer(cfg.refuse_status, {}, false);
            return;
        case relay_mode_t::empty_body:
            answer(0, std::string(1, '\0'));
            return;
        case relay_mode_t::zero_length:
            answer(0, {}, false);
            return;
        case relay_mode_t::oversize: {
            std::string body = login_answer_body("1.0");
            // Pads a normal answer with spaces: a 200-byte body and a length of 600 add 400. A
            // body that is already long enough goes out unchanged.
            if (body.size() < cfg.oversize_length)
                body.append(cfg.oversize_length - body.size(), ' ');
            answer(0, body);
            return;
        }
        case relay_mode_t::raw:
            answer(0, cfg.raw_body);
            return;
        case relay_mode_t::silence:
            return;
    }
}

// Used only for answers the relay makes itself; in a splice the camera's own answer passes through
// upstream_t.
void relay_connection_t::answer(uint32_t status, const std::string& body, bool has_body) {
    std::string bytes =
        make_frame(1, {reply_bit | code::login, 0, status, 0}, has_body ? body : "");
    write_shape_t shape;
    shape.close_after = config_->close_after_answer;
    write(std::move(bytes), shape);
}

void relay_connection_t::start_splice(const std::string& login_frame) {
    tcp::endpoint target;
    try {
        target = tcp::endpoint(loopback_address(config_->camera_host), config_->camera_port);
    } catch (const std::exception&) {
        close();
        return;
    }
    // The handler holds self and socket, which keeps both alive until the connect attempt
    // finishes.
    auto self = std::static_pointer_cast<relay_connection_t>(shared_from_this());
    auto socket = std::make_shared<tcp::socket>(executor());
    socket->async_connect(
        target, [this, self, socket, login_frame](const boost::system::error_code& ec) {
            // The client may have gone during the connect. on_closed() has then already run, so an
            // upstream created now would be neither closed nor forgotten by it.
            if (!is_open()) return;
            if (ec) {
                close();
                return;
            }
            // Clients and upstreams draw ids from one counter because they share one map.
            int up_id = core_.next_id();
            upstream_ = std::make_shared<upstream_t>(std::move(*socket), up_id, self);
            core_.keep(up_id, upstream_);
            upstream_->start();
            // The login must go first, then the bytes that followed it, so the camera sees the
            // client's original order. Only after that may on_bytes() write directly.
            upstream_->write(login_frame);
            if (!pending_.empty()) upstream_->write(std::move(pending_));
            pending_.clear();
            upstream_ready_ = true;
            ++core_.spliced;
        });
}

void relay_connection_t::on_closed() {
    if (upstream_) upstream_->close();
    core_.recorder.record_close(id());
    // Erasing from the map may drop the last reference to this connection, so it is posted to run
    // after on_closed() returns. The handler captures ids rather than this for the same reason.
    // Ids start at 1, which leaves 0 free to mean no upstream.
    asio::post(executor(), [&core = core_, id = id(), up = upstream_ ? upstream_->id() : 0] {
        core.forget(id);
        if (up) core.forget(up);
    });
}

}  // namespace

struct relay_sim_t::impl_t {
    explicit impl_t(relay_config_t cfg) : core(std::move(cfg)) {}
    relay_core_t core;
};

relay_sim_t::relay_sim_t(relay_config_t config)
    : impl_(std::make_unique<impl_t>(std::move(config))) {}
relay_sim_t::~relay_sim_t() = default;

uint16_t relay_sim_t::port() const {
    return impl_->core.listener.port();
}
std::string relay_sim_t::host() const {
    return impl_->core.listener.host();
}
void relay_sim_t::stop() {
    impl_->core.stop();
}
relay_config_t relay_sim_t::config() const {
    return *impl_->core.config();
}

void relay_sim_t::update(const std::function<void(relay_config_t&)>& change) {
    // Copy, change and replace run as one job on the I/O thread, so two updates cannot overwrite
    // each other's changes.
    impl_->core.io.run_sync([&] {
        relay_config_t next = *impl_->core.config();
        change(next);
        impl_->core.set_config(std::move(next));
    });
}

frame_recorder_t& relay_sim_t::recorder() {
    return impl_->core.recorder;
}
const frame_recorder_t& relay_sim_t::recorder() const {
    return impl_->core.recorder;
}
size_t relay_sim_t::spliced() const {
    return impl_->core.spliced.load();
}

}  // namespace kx::sim
