#pragma once
// Certificates made at test time, never stored in the tree: a test CA and server certificates it
// issues, written as PEM into a scratch folder the caller owns.
#include <string>

namespace kx::test {

struct pem_pair_t {
    std::string cert;  // PEM certificate
    std::string key;   // PEM private key
};

class test_ca_t {
public:
    // A fresh self-signed CA named `name` (a new P-256 key).
    explicit test_ca_t(const std::string& name);
    ~test_ca_t();
    test_ca_t(const test_ca_t&) = delete;
    test_ca_t& operator=(const test_ca_t&) = delete;

    const pem_pair_t& pem() const { return pem_; }
    // A server certificate for `host` (its common name and its one subject alternative name,
    // an IP address when `host` is one), valid for a day, issued by this CA.
    pem_pair_t issue(const std::string& host) const;

private:
    struct impl_t;
    impl_t* impl_;
    pem_pair_t pem_;
};

// The SHA-256 digest of the certificate's subject public key, Base64: how Chromium names a key
// it is told to take for trusted ("--ignore-certificate-errors-spki-list").
std::string spki_sha256_base64(const std::string& cert_pem);

// Writes `text` to `path` (replacing it); throws on failure.
void write_text_file(const std::string& path, const std::string& text);

// A new empty folder under the system's temporary folder.
std::string make_scratch_dir(const std::string& prefix);

}  // namespace kx::test
