/*
 * Builds a throw-away certificate authority and one server certificate signed by it, with OpenSSL,
 * and leaves them as PEM files for a TLS server and its clients. Each certificate goes through the
 * same steps: a fresh key, the basic fields, the extensions, and the signature last, since it
 * covers all that was set before. Both are signed with the authority's key, which lives in memory
 * only and is gone when the call returns. Any checked step that fails throws, and the smart
 * pointers free the keys and certificates made so far.
 */
#include "sim/cloud_certs.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace kx::sim {
namespace {

struct free_key {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct free_cert {
    void operator()(X509* c) const { X509_free(c); }
};
using key_ptr = std::unique_ptr<EVP_PKEY, free_key>;
using cert_ptr = std::unique_ptr<X509, free_cert>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("cloud certificates: ") + what);
}

key_ptr new_key() {
    key_ptr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

// The value is OpenSSL's text form of the extension, such as "critical,CA:TRUE". The context
// carries both certificates because some values are computed from them: "hash" is made from the
// subject's public key, so new_cert must have set that key before.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
    X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate name itself as issuer, as the authority does. The result is
// unsigned: the caller adds extensions and then signs.
cert_ptr new_cert(EVP_PKEY* key, const char* cn, X509* issuer, long serial) {
    cert_ptr cert(X509_new());
    check(cert != nullptr, "certificate");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, so a client whose clock runs slightly behind still accepts it, until
    // seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

void write_pem(const std::string& path, const std::function<int(FILE*)>& write) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "file");
    int ok = write(f);
    // Closed before the result is checked, so a failed write throws without leaking the file.
    std::fclose(f);
    check(ok == 1, "write");
}

std::string alt_names(const std::string& names) {
    std::stringstream in(names), out;
    std::string name;
    bool first = true;
    while (std::getline(in, name, ',')) {
        unsigned char buf[16];
        bool ip = inet_pton(AF_INET, name.c_str(), buf) == 1 ||
                  inet_pton(AF_INET6, name.c_str(), buf) == 1;
        out << (first ? "" : ",") << (ip ? "IP:" : "DNS:") << name;
        first = false;
    }
    return out.str();
}

}  // namespace

// The directory must exist already, as fopen creates none; files of the same names are
// overwritten.
cloud_certs_t make_cloud_certs(const std::string& dir, const std::string& names) {
    key_ptr ca_key = new_key();
    cert_ptr ca = new_cert(ca_key.get(), "simulated cloud authority", nullptr, 1);
    add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's size, or 0 on failure, hence the test for more than 0.
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign authority");

    key_ptr key = new_key();
    cert_ptr cert = new_cert(key.get(), "simulated cloud service", ca.get(), 2);
    add_ext(cert.get(), ca.get(), NID_basic_constraints, "CA:FALSE");
    add_ext(cert.get(), ca.get(), NID_subject_alt_name, alt_names(names));
    add_ext(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "sign server");

    cloud_certs_t files{dir + "/cloud_ca.pem", dir + "/cloud_cert.pem", dir + "/cloud_key.pem"};
    write_pem(files.ca_file, [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
    write_pem(files.cert_file, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    // No cipher is given, so the key is written unencrypted and the server can load it without a
    // password.
    write_pem(files.key_file, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return files;
}

}  // namespace kx::sim
