/*
 * Builds a throwaway certificate authority in memory with OpenSSL and hands out keys and
 * certificates as PEM text. The CA's constructor makes and self-signs its certificate, and its key
 * stays in impl_t so that later issue() calls can sign with it. Both paths fill a certificate in
 * the same order: common fields, issuer, extensions, then the signature over them. A failed step
 * that goes through check() ends in a std::runtime_error. The remaining helpers compute a key
 * digest from PEM and put files and folders on disk.
 */
#include "test_tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace kx::test {

namespace {

// The free function is a template argument, so the deleter has no state. It must return void,
// which is why BIO_free_all fits here and BIO_free, returning int, would not.
template <class T, void (*F)(T*)>
struct deleter_t {
    void operator()(T* p) const { F(p); }
};
using key_ptr = std::unique_ptr<EVP_PKEY, deleter_t<EVP_PKEY, EVP_PKEY_free>>;
using cert_ptr = std::unique_ptr<X509, deleter_t<X509, X509_free>>;
using bio_ptr = std::unique_ptr<BIO, deleter_t<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

key_ptr new_key() {
    key_ptr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

std::string pem_of_cert(X509* cert) {
    bio_ptr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "write cert");
    // The pointer leads into the BIO's own buffer, which has no terminating zero: the text is
    // copied by length before the BIO is freed.
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(n));
}

std::string pem_of_key(EVP_PKEY* key) {
    bio_ptr bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase: the key is written unencrypted, so a server can load it without
    // a prompt.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "write key");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(n));
}

// `value` uses OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. The context supplies the certificates that "hash" and "keyid" are computed from, so
// the subject's public key must already be set. X509_add_ext stores a copy, hence the free
// afterwards.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The result is unsigned and has no issuer yet; the caller sets both.
cert_ptr new_cert(const std::string& common_name, EVP_PKEY* key, long serial) {
    cert_ptr cert(X509_new());
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour back tolerates a peer whose clock is slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    return cert;
}

}  // namespace

struct test_ca_t::impl_t {
    key_ptr key;
    cert_ptr cert;
};

test_ca_t::test_ca_t(const std::string& name) : impl_(new impl_t) {
    impl_->key = new_key();
    impl_->cert = new_cert(name, impl_->key.get(), 1);
    // Issuer equal to subject makes this a self-signed root.
    X509_set_issuer_name(impl_->cert.get(), X509_get_subject_name(impl_->cert.get()));
    add_extension(impl_->cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(impl_->cert.get(), impl_->cert.get(), NID_key_usage,
                  "critical,keyCertSign,cRLSign");
    // issue() relies on this identifier: its "keyid" extension copies it from the CA certificate.
    add_extension(impl_->cert.get(), impl_->cert.get(), NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the fields and extensions. X509_sign returns
    // the signature's length, so success is any positive value.
    check(X509_sign(impl_->cert.get(), impl_->key.get(), EVP_sha256()) > 0, "sign CA");
    pem_ = {pem_of_cert(impl_->cert.get()), pem_of_key(impl_->key.get())};
}

test_ca_t::~test_ca_t() {
    delete impl_;
}

pem_pair_t test_ca_t::issue(const std::string& host) const {
    // Shared by every CA in the process; the first certificate gets 101, apart from the CA's own
    // 1.
    static long serial = 100;
    key_ptr key = new_key();
    cert_ptr cert = new_cert(host, key.get(), ++serial);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(impl_->cert.get()));
    unsigned char address[16];
    const bool is_ip = inet_pton(AF_INET, host.c_str(), address) == 1 ||
                       inet_pton(AF_INET6, host.c_str(), address) == 1;
    add_extension(cert.get(), impl_->cert.get(), NID_subject_alt_name,
                  ((is_ip ? "IP:" : "DNS:") + host).c_str());
    add_extension(cert.get(), impl_->cert.get(), NID_basic_constraints, "CA:FALSE");
    add_extension(cert.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), impl_->cert.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(cert.get(), impl_->key.get(), EVP_sha256()) > 0, "sign server");
    return {pem_of_cert(cert.get()), pem_of_key(key.get())};
}

std::string spki_sha256_base64(const std::string& cert_pem) {
    bio_ptr in(BIO_new_mem_buf(cert_pem.data(), int(cert_pem.size())));
    cert_ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    check(cert != nullptr, "read certificate");
    unsigned char* der = nullptr;
    // With a null `der`, OpenSSL allocates the output buffer, which must go back through
    // OPENSSL_free.
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
    check(length > 0, "public key");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    const bool hashed =
        EVP_Digest(der, size_t(length), digest, &digest_length, EVP_sha256(), nullptr) == 1;
    // Freed before the check, so a throw does not leak it.
    OPENSSL_free(der);
    check(hashed, "digest");
    // 32 digest bytes give 4 * 11 + 1 = 45: 44 characters and the zero EVP_EncodeBlock appends. It
    // returns 44, and the resize drops the zero.
    std::string base64(4 * ((digest_length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                        int(digest_length));
    base64.resize(size_t(written));
    return base64;
}

void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    check(bool(out), "write file");
}

std::string make_scratch_dir(const std::string& prefix) {
    const char* base = getenv("TMPDIR");
    // mkdtemp replaces the six X's in place, so the string must be writable and afterwards holds
    // the real name. An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    check(mkdtemp(pattern.data()) != nullptr, "scratch folder");
    return pattern;
}

}  // namespace kx::test
