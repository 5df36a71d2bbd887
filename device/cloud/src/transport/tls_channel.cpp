/*
 * Runs a TLS client session over two memory buffers, so no call here touches a socket. Received
 * bytes enter through feed and leave read as plain text; handshake and write produce records that
 * take_output drains for sending. A channel needs a ready context and must be valid() before its
 * other calls, which use the session unchecked. While handshake returns want_read, it has to be
 * called again after more input is fed.
 */
#include "transport/tls_channel.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "cloud/cloud_settings.h"
#include "runtime/log.h"

namespace cloud_tls {
namespace {

bool is_address(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

context_t::context_t() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const std::string& ca = kx::cloud_settings().ca_file;
    int loaded = ca.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                            : SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr);
    if (loaded != 1) {
        kx::log(kx::log_level::error, "cloud transport: cannot load the trusted certificates %s\n",
                ca.c_str());
        SSL_CTX_free(ctx);
        return;
    }
    ctx_ = ctx;
}

context_t::~context_t() {
    SSL_CTX_free(ctx_);
}

channel_t::channel_t(context_t& ctx, const std::string& host) {
    if (!ctx.ready()) return;
    SSL* ssl = SSL_new(ctx.get());
    if (!ssl) return;
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!in || !out) {
        BIO_free(in);
        BIO_free(out);
        SSL_free(ssl);
        return;
    }
    BIO_set_mem_eof_return(in, -1);  // an empty input buffer means "more to come"
    // The session owns both buffers from here, so SSL_free alone releases them; the failure path
    // above has to free each one itself.
    SSL_set_bio(ssl, in, out);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is matched against the certificate's IP entries and sends no server name, which
    // TLS allows for DNS names only.
    bool named = is_address(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                  : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) == 1 &&
                                        SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    if (!named) {
        SSL_free(ssl);
        return;
    }
    SSL_set_connect_state(ssl);
    ssl_ = ssl;
}

channel_t::~channel_t() {
    SSL_free(ssl_);
}

channel_t::result channel_t::handshake() {
    // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
    // would turn a plain want_read into a failure.
    ERR_clear_error();
    int r = SSL_do_handshake(ssl_);
    if (r == 1) return result::done;
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ) return result::want_read;
    verify_result_ = SSL_get_verify_result(ssl_);
    return result::failed;
}

bool channel_t::write(const char* data, std::size_t n) {
    while (n > 0) {
        ERR_clear_error();
        std::size_t written = 0;
        if (SSL_write_ex(ssl_, data, n, &written) != 1) return false;
        data += written;
        n -= written;
    }
    return true;
}

bool channel_t::take_output(std::string& out) {
    out.clear();
    BIO* wbio = SSL_get_wbio(ssl_);
    std::size_t pending = BIO_ctrl_pending(wbio);
    if (pending == 0) return false;
    out.resize(pending);
    int got = BIO_read(wbio, out.data(), static_cast<int>(pending));
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return !out.empty();
}

bool channel_t::feed(const char* data, std::size_t n) {
    return n == 0 ||
           BIO_write(SSL_get_rbio(ssl_), data, static_cast<int>(n)) == static_cast<int>(n);
}

channel_t::result channel_t::read(std::string& out, std::size_t limit) {
    char chunk[4096];
    for (;;) {
        ERR_clear_error();
        std::size_t got = 0;
        if (SSL_read_ex(ssl_, chunk, sizeof chunk, &got) == 1) {
            // The limit counts text already in out: with 6000 bytes there and a limit of 8192, a
            // 4096-byte chunk would make 10096, so it is not appended.
            if (out.size() + got > limit) return result::failed;
            out.append(chunk, got);
            continue;
        }
        int e = SSL_get_error(ssl_, 0);
        // Text decrypted before the input ran out is already in out, so want_read can come with
        // new data.
        if (e == SSL_ERROR_WANT_READ) return result::want_read;
        if (e == SSL_ERROR_ZERO_RETURN) return result::done;
        return result::failed;
    }
}

std::string channel_t::error_text() const {
    if (verify_result_ != X509_V_OK) return X509_verify_cert_error_string(verify_result_);
    // Reads the thread's error queue, so call this on the failing thread before another OpenSSL
    // call changes it.
    unsigned long e = ERR_peek_last_error();
    if (e == 0) return "connection closed during the handshake";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

}  // namespace cloud_tls
