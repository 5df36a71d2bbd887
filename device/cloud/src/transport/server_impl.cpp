/*
 * Sends SOAP requests over HTTP one at a time and hands each result to the request's completion.
 * The setters, cancel and send_message post their work to the i_ methods, so the state is used on
 * the object's strand without locks. i_start reuses the open connection or makes a new one, with a
 * TLS handshake if the endpoint wants it; head, body and reply then follow as a chain of
 * callbacks, each starting the next. A failed step goes through i_check, and complete ends the
 * request and starts the next one in the queue.
 */
#include "transport/server_impl.h"

#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "cloud/cloud_codes.h"
#include "cloud/cloud_settings.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/timer.h"
#include "runtime/timing.h"
#include "transport/timeout_assist.h"
#include "transport/tls_channel.h"

namespace {

// The socket is told to read up to this many bytes into buffer_, so it must not exceed that
// buffer's size.
constexpr unsigned int k_read_size = 1024;

const char* request_line(MSG_TYPE_ type) {
    switch (type) {
        case MSG_TYPE_TOKEN:
            return "POST /TokenService.asmx HTTP/1.1\r\n";
        case MSG_TYPE_MANAGE:
            return "POST /Service/Manage.asmx HTTP/1.1\r\n";
        // MSG_TYPE_CLIENT comes here, as does any type without a case of its own.
        default:
            return "POST /Service/Clientex.asmx HTTP/1.1\r\n";
    }
}

// "https://host", "http://host" or a bare host (TLS); a trailing '/' is dropped.
void parse_address(const std::string& text, std::string& host, bool& tls) {
    std::string_view rest(text);
    tls = rest.substr(0, 7) != "http://";
    if (!tls)
        rest.remove_prefix(7);
    else if (rest.substr(0, 8) == "https://")
        rest.remove_prefix(8);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    host.assign(rest);
}

}  // namespace

// A request owns its body, so dropping the request is what frees it, whether it was refused,
// cancelled or completed.
soap_request_t::~soap_request_t() {
    mem_free(const_cast<char*>(body));
}

// Connector, socket and timer share this object's strand, so their callbacks do not run at the
// same time as the posted methods.
ServerImpl::ServerImpl() : socket_(bio_new), connector_(bio_new) {
    strand_r strand = get_strand();
    connector_.open(strand);
    socket_.set_strand(strand);
    head_.reserve(1024);
    timeout_ = bio_new_object<timeout_assist_t>();
    timeout_->set_strand(strand);
}

ServerImpl::~ServerImpl() = default;

void ServerImpl::on_clean() {
    connector_.close();
    connector_.reset();
    if (timeout_) {
        timeout_->cancel();
        timeout_->release();
        timeout_ = nullptr;
    }
    // Closed before current_ goes, because a send under way may still be reading the request's
    // body.
    socket_.close_socket();
    socket_.reset();
    tls_.reset();
    fault_hook_.reset();
    current_.reset();
    queue_.clear();
}

// ---- Setters (posted) ----

void ServerImpl::set_addr(const char* host, unsigned short port) {
    // The host is copied before the post, as the caller's string may be gone when i_set_addr runs.
    // A null host becomes an empty one.
    bas::post_call(this, &ServerImpl::i_set_addr, std::string(host ? host : ""), port, false);
}

void ServerImpl::set_token_addr(const char* host, unsigned short port) {
    bas::post_call(this, &ServerImpl::i_set_addr, std::string(host ? host : ""), port, true);
}

void ServerImpl::set_plat_info(const char* a, const char* b, const char* c) {
    // A std::string cannot be made from null, so one missing text drops the whole change and the
    // earlier three stay.
    if (!a || !b || !c) return;
    bas::post_call(this, &ServerImpl::i_set_plat_info, std::string(a), std::string(b),
                   std::string(c));
}

void ServerImpl::set_keep_time(unsigned int seconds) {
    bas::post_call(this, &ServerImpl::i_set_keep_time, seconds);
}

void ServerImpl::clear_cookies() {
    bas::post_call(this, &ServerImpl::i_clear_cookies);
}

void ServerImpl::cancel() {
    bas::post_call(this, &ServerImpl::i_cancel);
}

void ServerImpl::send_message(std::string action, const char* body, soap_completion_t completion,
                              MSG_TYPE_ type) {
    // Only the pointer to the body crosses the post. The request made in i_send_message takes it
    // over, so the caller must neither free nor change it after this call.
    bas::post_call(this, &ServerImpl::i_send_message, std::move(action), body,
                   std::move(completion), type);
}

void ServerImpl::i_set_addr(std::string host, unsigned short port, bool token) {
    endpoint_t& ep = token ? token_ : service_;
    parse_address(host, ep.host, ep.tls);
    ep.port = port;
    ep.host_line = "Host: " + ep.host;
}

void ServerImpl::i_set_plat_info(std::string a, std::string b, std::string c) {
    plat_[0] = std::move(a);
    plat_[1] = std::move(b);
    plat_[2] = std::move(c);
}

void ServerImpl::i_set_keep_time(unsigned int seconds) {
    keep_time_ = seconds;
}

void ServerImpl::i_clear_cookies() {
    cookie_a_.clear();
    cookie_b_.clear();
}

void ServerImpl::i_cancel() {
    std::deque<std::unique_ptr<soap_request_t>> cancelled;
    // Swapped out first, so that a request queued by one of the completions below is not cancelled
    // in the same pass. current_ is left alone: the request in flight goes on.
    cancelled.swap(queue_);
    for (auto& request : cancelled) {
        // Taken out so that the request and its body can be freed before the caller hears of the
        // cancellation.
        soap_completion_t completion = std::move(request->completion);
        request.reset();
        if (completion.valid()) completion.i_call(cloud_err_cancelled, nullptr);
    }
}

// ---- Requests ----

void ServerImpl::i_send_message(std::string action, const char* body, soap_completion_t completion,
                                MSG_TYPE_ type) {
    auto request = std::make_unique<soap_request_t>();
    request->action = std::move(action);
    request->body = body;
    request->type = type;
    request->completion = std::move(completion);
    if (current_) {
        // The limit counts waiting requests, not the one in flight: with a limit of 4, one runs,
        // four wait and the next is refused with cloud_err_cancelled.
        if (queue_.size() >= kx::cloud_settings().queue_limit) {
            kx::log(kx::log_level::warning, "cloud transport: queue full, %s refused\n",
                    request->action.c_str());
            soap_completion_t refused = std::move(request->completion);
            request.reset();
            if (refused.valid()) refused.i_call(cloud_err_cancelled, nullptr);
            return;
        }
        queue_.push_back(std::move(request));
        return;
    }
    current_ = std::move(request);
    attempts_ = 0;
    i_start();
}

const ServerImpl::endpoint_t& ServerImpl::target() const {
    return current_ && current_->type == MSG_TYPE_TOKEN ? token_ : service_;
}

uint32_t ServerImpl::now() const {
    // A clock in the settings takes the place of the runtime's time. The result is cut to 32 bits,
    // so two times may only be compared through their unsigned difference, as reusable does.
    auto clock = kx::cloud_settings().clock;
    return static_cast<uint32_t>(clock ? clock() : times_r::get_local_time());
}

bool ServerImpl::reusable() const {
    // A keep time of 0 turns reuse off, and a stamp of 0 means there is no connection to reuse.
    // The age counts from the opening, not from the last use: opened at 100 with a keep time of
    // 60, a connection serves requests up to 160. The unsigned difference also holds across a
    // wrap: 0x10 - 0xFFFFFFF0 is 0x20.
    return current_->type != MSG_TYPE_TOKEN && keep_time_ != 0 && stamp_ != 0 &&
           static_cast<uint32_t>(now() - stamp_) <= keep_time_;
}

// Socket and TLS state go together. i_write and on_recv choose TLS by tls_ alone, so a channel
// left behind would encrypt what is sent on a later plain connection.
void ServerImpl::drop_connection() {
    socket_.close_socket();
    tls_.reset();
}

void ServerImpl::arm(int64_t ms) {
    timeout_->start(static_cast<int>(ms), nullptr, socket_);
}

void ServerImpl::i_start() {
    // Connect and handshake are skipped, and a TLS connection goes on with the channel it already
    // has.
    if (reusable()) {
        i_send_head();
        return;
    }
    drop_connection();
    const endpoint_t& ep = target();
    // The stamp marks when the connection was opened; a token-service one is never reused.
    stamp_ = current_->type == MSG_TYPE_TOKEN ? 0 : now();
    // Armed first: a connect that fails at once (a name that does not resolve) completes inside
    // the call, and this request may be over when it returns.
    arm(kx::timing().cloud_connect_timeout_ms);
    // The callback holds a reference to this object, which keeps it alive until the connect ends
    // even if its owner lets go.
    bas::callback<void(int, socket_r)> done(
        bas::bind_member(make_retained(this), &ServerImpl::on_connect));
    connector_.connect(socket_, ep.host.c_str(), ep.port, done.get());
}

void ServerImpl::on_connect(int error, socket_r) {
    timeout_->cancel();
    // The timeout is asked about first, so that an operation that ended because its time ran out
    // is not reported as cloud_err_io.
    if (!i_check(timeout_->timed_out() ? cloud_err_timeout : error ? cloud_err_io : 0)) return;
    if (!target().tls) {
        i_send_head();
        return;
    }
    // Made at the first TLS connection and shared by the later ones; each connection still gets
    // its own channel.
    if (!tls_context_) tls_context_ = std::make_unique<cloud_tls::context_t>();
    tls_ = std::make_unique<cloud_tls::channel_t>(*tls_context_, target().host);
    if (!tls_->valid()) {
        kx::log(kx::log_level::warning, "cloud transport: no TLS session for %s\n",
                target().host.c_str());
        i_check(cloud_err_io);
        return;
    }
    // Armed once for the whole handshake, as the steps do not arm again. Connecting has had a
    // timeout of its own, so the two together may take twice this time.
    arm(kx::timing().cloud_connect_timeout_ms);
    i_tls_step();
}

void ServerImpl::i_tls_step() {
    cloud_tls::channel_t::result r = tls_->handshake();
    // Output is sent before the result is looked at, whatever that is: the peer may be waiting for
    // it, and a handshake that is done or has failed can still leave a last message. on_tls_sent
    // then comes back here, and handshake() is asked again.
    if (tls_->take_output(tls_out_)) {
        socket_done_t done = step(&ServerImpl::on_tls_sent);
        socket_.send(tls_out_.data(), static_cast<unsigned int>(tls_out_.size()), done.get());
        return;
    }
    switch (r) {
        case cloud_tls::channel_t::result::done:
            timeout_->cancel();
            i_send_head();
            return;
        case cloud_tls::channel_t::result::want_read: {
            socket_done_t done = step(&ServerImpl::on_tls_recv);
            socket_.recv_some(buffer_, k_read_size, done.get());
            return;
        }
        case cloud_tls::channel_t::result::failed:
            timeout_->cancel();
            kx::log(kx::log_level::warning, "cloud transport: TLS handshake with %s failed: %s\n",
                    target().host.c_str(), tls_->error_text().c_str());
            i_check(cloud_err_io);
            return;
    }
}

void ServerImpl::on_tls_sent(int error, int) {
    if (timeout_->timed_out() || error) {
        timeout_->cancel();
        i_check(timeout_->timed_out() ? cloud_err_timeout : cloud_err_io);
        return;
    }
    i_tls_step();
}

void ServerImpl::on_tls_recv(int error, int bytes) {
    // Bytes that arrive along with the end of the stream are still fed, as they may finish the
    // handshake. The test of bytes comes before feed, so a negative count is never cast to a huge
    // size.
    if (timeout_->timed_out() || (error && error != net_err_end_of_stream) || bytes <= 0 ||
        !tls_->feed(buffer_, static_cast<std::size_t>(bytes))) {
        bool expired = timeout_->timed_out();
        timeout_->cancel();
        kx::log(kx::log_level::warning, "cloud transport: TLS handshake with %s cut short\n",
                target().host.c_str());
        i_check(expired ? cloud_err_timeout : cloud_err_io);
        return;
    }
    i_tls_step();
}

// Makes the done record for one socket operation. It holds a reference to this object, so buffers
// and state outlive the pending send or read.
socket_done_t ServerImpl::step(void (ServerImpl::*member)(int, int)) {
    // The socket calls a done record as (unsigned int, unsigned int); the steps read int.
    return socket_done_t(
        [self = make_retained(this), member](unsigned int error, unsigned int bytes) {
            (self.get()->*member)(static_cast<int>(error), static_cast<int>(bytes));
        });
}

void ServerImpl::i_write(const char* data, std::size_t n,
                         void (ServerImpl::*done_member)(int, int)) {
    // On a plain connection data is not copied, so it must stay in place until done_member runs;
    // head_ and the current request's body do. With TLS the socket reads from tls_out_, which is a
    // member for the same reason.
    socket_done_t done = step(done_member);
    if (!tls_) {
        socket_.send(const_cast<char*>(data), static_cast<unsigned int>(n), done.get());
        return;
    }
    if (!tls_->write(data, n) || !tls_->take_output(tls_out_)) {
        (this->*done_member)(cloud_err_io, 0);
        // The failure went through the step the socket would have called, so the timer and the
        // request are dealt with in one place. That step has run before i_write returns, so a
        // caller must not do anything after i_write.
        return;
    }
    socket_.send(tls_out_.data(), static_cast<unsigned int>(tls_out_.size()), done.get());
}

void ServerImpl::i_send_head() {
    const kx::cloud_settings_t& settings = kx::cloud_settings();
    const endpoint_t& ep = target();
    head_.clear();
    head_ += request_line(current_->type);
    head_ += "Content-Type: text/xml; charset=utf-8\r\n";
    head_ += ep.host_line;
    head_ += "\r\n";
    head_ += "Content-Length: ";
    // i_send_body measures the body the same way, so the announced length and the bytes sent
    // agree. The body must be a terminated string and not null.
    head_ += std::to_string(std::strlen(current_->body));
    head_ += "\r\n";
    head_ += "SOAPAction: \"";
    // The token namespace is joined to the action as it stands, so any separator has to be part of
    // that setting; the client namespace gets a '/' here.
    if (current_->type == MSG_TYPE_TOKEN) {
        head_ += settings.token_namespace;
    } else {
        head_ += settings.client_namespace;
        head_ += '/';
    }
    head_ += current_->action;
    head_ += "\"\r\n";
    head_ += "User-Agent: ";
    head_ += plat_[0];
    head_ += ' ';
    head_ += plat_[1];
    head_ += ' ';
    head_ += plat_[2];
    // The stored cookies keep the space that followed their colon: " a=1" and " b=2" go out as
    // "Cookie:  a=1; b=2".
    if (!cookie_a_.empty()) {
        head_ += "\r\nCookie: ";
        head_ += cookie_a_;
        if (!cookie_b_.empty()) {
            head_ += ';';
            head_ += cookie_b_;
        }
    }
    // Neither the User-Agent nor the Cookie line has ended itself, so this closes whichever came
    // last and adds the blank line.
    head_ += "\r\n\r\n";
    arm(kx::timing().cloud_send_timeout_ms);
    i_write(head_.data(), head_.size(), &ServerImpl::on_send_head);
}

void ServerImpl::on_send_head(int error, int) {
    timeout_->cancel();
    if (!i_check(timeout_->timed_out() ? cloud_err_timeout : error ? cloud_err_io : 0)) return;
    i_send_body();
}

void ServerImpl::i_send_body() {
    arm(kx::timing().cloud_send_timeout_ms);
    i_write(current_->body, std::strlen(current_->body), &ServerImpl::on_send_body);
}

void ServerImpl::on_send_body(int error, int) {
    timeout_->cancel();
    if (!i_check(timeout_->timed_out() ? cloud_err_timeout : error ? cloud_err_io : 0)) return;
    i_recv();
}

void ServerImpl::i_recv() {
    reply_.reset();
    reply_.set_limit(kx::cloud_settings().reply_limit);
    // One timer covers the whole reply. i_read_more does not arm it again, so a reply that
    // trickles in over many reads still has to end within this time.
    arm(kx::timing().cloud_reply_timeout_ms);
    i_read_more();
}

void ServerImpl::i_read_more() {
    std::memset(buffer_, 0, sizeof buffer_);
    socket_done_t done = step(&ServerImpl::on_recv);
    socket_.recv_some(buffer_, k_read_size, done.get());
}

void ServerImpl::on_recv(int error, int bytes) {
    using state = cloud_http::reply_framer_t::state;
    if (timeout_->timed_out()) {
        i_check(cloud_err_timeout);
        return;
    }
    if (error != 0 && error != net_err_end_of_stream) {
        timeout_->cancel();
        i_check(cloud_err_io);
        return;
    }
    // The last bytes and the end of the stream can come in one read, so the end is only noted here
    // and judged after the bytes are taken in.
    bool end_of_stream = bytes <= 0 || error == net_err_end_of_stream;
    state st = state::more;
    if (bytes > 0) {
        auto n = static_cast<std::size_t>(bytes);
        if (tls_) {
            tls_plain_.clear();
            cloud_tls::channel_t::result r =
                tls_->feed(buffer_, n) ? tls_->read(tls_plain_, kx::cloud_settings().reply_limit)
                                       : cloud_tls::channel_t::result::failed;
            if (r == cloud_tls::channel_t::result::failed) {
                timeout_->cancel();
                i_check(cloud_err_io);
                return;
            }
            if (r == cloud_tls::channel_t::result::done) end_of_stream = true;
            // May add nothing when the bytes so far do not make up a whole TLS record; the framer
            // then stays at its earlier answer and another read follows.
            st = reply_.append(tls_plain_.data(), tls_plain_.size());
        } else {
            st = reply_.append(buffer_, n);
        }
    }
    if (st == state::more && end_of_stream) {
        st = reply_.at_end_of_stream();
        stamp_ = 0;  // the service closed the connection
    }
    if (st == state::more) {
        i_read_more();
        return;
    }
    timeout_->cancel();
    if (st == state::malformed) {
        i_check(cloud_err_malformed);
        return;
    }
    i_process_reply();
}

void ServerImpl::i_process_reply() {
    if (reply_.overrun()) {
        stamp_ = 0;  // bytes past the announced length: the connection is out of step
        // Done before the split, because the parts are views into this text and would not survive
        // a change to it.
        reply_.trim_to_length();
    }
    const std::string& text = reply_.text();
    cloud_http::reply_parts_t parts =
        cloud_http::split_reply(text, reply_.has_length(), reply_.content_length());
    switch (parts.kind) {
        case cloud_http::reply_parts_t::empty:
            complete(cloud_err_malformed, nullptr);
            return;
        case cloud_http::reply_parts_t::fault:
            // Only the hook sees the fault text; the request's own completion gets
            // cloud_err_http_status and no text.
            if (fault_hook_.valid()) fault_hook_.i_call(cloud_err_fault, parts.fault_text.data());
            complete(cloud_err_http_status, nullptr);
            return;
        case cloud_http::reply_parts_t::status_error:
            complete(cloud_err_http_status, nullptr);
            return;
        case cloud_http::reply_parts_t::ok:
            break;
    }
    // A reply without a length may have more body on the way: the connection is out of step.
    if (cloud_http::says_close(parts.header) || !reply_.has_length()) stamp_ = 0;
    cloud_http::take_cookies(parts.header, cookie_a_, cookie_b_);
    // After the trimming the body reaches to the end of the text, so data() is a terminated
    // string. It stays valid only while reply_ keeps this text.
    complete(cloud_ok, parts.body.data());
}

// Ends the current request when code is not 0. The stamp and the connection go before complete,
// which may start the next queued request, and that one must not reuse a broken connection. After
// false a step has to return at once, since current_ may already be another request.
bool ServerImpl::i_check(int code) {
    if (code == 0) return true;
    stamp_ = 0;
    drop_connection();
    ++attempts_;  // no retry: the first failure ends the request
    attempts_ = 0;
    complete(static_cast<unsigned int>(code), nullptr);
    return false;
}

void ServerImpl::complete(unsigned int code, const char* text) {
    // Moving the request out frees the place for the next one, while the local pointer keeps the
    // completion alive during its call.
    std::unique_ptr<soap_request_t> request = std::move(current_);
    if (request && request->completion.valid()) {
        const soap_completion_t& completion = request->completion;
        try {
            strand_r strand = completion.strand();
            if (strand.valid()) {
                // The reply text goes when this call returns: a completion with a strand of its
                // own gets a copy that lives as long as its posted call.
                bas::post(strand, [completion, code, has_text = text != nullptr,
                                   copy = std::string(text ? text : "")] {
                    completion.i_call(code, has_text ? copy.c_str() : nullptr);
                });
            } else {
                completion.i_call(code, text);
            }
        } catch (const std::exception& e) {
            // Logged and dropped, so that a completion that throws does not keep the next request
            // from starting.
            kx::log(kx::log_level::warning, "cloud transport: completion of %s failed: %s\n",
                    request->action.c_str(), e.what());
        }
    }
    request.reset();
    start_next();
}

void ServerImpl::start_next() {
    if (current_ || queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    attempts_ = 0;
    // A connect that fails at once runs complete, and through it this method, before i_start
    // returns. So current_ and the queue must be in order by now, and nothing may follow this
    // call.
    i_start();
}
