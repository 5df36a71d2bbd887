#pragma once
// Settings of the cloud service client that a deployment (or a test) may change before it creates
// a client. The time limits live in the device side's timing record (runtime/timing.h).
//
// Service addresses are given to set_addr as "host", "https://host" or "http://host": the first
// two speak TLS (the peer's certificate and host name are verified against `ca_file`, or the
// system's trust store when it is empty); plain HTTP is used only when the address says "http://".
#include <cstddef>
#include <cstdint>
#include <string>

namespace kx {

// The largest reply the client takes by default: room for the device list of a 200 000-device
// account (about 0.5 KiB per device) with its envelope.
inline constexpr uint32_t k_default_cloud_reply_limit = 128u << 20;
// What one client keeps at most by default, all its kept results together (the device tree, the
// relay records, the shared devices, the alarms and notices, the kept texts): a 100,000-device
// account's lists are charged about 290 MiB of it.
inline constexpr std::size_t k_default_cloud_kept_limit = std::size_t{384} << 20;

struct cloud_settings_t {
    // PEM file of the certificate authorities trusted for https services; empty: the system's.
    std::string ca_file;
    // SOAP namespaces of the client and token services (the client one ends in "/service", the
    // token one in "/"); they also make the SOAPAction of every request.
    std::string client_namespace = "http://www.lanterix.com/service";
    std::string token_namespace = "http://www.lanterix.com/";
    // A reply larger than this (or announcing a larger body) fails as malformed; requests beyond
    // `queue_limit` waiting in one transport are refused at once.
    uint32_t reply_limit = k_default_cloud_reply_limit;
    uint32_t queue_limit = 256;
    // What a client made from now on keeps at most; a reply that would make it keep more is
    // refused (0x40800012) and what it kept stays as it was.
    std::size_t kept_limit = k_default_cloud_kept_limit;
    // The word the update check's hash ends with; the update server knows it too.
    std::string update_word = "Lx#up8";
    // Wall clock of the connection reuse, in seconds; null: the device side's own clock.
    int64_t (*clock)() = nullptr;
};

// The process's settings; tests reset them with `kx::cloud_settings() = {};`.
cloud_settings_t& cloud_settings();

}  // namespace kx
