#pragma once
// TLS over the transport's own socket: OpenSSL runs on two memory buffers and the transport moves
// the bytes between them and its socket on its strand, so the connect, the time limits and the
// framing stay the transport's. The peer's certificate chain and its host name (or address) are
// verified; a failure of either ends the handshake.
#include <cstddef>
#include <memory>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

namespace cloud_tls {

// The trust of one transport: the settings' CA file, or the system's trust store.
class context_t {
public:
    context_t();
    ~context_t();
    context_t(const context_t&) = delete;
    context_t& operator=(const context_t&) = delete;
    // False (with a diagnostic line) when the CA file cannot be loaded.
    bool ready() const { return ctx_ != nullptr; }
    ssl_ctx_st* get() const { return ctx_; }

private:
    ssl_ctx_st* ctx_ = nullptr;
};

class channel_t {
public:
    enum class result { done, want_read, failed };

    // A client session for host (name or address).
    channel_t(context_t& ctx, const std::string& host);
    ~channel_t();
    channel_t(const channel_t&) = delete;
    channel_t& operator=(const channel_t&) = delete;

    bool valid() const { return ssl_ != nullptr; }
    // One handshake step; bytes to send afterwards are in take_output().
    result handshake();
    // Encrypts the whole text; the records are then in take_output().
    bool write(const char* data, std::size_t n);
    // Moves the records OpenSSL wrote into out (replacing its content); false when none.
    bool take_output(std::string& out);
    // Hands received bytes to OpenSSL.
    bool feed(const char* data, std::size_t n);
    // Decrypts what it can into out (appended). done: the peer closed the session; want_read:
    // more bytes are needed; failed: the stream is broken.
    result read(std::string& out, std::size_t limit);
    // The reason of the last failure, for the diagnostic line.
    std::string error_text() const;

private:
    ssl_st* ssl_ = nullptr;
    long verify_result_ = 0;
};

}  // namespace cloud_tls
