#pragma once
// A simulated camera on the local network answering the LAN device search:
//   broadcast  a socket bound to the broadcast address (127.255.255.255 on loopback), port
//              21000; every request is answered by unicast to its sender;
//   multicast  a socket on port 22000 joined to 239.255.244.244; every request is answered to
//              the group 239.255.244.245, port 22001.
// Run it inside a network namespace (lo up, a 224.0.0.0/4 route on lo): the ports are fixed.
// Every request is recorded; "SetConfig" requests are recorded and not answered.
//
//     kx::sim::lan_sim_config_t cfg;
//     kx::sim::lan_sim_t sim(cfg);             // answers on its own I/O thread
//     sim.wait_requests(2, std::chrono::seconds(5));
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kx::sim {

enum class lan_answer_mode_t {
    device,    // a device's answer document
    tiny,      // 100 bytes of text: too short to be an answer on the broadcast endpoint
    oversize,  // a valid document padded past 8192 bytes
    far_host,  // a "Url" that ends right after its first '/'
    not_xml,   // 300 bytes of text that is not XML
    silent,    // no answer
};

struct lan_sim_config_t {
    std::string broadcast_address = "127.255.255.255";
    bool broadcast = true;
    bool multicast = true;
    lan_answer_mode_t mode = lan_answer_mode_t::device;
    int answers_per_request = 1;  // a burst when more than one

    // The device's answer elements.
    std::string dev_name = "Store Camera";
    std::string dev_type = "IPC";
    std::string sn = "KX1234567890";
    std::string url = "http://192.168.1.64:80/";
    std::string mac = "00:11:22:33:44:55";
    int video_channels = 1;
};

struct lan_request_t {
    bool multicast = false;
    std::string sender;  // address:port
    std::string text;
};

class lan_sim_t {
public:
    explicit lan_sim_t(lan_sim_config_t config = {});  // throws when a socket cannot be opened
    ~lan_sim_t();
    lan_sim_t(const lan_sim_t&) = delete;
    lan_sim_t& operator=(const lan_sim_t&) = delete;

    void stop();  // idempotent

    std::vector<lan_request_t> requests() const;
    // Waits until at least n requests arrived; false when the time ran out.
    bool wait_requests(size_t n, std::chrono::milliseconds limit) const;
    // Sends one answer (as the mode makes it) to the multicast answer group now, unasked.
    void announce();

    // The answer document of a device.
    static std::string device_answer(const lan_sim_config_t& config, int index);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace kx::sim
