/*
 * Generates a P-256 key, wraps it in a self-signed server certificate and returns both as PEM
 * text. Key and certificate are built as OpenSSL objects, serialized into memory BIOs, then copied
 * into byte arrays. The smart pointers free those objects on every return path, and a failed step
 * yields two empty texts, never one without the other.
 */
#include "relay_identity.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace platform {

namespace {

// F must return void, which is why the BIO alias uses BIO_free_all and not BIO_free, which returns
// int.
template <class T, void (*F)(T*)>
struct OpenSslFree {
    void operator()(T* p) const { F(p); }
};
using RelayKeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using RelayCertPtr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using RelayBioPtr = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;

// The data pointer belongs to the BIO, so the bytes are copied out before the BIO is freed.
QByteArray relayMemoryText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? QByteArray(data, int(n)) : QByteArray();
}

// The certificate serves as both issuer and subject in the context, as it signs itself.
// X509_add_ext stores a copy, so ext is freed here whether or not adding worked.
bool addRelayExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

}  // namespace

RelayIdentityPem makeRelayIdentity() {
    RelayKeyPtr key(EVP_EC_gen("P-256"));
    RelayCertPtr cert(X509_new());
    if (!key || !cert) return {};
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1) return {};
    // Clearing the top bit turns a first byte of 0xFF into 0x7F.
    serial[0] &= 0x7F;  // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // Version value 2 means X.509 v3, which extensions require. Signing comes last because the
    // signature covers every field set before it.
    bool ok = serialSet && X509_set_version(cert.get(), 2) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600) &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600) &&
              X509_set_pubkey(cert.get(), key.get()) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>("kx web relay"), -1,
                                         -1, 0) == 1 &&
              X509_set_issuer_name(cert.get(), name) == 1 &&
              addRelayExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
              addRelayExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
              X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    RelayBioPtr certText(BIO_new(BIO_s_mem()));
    RelayBioPtr keyText(BIO_new(BIO_s_mem()));
    ok = ok && certText && keyText && PEM_write_bio_X509(certText.get(), cert.get()) == 1 &&
         PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                  nullptr) == 1;
    if (!ok) return {};
    return {relayMemoryText(certText.get()), relayMemoryText(keyText.get())};
}

}  // namespace platform
