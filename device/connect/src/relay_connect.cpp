/*
 * Connects to a relay, sends the login request and reads the answer, following redirects until one
 * relay gives a real login answer. Each step starts the next as a callback on the object's strand:
 * connect, send, header, body, then the decision between redirect and result. Redirect targets
 * wait in a queue, and a failed step moves on to the next of them before any error is reported.
 * Handlers carry the number of their connection and do nothing once gen_ has moved on, so late
 * events of an earlier relay are harmless. The way callback gets one result, through report.
 */
#include "connect/relay_connect.h"

#include <arpa/inet.h>

#include <cstring>

#include "connect/connect_codes.h"
#include "connect/connect_info.h"
#include "protocol/login_message.h"
#include "protocol/xml_cursor.h"
#include "relay_targets.h"
#include "runtime/memory.h"
#include "runtime/timing.h"

namespace {

constexpr uint32_t login_code = 0x60D;
// Three 32-bit words: the code, the length of the body and a third word that is 0 in a request
// and, in an answer, non-zero for a refusal.
constexpr int header_bytes = 12;

// A heap text from the XML module, freed on scope exit.
struct xml_text {
    // May be null, meaning no text. The struct owns the pointer, so it must not be copied: both
    // copies would free it.
    char* p;
    ~xml_text() {
        if (p) mem_free(p);
    }
};

}  // namespace

// Serves both directions, since htonl applied twice gives the first value again: used before
// sending and after receiving.
void net_header_swap(uint32_t header[3]) {
    for (int i = 0; i < 3; ++i) header[i] = htonl(header[i]);
}

// Returns the number of bytes to send, header included, or 0 when no text could be made or it does
// not fit. A text of 200 bytes gives a length word of 200 and a result of 212.
size_t kx_login_request(const auth_info_t& login, char* out, size_t out_size) {
    std::memset(out, 0, out_size);
    xml_cursor doc;
    xml_text text{kx_authentication_message(&doc, &login) ? doc.encode() : nullptr};
    const size_t len = text.p ? std::strlen(text.p) : 0;
    // The test of out_size against the header comes first, because the subtraction is unsigned and
    // would wrap to a huge value for a smaller buffer.
    if (len == 0 || out_size < header_bytes || len > out_size - header_bytes) return 0;
    uint32_t header[3] = {login_code, static_cast<uint32_t>(len), 0};
    net_header_swap(header);
    std::memcpy(out, header, header_bytes);
    std::memcpy(out + header_bytes, text.p, len);
    return header_bytes + len;
}

// Used as the body when a relay accepts the login but announces a length of 0.
const char* relay_connect_t::default_answer() {
    // Declaration, then the root and its three children, each after one space, seven tabs and
    // two spaces.
    static const char text[] =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>"
        " \t\t\t\t\t\t\t  <Message>"
        " \t\t\t\t\t\t\t  <UserName>\"xxx\"</UserName>"
        " \t\t\t\t\t\t\t  <UserType>0</UserType>"
        " \t\t\t\t\t\t\t  <Ver>\"1.0\"</Ver>"
        " \t\t\t\t\t\t\t  </Message>";
    static_assert(sizeof(text) - 1 == 172);
    return text;
}

relay_connect_t::relay_connect_t()
    : targets_(new relay_target_queue_t()), exchange_timer_(bio_new) {
    std::memset(&login_, 0, sizeof(login_));
}

relay_connect_t::~relay_connect_t() {
    exchange_timer_.cancel();
    exchange_timer_.reset();
    delete targets_;
}

// Drops the callback together with whatever it captured.
void relay_connect_t::on_clean() {
    done_ = way_callback_t();
}

void relay_connect_t::start(const char* host, uint16_t port, way_callback_t done,
                            const auth_info_t* login) {
    // Copied, because every relay in the chain needs the login again, long after the caller's
    // pointer may be gone.
    if (login) std::memcpy(&login_, login, sizeof(login_));
    if (!host) return;
    done_ = std::move(done);
    // Must come before any redirect is read, so that one pointing back to the first relay is
    // refused by the queue.
    targets_->mark_visited(host, port);
    get_strand();
    connect_to(host, port);
}

void relay_connect_t::connect_to(const std::string& host, uint16_t port) {
    // A fresh number for each connection. If connection 1 fails and 2 starts, a late handler still
    // holding 1 sees the difference and returns.
    const uint64_t gen = ++gen_;
    timed_out_ = false;
    auto* m = bio_new_object<relay_connect_manager>();
    // The callbacks hold a reference to this object, so it stays alive while an operation is
    // pending.
    retained<relay_connect_t*> self(this);
    connect_done_t on_done([self, gen](int err, socket_r sock) {
        // Hop onto the relay's strand; the socket travels with its own reference.
        retained<socket_r> keep(sock);
        bas::post(self->strand(),
                  [self, gen, err, keep]() { self->i_on_connect(gen, err, keep.get()); });
    });
    m->connect(host.c_str(), port, on_done, kx::timing().way_connect_timeout_ms);
    m->release();
}

void relay_connect_t::i_on_connect(uint64_t gen, int err, socket_r raw) {
    if (gen != gen_ || reported_) return;
    retained<socket_r> sock(raw);
    if (err != 0) return fail(err, retained<socket_r>());

    // The request: 12-byte header and the login text, which must fit the request buffer.
    const size_t request_bytes = kx_login_request(login_, request_, sizeof(request_));
    if (request_bytes == 0) return fail(kx_err_connect_failed, sock);

    // The whole exchange from here on runs on this object's strand and is bounded.
    sock.get().set_strand(strand());
    retained<relay_connect_t*> self(this);
    bas::callback<void()> expire([self, gen, sock]() { self->i_on_exchange_timeout(gen, sock); });
    expire.set_strand(strand());
    // One wait covers sending, header and body together; it is not restarted between the steps, so
    // a relay that answers slowly in pieces gains no extra time.
    exchange_timer_.wait(static_cast<int>(kx::timing().relay_login_timeout_ms), expire.get());

    bas::callback<void(unsigned, unsigned)> sent(
        [self, gen, sock](unsigned e, unsigned n) { self->i_on_send(gen, sock, e, n); });
    sent.set_strand(strand());
    // The send is asynchronous, so the data has to be in a member; a local buffer would be gone
    // before it is finished.
    sock.get().send(request_, static_cast<uint32_t>(request_bytes), sent.get());
}

void relay_connect_t::i_on_send(uint64_t gen, retained<socket_r> sock, unsigned err, unsigned) {
    if (gen != gen_ || reported_) return;
    // After a time-out the error comes from our own closing of the socket, so the time-out code is
    // reported in its place.
    if (err != 0) return fail(timed_out_ ? kx_err_connect_timeout : int(err), sock);
    std::memset(header_, 0, sizeof(header_));
    retained<relay_connect_t*> self(this);
    bas::callback<void(unsigned, unsigned)> got(
        [self, gen, sock](unsigned e, unsigned n) { self->i_on_recv_header(gen, sock, e, n); });
    got.set_strand(strand());
    sock.get().recv(header_, header_bytes, got.get());
}

void relay_connect_t::i_on_recv_header(uint64_t gen, retained<socket_r> sock, unsigned err,
                                       unsigned) {
    if (gen != gen_ || reported_) return;
    if (err != 0) return fail(timed_out_ ? kx_err_connect_timeout : int(err), sock);
    net_header_swap(header_);
    if (header_[2] != 0) return fail(kx_err_login_refused, sock);
    const uint32_t length = header_[1];
    // Nothing to read in this case: the default answer is put in the buffer and handed to the body
    // step directly, so both cases end the same way.
    if (length == 0) {
        std::strcpy(answer_, default_answer());
        return i_on_recv_body(gen, sock, 0, static_cast<unsigned>(std::strlen(answer_)));
    }
    // The answer and its terminating zero must fit the buffer; a longer one is refused unread.
    if (length >= buffer_size) return fail(kx_err_connect_failed, sock);
    // Since length is below the buffer size, at least one of these zeros stays behind the body and
    // ends the text for strlen and the XML decoder.
    std::memset(answer_, 0, sizeof(answer_));
    retained<relay_connect_t*> self(this);
    bas::callback<void(unsigned, unsigned)> got(
        [self, gen, sock](unsigned e, unsigned n) { self->i_on_recv_body(gen, sock, e, n); });
    got.set_strand(strand());
    sock.get().recv(answer_, length, got.get());
}

void relay_connect_t::i_on_recv_body(uint64_t gen, retained<socket_r> sock, unsigned err,
                                     unsigned) {
    if (gen != gen_ || reported_) return;
    if (err != 0) return fail(timed_out_ ? kx_err_connect_timeout : int(err), sock);
    // The exchange is complete. The timer has to stop before the answer is handled, as a redirect
    // starts a new connection that sets it again.
    stop_exchange_timer();
    if (answer_[0] == '\0') return fail(kx_err_connect_failed, sock);
    i_handle_answer(sock);
}

void relay_connect_t::i_handle_answer(const retained<socket_r>& sock) {
    xml_cursor doc;
    doc.decode(answer_);  // not XML: no redirect can be found, it is the device's answer
    doc.root();
    xml_text addr{nullptr}, addr_local{nullptr};
    int port = 0, port_local = 0;
    bool redirect = false;
    if (doc.node() && doc.first_child("redirect")) {
        redirect = true;
        // Each child that is found is left again with parent(), so that the next lookup starts
        // from the redirect element.
        if (doc.first_child("addr")) {
            addr.p = doc.get_string();
            doc.parent();
        }
        if (doc.first_child("port")) {
            port = doc.get_int(0);
            doc.parent();
        }
        if (doc.first_child("addr_local")) {
            addr_local.p = doc.get_string();
            doc.parent();
        }
        if (doc.first_child("port_local")) port_local = doc.get_int(0);
    }
    // A redirect that names no address at all can't be followed and is treated like a login
    // answer.
    if (!redirect || (!addr.p && !addr_local.p)) {
        // The device's login answer: this connection is the session's socket.
        report(0, sock.get(), answer_);
        targets_->clear();
        return;
    }
    // The order decides which is tried first: addr, then addr_local. The queue drops an address
    // already seen, and a missing port element leaves the port at 0.
    if (addr.p) targets_->push(addr.p, static_cast<uint16_t>(port));
    if (addr_local.p) targets_->push(addr_local.p, static_cast<uint16_t>(port_local));
    sock.get().close_socket();  // this relay has done its part
    if (!try_next()) report(kx_err_connect_failed, socket_r(), nullptr);  // loop or limit
}

void relay_connect_t::i_on_exchange_timeout(uint64_t gen, retained<socket_r> sock) {
    if (gen != gen_ || reported_) return;
    // The relay accepted but does not answer: closing ends the pending read, whose failure
    // then reports the time-out.
    timed_out_ = true;
    sock.get().close_socket();
}

// Common end of every failed step. The error is reported only when no target is left: if addr
// fails and addr_local then works, the caller never hears of the first failure.
void relay_connect_t::fail(int e, const retained<socket_r>& sock) {
    stop_exchange_timer();
    if (sock) sock.get().close_socket();
    if (try_next()) return;
    report(e, socket_r(), nullptr);
}

// Returns false only when the queue is empty. True means that a connection was started, not that
// it succeeded; its outcome arrives through i_on_connect.
bool relay_connect_t::try_next() {
    relay_target_t next;
    if (!targets_->pop(next)) return false;
    connect_to(next.host, next.port);
    return true;
}

// The single way out to the caller. The flag is set before the callback runs, so any later call
// returns at once.
void relay_connect_t::report(int err, socket_r sock, const char* reply) {
    if (reported_) return;
    reported_ = true;
    ++gen_;  // nothing of this chain runs any more
    stop_exchange_timer();
    // Moved out first, so the object no longer holds the callback while it runs, and its captures
    // are released when this function ends.
    way_callback_t done = std::move(done_);
    done(err, sock, ct_relay, 0, reply);
}

void relay_connect_t::stop_exchange_timer() {
    exchange_timer_.cancel();
}
