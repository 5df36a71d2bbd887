#pragma once
// ServerImpl: the HTTP/1.1 transport of the web-service client. One request at a time over one
// kept connection (TLS unless the address says "http://"); later requests wait in a bounded
// queue. Every step after a request is accepted runs on the transport's strand, and each request's
// completion is called exactly once with (code, reply body or null).
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "cloud/msg_type.h"
#include "runtime/active_object.h"
#include "runtime/callback.h"
#include "runtime/connector.h"
#include "runtime/socket.h"
#include "transport/http_reply.h"

class timeout_assist_t;
namespace cloud_tls {
class context_t;
class channel_t;
}  // namespace cloud_tls

using soap_completion_t = bas::callback<void(unsigned int, const char*)>;
using soap_fault_hook_t = bas::callback<void(int, const char*)>;

// One queued or current request; owns its body text (freed with mem_free).
struct soap_request_t {
    std::string action;
    const char* body = nullptr;
    MSG_TYPE_ type = MSG_TYPE_CLIENT;
    soap_completion_t completion;

    soap_request_t() = default;
    soap_request_t(const soap_request_t&) = delete;
    soap_request_t& operator=(const soap_request_t&) = delete;
    ~soap_request_t();
};

class ServerImpl : public bas::active_object_tt<ServerImpl> {
public:
    ServerImpl();
    ~ServerImpl();

    // Setters: posted to the strand, so they take effect in call order with the requests.
    void set_addr(const char* host, unsigned short port);
    void set_token_addr(const char* host, unsigned short port);
    void set_plat_info(const char* a, const char* b, const char* c);
    void set_keep_time(unsigned int seconds);
    void clear_cookies();
    // Fails every queued request with 0x4080000f; the request on the wire goes on.
    void cancel();
    // Accepts a request: body (from mem_alloc_zero, not null) belongs to the transport from here.
    void send_message(std::string action, const char* body, soap_completion_t completion,
                      MSG_TYPE_ type);
    // The owner binds its fault reader here before the first request.
    soap_fault_hook_t& fault_hook() { return fault_hook_; }

    // On the strand.
    void i_send_message(std::string action, const char* body, soap_completion_t completion,
                        MSG_TYPE_ type);
    void i_set_addr(std::string host, unsigned short port, bool token);
    void i_set_plat_info(std::string a, std::string b, std::string c);
    void i_set_keep_time(unsigned int seconds);
    void i_clear_cookies();
    void i_cancel();

    void on_connect(int error, socket_r socket);
    void on_tls_sent(int error, int bytes);
    void on_tls_recv(int error, int bytes);
    void on_send_head(int error, int bytes);
    void on_send_body(int error, int bytes);
    void on_recv(int error, int bytes);
    void on_clean();

private:
    struct endpoint_t {
        std::string host;
        std::string host_line;  // "Host: " and the host, no line end
        unsigned short port = 0;
        bool tls = true;
    };

    void i_start();
    void i_tls_step();
    void i_send_head();
    void i_send_body();
    void i_recv();
    void i_write(const char* data, std::size_t n, void (ServerImpl::*done)(int, int));
    // A done record for the socket that calls member on this transport (held by it).
    socket_done_t step(void (ServerImpl::*member)(int, int));
    void i_read_more();
    void i_process_reply();
    // Code 0: go on. Otherwise fail the current request with it and start the next one.
    bool i_check(int code);
    void complete(unsigned int code, const char* text);
    void start_next();
    void arm(int64_t ms);
    const endpoint_t& target() const;
    uint32_t now() const;
    bool reusable() const;
    void drop_connection();

    endpoint_t service_;
    endpoint_t token_;
    std::unique_ptr<soap_request_t> current_;
    socket_r socket_;
    uint32_t stamp_ = 0;
    connector_r connector_;
    std::string head_;
    cloud_http::reply_framer_t reply_;
    std::string cookie_a_;
    std::string cookie_b_;
    std::string plat_[3];
    std::deque<std::unique_ptr<soap_request_t>> queue_;
    int32_t attempts_ = 0;
    uint32_t keep_time_ = 0;
    char buffer_[1025];
    timeout_assist_t* timeout_ = nullptr;
    soap_fault_hook_t fault_hook_;
    // TLS of the present connection (null on plain HTTP), and what moves through it.
    std::unique_ptr<cloud_tls::context_t> tls_context_;
    std::unique_ptr<cloud_tls::channel_t> tls_;
    std::string tls_out_;
    std::string tls_plain_;
};
