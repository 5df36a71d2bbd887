#pragma once
// A simulated home router offering UPnP (an Internet Gateway Device):
//   SSDP      a UDP socket on port 1900 joined to 239.255.255.250; M-SEARCH requests for the
//             gateway (or ssdp:all, upnp:rootdevice) are answered by unicast with the description
//             address;
//   HTTP      on 127.0.0.1 (a free port): the description "/rootDesc.xml" and the SOAP control
//             "/ctl/IPConn" of WANIPConnection:1: GetStatusInfo, GetExternalIPAddress,
//             AddPortMapping (718 on a conflict, or as scripted), GetSpecificPortMappingEntry,
//             DeletePortMapping.
// Run it inside a network namespace (lo up, a 224.0.0.0/4 route on lo): the SSDP port is fixed.
// Every search and every action is recorded.
//
//     kx::sim::upnp_gateway_sim_t gw;                  // answers on its own threads
//     gw.wait_for([&] { return gw.mappings().size() == 1; }, std::chrono::seconds(5));
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kx::sim {

struct upnp_gateway_config_t {
    std::string external_ip = "203.0.113.7";
    bool answer_search = true;  // false: a gateway that answers no search
    int conflicts = 0;          // the first N AddPortMapping requests answer 718
    int refuse_code = 0;        // non-zero: every AddPortMapping answers this UPnP error
};

struct upnp_mapping_t {
    std::string internal_client;
    std::string internal_port;
    std::string lease;
    std::string description;
};

struct upnp_action_t {
    std::string name;                         // "AddPortMapping", ...
    std::map<std::string, std::string> args;  // the request's arguments
    int error = 0;                            // the UPnP error answered, 0 for success
};

class upnp_gateway_sim_t {
public:
    explicit upnp_gateway_sim_t(upnp_gateway_config_t config = {});  // throws when a socket fails
    ~upnp_gateway_sim_t();
    upnp_gateway_sim_t(const upnp_gateway_sim_t&) = delete;
    upnp_gateway_sim_t& operator=(const upnp_gateway_sim_t&) = delete;

    void stop();  // idempotent

    unsigned short http_port() const;
    int searches() const;  // M-SEARCH requests received (answered or not)
    std::vector<upnp_action_t> actions() const;
    std::map<std::string, upnp_mapping_t> mappings() const;  // by external port ("TCP" only)

    // The router forgets a mapping, or gives its port to another host.
    void drop_mapping(const std::string& external_port);
    void give_mapping_away(const std::string& external_port, const std::string& client);
    void set_refuse_code(int code);

    // Waits until the condition holds (checked whenever the gateway's state changes and every
    // 10 ms); false when the time ran out.
    bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace kx::sim
