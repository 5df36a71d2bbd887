#include "protocol/authenticate.h"

#include <cstdio>
#include <cstring>

#include "connect/connect_codes.h"
#include "connect/relay_connect.h"
#include "protocol/xml_cursor.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/timing.h"

namespace {

constexpr int header_bytes = 12;

struct xml_text {
    char* p;
    ~xml_text() {
        if (p) mem_free(p);
    }
};

// The code a failed way's record is reported with: the way's own device-protocol code
// (refused, timed out), or the plain connect failure for system error values.
int failure_code(int err) {
    return (err & 0xFFFFFF00) == 0x40900100 ? err : kx_err_connect_failed;
}

}  // namespace

const char* authenticate_t::default_reply() {
    static const char text[] =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>"
        " \t\t\t\t<Message>"
        " \t\t\t\t<UserName>\"xxx\"</UserName>"
        " \t\t\t\t<UserType>0</UserType>"
        " \t\t\t\t<Ver>\"1.0\"</Ver>"
        " \t\t\t\t</Message>";
    static_assert(sizeof(text) - 1 == 147);
    return text;
}

authenticate_t::authenticate_t() : timer_(bio_new) {
    std::memset(&login, 0, sizeof(login));
}

authenticate_t::~authenticate_t() {
    timer_.cancel();
    timer_.reset();
    delete policy;
    destroy_connect_manager(manager, manager_kind);
}

void authenticate_t::start(const authenticate::auth_callback_t& done) {
    get_strand();
    retained<authenticate_t*> self(this);
    // The manager reports from its ways' threads; the records are taken over on the strand.
    sock_info_callback_t on_record([self, done](authenticate::kx_sock_info_t* raw) {
        record_ptr rec(raw);
        rec->auth_cb = done;
        bas::post(self->strand(), [self, rec]() { self->i_on_connect(rec); });
    });
    if (manager) manager->connect(on_record, &login, true, true, true);
}

void authenticate_t::i_on_connect(record_ptr rec) {
    ++received_;
    if (policy) policy->set_reported(received_);
    if (rec->sock) rec->sock.get().set_strand(strand());
    queue_.push_back(std::move(rec));
    if (!current_) i_next();
}

void authenticate_t::i_next() {
    current_.reset();
    body_done_ = false;
    if (queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    i_handle_current();
}

void authenticate_t::i_handle_current() {
    ++seq_;
    body_done_ = false;
    if (current_->err != 0) return i_fail(failure_code(current_->err));
    if (current_->need_login == 0) {
        // A relay socket: the relay carried the login, its answer is the reply body.
        std::memset(recv_buf_, 0, sizeof(recv_buf_));
        if (current_->reply.size() >= sizeof(recv_buf_)) {
            close_current_socket();
            return i_fail(kx_err_connect_failed);
        }
        std::memcpy(recv_buf_, current_->reply.data(), current_->reply.size());
        return i_report_body();
    }
    timer_.cancel();
    retained<authenticate_t*> self(this);
    const uint64_t seq = seq_;
    bas::callback<void()> expire([self, seq]() { self->i_do_timeout(seq); });
    expire.set_strand(strand());
    timer_.wait(static_cast<int>(kx::timing().auth_timeout_ms), expire.get());
    i_send_login();
}

template <class M>
bas::callback<void(unsigned, unsigned)> authenticate_t::completion(M member) {
    retained<authenticate_t*> self(this);
    const uint64_t seq = seq_;
    // The record's socket keeps the strand of the handshake, so this runs on the strand.
    return bas::callback<void(unsigned, unsigned)>(
        [self, seq, member](unsigned err, unsigned) { (self.get()->*member)(seq, err); });
}

void authenticate_t::i_send_login() {
    // An account that cannot be signed, or a request too long for its buffer, fails the login.
    const size_t bytes = kx_login_request(login, send_buf_, sizeof(send_buf_));
    if (bytes == 0) {
        timer_.cancel();
        close_current_socket();
        return i_fail(kx_err_connect_failed);
    }
    current_->sock.get().send(send_buf_, static_cast<unsigned>(bytes),
                              completion(&authenticate_t::i_on_send).get());
}

void authenticate_t::i_on_send(uint64_t seq, unsigned err) {
    if (seq != seq_ || !current_) return;
    if (err != 0) return i_fail(kx_err_connect_failed);
    std::memset(header_, 0, sizeof(header_));
    current_->sock.get().recv(header_, header_bytes,
                              completion(&authenticate_t::i_on_recv_header).get());
}

void authenticate_t::i_on_recv_header(uint64_t seq, unsigned err) {
    if (seq != seq_ || !current_) return;
    if (err != 0) return i_fail(kx_err_connect_failed);
    net_header_swap(header_);
    if (header_[2] != 0) {
        close_current_socket();
        return i_fail(kx_err_login_refused);
    }
    const uint32_t length = header_[1];
    std::memset(recv_buf_, 0, sizeof(recv_buf_));
    if (length == 0) {
        std::strcpy(recv_buf_, default_reply());
        return i_on_recv_body(seq, 0);
    }
    // The answer and its terminating zero must fit the buffer; a longer one is refused unread.
    if (length >= sizeof(recv_buf_)) {
        close_current_socket();
        return i_fail(kx_err_connect_failed);
    }
    current_->sock.get().recv(recv_buf_, length, completion(&authenticate_t::i_on_recv_body).get());
}

void authenticate_t::i_on_recv_body(uint64_t seq, unsigned err) {
    if (seq != seq_ || !current_) return;
    if (err != 0) return i_fail(kx_err_connect_failed);
    i_report_body();
}

void authenticate_t::i_report_body() {
    if (recv_buf_[0] == '\0') {
        close_current_socket();
        return i_fail(kx_err_connect_failed);
    }
    timer_.cancel();
    xml_cursor doc;
    doc.decode(recv_buf_);  // not XML: treated as an answer without "Ver"
    const int ct = current_->ct;
    if (policy) policy->set_state(ct, true);
    int version = 1;
    doc.root();
    if (doc.node() && doc.first_child("Ver")) {
        // One pair of quote marks is dropped by the cursor; a Ver without text counts as "1".
        xml_text ver{doc.get_string()};
        if (ver.p && ver.p[0] != '1') version = 2;
    }
    const bool report = policy && policy->decide(0, ct, &is_auth);
    if (report) {
        authenticate::auth_callback_t cb = current_->auth_cb;
        cb(0, current_->sock, version, is_auth, ct);
    } else {
        close_current_socket();
    }
    body_done_ = true;
    i_next();
}

void authenticate_t::i_do_timeout(uint64_t seq) {
    if (seq != seq_ || body_done_ || !current_) return;
    kx::log(kx::log_level::info, "Authenticate Timout!\n");
    // The pending read ends with an error and reports the failure.
    close_current_socket();
}

void authenticate_t::i_fail(int code) {
    timer_.cancel();
    const int ct = current_->ct;
    if (policy) policy->set_state(ct, false);
    const bool report = policy && policy->decide(code, ct, &is_auth);
    if (report) {
        authenticate::auth_callback_t cb = current_->auth_cb;
        cb(code, retained<socket_r>(), 0, is_auth, ct);
    }
    i_next();
}

void authenticate_t::close_current_socket() {
    if (current_ && current_->sock) current_->sock.get().close_socket();
}
