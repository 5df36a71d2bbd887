#pragma once
// A throw-away certificate authority and a server certificate it signed, for the simulated cloud
// service's TLS port: made at run time, never kept in the tree.
#include <string>

namespace kx::sim {

struct cloud_certs_t {
    std::string ca_file;    // PEM of the authority (what a client trusts)
    std::string cert_file;  // PEM of the server certificate
    std::string key_file;   // PEM of its private key
};

// Writes the three files into dir (which must exist). The server certificate names `names`
// (comma-separated DNS names and IP addresses, "127.0.0.1,localhost" by default). Throws
// std::runtime_error when OpenSSL fails.
cloud_certs_t make_cloud_certs(const std::string& dir,
                               const std::string& names = "127.0.0.1,localhost");

}  // namespace kx::sim
