/*
 * Serves phones on two TCP ports and answers their fixed-size records. An accepted socket becomes
 * a nat_conn_t, which gathers bytes in on_bytes(), cuts them into records and passes each to
 * handle(), where it is kept and answered by type. A NOTIFY-CONTROLLED leads to verdict(), which
 * may ask the party registered for the serial for its addresses and send them back. Connections
 * live on the I/O thread, while the records and the registered parties are shared with other
 * threads under a mutex.
 */
#include <set>

#include "sim/connection.h"
#include "sim/listener.h"
#include "sim/nat_sim.h"

namespace kx::sim {

namespace {

using clock_t_ = std::chrono::system_clock;

// The skew is added to the host's clock: 5000 makes the server run five seconds ahead.
int64_t now_ms(int64_t skew) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_t_::now().time_since_epoch())
               .count() +
           skew;
}

std::string as_bytes(const xstun::record_t& r) {
    return std::string(reinterpret_cast<const char*>(r.data()), r.size());
}

}  // namespace

class nat_conn_t;

struct nat_server_t::impl_t {
    explicit impl_t(nat_server_config_t c) : config(std::move(c)) {}

    nat_server_config_t config;
    io_thread_t io;
    std::unique_ptr<listener_t> listeners[2];
    // Holds a reference to each connection until on_closed() or stop() removes it.
    std::set<std::shared_ptr<nat_conn_t>> conns;  // I/O thread only
    // Atomic because connections_accepted() reads it from other threads. It also supplies the
    // connection ids, starting at 1.
    std::atomic<size_t> accepted{0};

    mutable std::mutex mx;
    mutable std::condition_variable cv;
    std::vector<nat_record_t> records;
    std::map<std::string, traversal_party_t*> parties;

    void keep(nat_record_t r) {
        std::lock_guard<std::mutex> lk(mx);
        records.push_back(std::move(r));
        cv.notify_all();
    }
    // Null when no device has the serial. The lock is released before the caller uses the party,
    // so a slow on_phone() does not block records() or attach().
    traversal_party_t* party(const std::string& sn) {
        std::lock_guard<std::mutex> lk(mx);
        auto it = parties.find(sn);
        return it == parties.end() ? nullptr : it->second;
    }
    void open(int index, uint16_t port);
    void accepted_socket(int index, tcp::socket s);
};

class nat_conn_t : public connection_t {
public:
    nat_conn_t(nat_server_t::impl_t& server, tcp::socket s, int index, int id)
        : connection_t(std::move(s), id), server_(server), index_(index) {
        boost::system::error_code ec;
        auto ep = socket().remote_endpoint(ec);
        if (!ec) {
            from_.ip = ep.address().to_string();
            from_.port = ep.port();
        }
    }

protected:
    void on_bytes(std::string_view data, uint64_t) override {
        buffer_.append(data);
        // TCP keeps no record boundaries, so a read may hold part of a record or several. With 500
        // bytes buffered, one record of 384 is handled and 116 bytes wait for more.
        while (buffer_.size() >= xstun::record_size) {
            xstun::message_t m = xstun::parse(reinterpret_cast<const uint8_t*>(buffer_.data()));
            buffer_.erase(0, xstun::record_size);
            handle(m);
            // A REPORT closes the link inside handle(); whatever is still buffered is then left
            // unhandled.
            if (!is_open()) return;
        }
    }
    void on_closed() override {
        // Erasing may drop the set's last reference; self keeps the object alive until this method
        // ends.
        auto self = std::static_pointer_cast<nat_conn_t>(shared_from_this());
        server_.conns.erase(self);
    }

private:
    const nat_server_config_t& cfg() const { return server_.config; }

    void send(const xstun::record_t& r) { send_many({r}); }
    // Joins the records into a single write, so that several can reach the phone together.
    void send_many(const std::vector<xstun::record_t>& rs) {
        std::string bytes;
        for (const auto& r : rs) bytes += as_bytes(r);
        write_shape_t shape;
        if (cfg().split_records) {
            shape.dribble = 7;  // seven one-byte writes, then the rest: reads end mid-record
            shape.gap = std::chrono::microseconds(500);
        }
        write(std::move(bytes), shape);
    }

    void handle(const xstun::message_t& m) {
        std::string sn;
        if (const xstun::attr_t* a = m.find(0xC004)) sn = xstun::read_text(*a);
        // The serial is remembered for the link, so a later record without one, such as a
        // PING-PONG, is still answered with the right transaction id.
        if (!sn.empty()) sn_ = sn;
        // Kept before any answer goes out: once the phone has its answer, the record can already
        // be found. Unknown types are kept as well but get no answer.
        server_.keep({index_, m, from_});
        switch (m.type) {
            case 0x8003:
                answer_predict(m);
                break;
            case 0x8004:
                answer_notify(m);
                break;
            case 0x8002:
                send(xstun::make(0x8102, xstun::tsx_id(sn_), {}));
                break;
            case 0x8008:
                close();
                break;
            default:
                break;
        }
    }

    void answer_predict(const xstun::message_t& m) {
        xstun::address_t mapped = from_;
        // Shifts only the reported port: a source port of 40000 with an offset of 5 is reported as
        // 40005, while from_ keeps the real one.
        mapped.port = static_cast<uint16_t>(mapped.port + cfg().mapped_offset[index_]);
        int64_t client_sec = 0, client_ms = 0;
        if (const xstun::attr_t* t = m.find(0xC007)) {
            // Splits milliseconds into two fields: 12345 becomes 12 and 345. Without the
            // attribute, zeros are echoed.
            int64_t c = xstun::read_first_time_ms(*t);
            client_sec = c / 1000;
            client_ms = c % 1000;
        }
        // The client's time first, then the server's: the client takes the first minus the second
        // as its offset from the server's clock.
        int64_t now = now_ms(cfg().clock_skew_ms);
        std::vector<xstun::attr_t> attrs = {
            xstun::address_attr(0x0001, mapped),
            xstun::time_attr(client_sec, client_ms, now / 1000, static_cast<int32_t>(now % 1000))};
        std::vector<xstun::record_t> out = {xstun::make(0x8103, m.tsx, attrs)};
        if (cfg().register_on == register_on_t::predict && index_ == 1)
            out.push_back(xstun::make(0x8101, m.tsx, {}));
        send_many(out);
    }

    // With no delay, the registration and the verdict are handed on together, which is what lets
    // merge_records join them. With a delay, the registration leaves at once and the verdict
    // follows alone, hence the false passed below.
    void answer_notify(const xstun::message_t& m) {
        bool reg = cfg().register_on == register_on_t::notify;
        if (cfg().verdict_delay_ms <= 0) return verdict(m, reg);
        if (reg) send(xstun::make(0x8101, m.tsx, {}));
        auto t = std::make_shared<asio::steady_timer>(
            executor(), std::chrono::milliseconds(cfg().verdict_delay_ms));
        auto self = std::static_pointer_cast<nat_conn_t>(shared_from_this());
        // The handler holds the connection and the timer, so both survive the wait, and a copy of
        // the message. The link may have closed in the meantime, so that is checked first.
        t->async_wait([self, t, m](const boost::system::error_code& ec) {
            if (!ec && self->is_open()) self->verdict(m, false);
        });
    }

    // The verdict, after the REGISTER-NATSERV response when `reg`.
    void verdict(const xstun::message_t& m, bool reg) {
        std::vector<xstun::record_t> out;
        if (reg) out.push_back(xstun::make(0x8101, m.tsx, {}));
        // Sends what has been collected, as one write or as one write per record. In the silence
        // case this is at most the registration.
        auto flush = [&] {
            if (cfg().merge_records) {
                send_many(out);
            } else {
                for (const auto& r : out) send(r);
            }
            out.clear();
        };
        switch (cfg().verdict) {
            case verdict_t::silence:
                flush();
                return;
            case verdict_t::refuse:
                out.push_back(xstun::make(0x8107, m.tsx, {}));
                flush();
                return;
            case verdict_t::ctrlled_info:
            case verdict_t::wrong_tsx:
                break;
        }
        phone_view_t phone;
        phone.sn = sn_;
        auto addr = [&](uint16_t t) {
            const xstun::attr_t* a = m.find(t);
            return a ? xstun::read_address(*a) : xstun::address_t{};
        };
        phone.local = addr(0xC000);
        phone.predict = addr(0xC001);
        phone.relay = addr(0xC002);
        phone.upnp = addr(0xC003);
        phone.relayserv = addr(0xC008);
        if (const xstun::attr_t* h = m.find(0xC005)) phone.howconn = xstun::read_howconn(*h);

        // The record carries the start on the server's clock, the party gets it on the host's.
        // With the host at 1000000 ms, a skew of 5000 and a delay of 300, start is 1005300, sent
        // as 1005 s and 300 ms, and start_host is 1000300.
        int64_t start = now_ms(cfg().clock_skew_ms) + cfg().start_delay_ms;
        auto start_host =
            clock_t_::time_point(std::chrono::milliseconds(start - cfg().clock_skew_ms));
        device_offer_t offer;
        offer.predict.port = 1;  // nobody: a port the phone cannot reach
        // Runs before the reply is built, so a device_peer_t has its ports bound by the time the
        // phone learns of them.
        if (traversal_party_t* p = server_.party(sn_)) offer = p->on_phone(phone, start_host);

        xstun::howconn_t h;
        h.is_nated = offer.is_nated;
        h.predict_delta = offer.predict_delta;
        h.policy = offer.policy;
        h.start_sec = static_cast<uint32_t>(start / 1000);
        h.start_ms = static_cast<uint32_t>(start % 1000);
        std::vector<xstun::attr_t> attrs = {xstun::text_attr(0xC004, sn_),
                                            xstun::address_attr(0xC000, offer.local),
                                            xstun::address_attr(0xC001, offer.predict),
                                            xstun::address_attr(0xC008, offer.relayserv),
                                            xstun::address_attr(0xC002, offer.relay),
                                            xstun::address_attr(0xC003, offer.upnp),
                                            xstun::howconn_attr(h)};
        // The contents stay correct and only the id differs: it is computed from the serial with
        // an "X" added.
        xstun::tsx_t tsx = cfg().verdict == verdict_t::wrong_tsx ? xstun::tsx_id(sn_ + "X") : m.tsx;
        out.push_back(xstun::make(0x8105, tsx, attrs));
        flush();
    }

    nat_server_t::impl_t& server_;
    int index_;
    xstun::address_t from_;
    std::string sn_;
    std::string buffer_;
};

void nat_server_t::impl_t::accepted_socket(int index, tcp::socket s) {
    auto c = std::make_shared<nat_conn_t>(*this, std::move(s), index,
                                          static_cast<int>(accepted.fetch_add(1) + 1));
    // Inserted before start(), so that on_closed() finds the entry however soon the link ends.
    conns.insert(c);
    c->start();
}

void nat_server_t::impl_t::open(int index, uint16_t port) {
    listeners[index] = std::make_unique<listener_t>(io, config.host, port);
    listeners[index]->start([this, index](tcp::socket s) { accepted_socket(index, std::move(s)); });
}

nat_server_t::nat_server_t(nat_server_config_t config)
    : impl_(std::make_unique<impl_t>(std::move(config))) {
    uint16_t p = impl_->config.port;
    if (p != 0) {
        impl_->open(0, p);
        impl_->open(1, static_cast<uint16_t>(p + 2));
    } else {
        // Any free pair: take a free port and try the one two above it. Tests running beside
        // this one take ports all the time, so a pair may need many draws.
        for (int tries = 0;; ++tries) {
            try {
                // Stays open while P+2 is tried, so that nobody else can take P in between.
                auto first = std::make_unique<listener_t>(impl_->io, impl_->config.host, 0);
                uint16_t candidate = first->port();
                // The second port must fit 16 bits: 65533 gives 65535, but 65534 would wrap to 0.
                // The draw is dropped and another made.
                if (candidate > 65533) continue;
                impl_->listeners[1] = std::make_unique<listener_t>(
                    impl_->io, impl_->config.host, static_cast<uint16_t>(candidate + 2));
                impl_->listeners[0] = std::move(first);
                break;
            } catch (const boost::system::system_error&) {
                // A failed open of either port leads to a new draw; after more than a thousand the
                // last error goes to the caller.
                if (tries > 1000) throw;
            }
        }
        // Accepting begins only when the pair is complete, so a listener dropped by a failed draw
        // never had a handler.
        for (int i = 0; i < 2; ++i)
            impl_->listeners[i]->start(
                [this, i](tcp::socket s) { impl_->accepted_socket(i, std::move(s)); });
    }
}

nat_server_t::~nat_server_t() {
    stop();
}

void nat_server_t::stop() {
    impl_->io.stop([this] {
        for (auto& l : impl_->listeners)
            if (l) l->close();
        // Closing a connection can run on_closed(), which erases from the set, so the loop walks a
        // copy.
        auto conns = impl_->conns;
        for (const auto& c : conns) c->close();
        impl_->conns.clear();
    });
}

uint16_t nat_server_t::port() const {
    return impl_->listeners[0]->port();
}
std::string nat_server_t::host() const {
    return impl_->config.host;
}

void nat_server_t::attach(const std::string& sn, traversal_party_t* party) {
    std::lock_guard<std::mutex> lk(impl_->mx);
    // A second party with the same serial replaces the first.
    impl_->parties[sn] = party;
}
void nat_server_t::detach(const std::string& sn) {
    std::lock_guard<std::mutex> lk(impl_->mx);
    impl_->parties.erase(sn);
}

std::vector<nat_record_t> nat_server_t::records() const {
    std::lock_guard<std::mutex> lk(impl_->mx);
    return impl_->records;
}

std::vector<nat_record_t> nat_server_t::records_of(uint16_t type) const {
    std::vector<nat_record_t> out;
    // records() returns a copy, so the filtering runs without the lock.
    for (auto& r : records())
        if (r.msg.type == type) out.push_back(r);
    return out;
}

bool nat_server_t::wait_for(uint16_t type, size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lk(impl_->mx);
    // Counts again from the first record each time keep() signals, so records that came before the
    // call count too.
    return impl_->cv.wait_for(lk, limit, [&] {
        size_t n = 0;
        for (const auto& r : impl_->records) n += r.msg.type == type;
        return n >= count;
    });
}

size_t nat_server_t::open_connections() const {
    size_t n = 0;
    // The set belongs to the I/O thread, so its size is read there while the caller waits.
    impl_->io.run_sync([&] { n = impl_->conns.size(); });
    return n;
}

size_t nat_server_t::connections_accepted() const {
    // The total for both ports since the start; it does not fall when links close.
    return impl_->accepted.load();
}

}  // namespace kx::sim
