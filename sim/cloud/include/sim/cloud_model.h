#pragma once
// What the simulated cloud service knows of one account: its groups and devices, the transfer
// services and each device's choice among them. The group, device and relay operations read and
// change it the way the service does; a test seeds it and reads it back.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx::sim {

struct cloud_group_t {
    int id = 0;
    std::string name;
    std::string comment;
    int parent = 0;            // 0: top level
    std::vector<int> devices;  // ids of the devices placed in the group
};

struct cloud_device_t {
    int id = 0;
    std::string guid;
    std::string sn;
    std::string name;
    std::string uri;
    std::string ethernet_uri;
    std::string last_update;  // "yyyy-mm-ddThh:mm:ss"; empty: the element is left out
    int media_type = 1;
    std::string channel;  // "1:Door,2:Yard" for a recorder
    std::string login_key;
    int share = 0;
    std::string description;
    std::string linkman_name;
    std::string linkman_mobile;
    std::string linkman_address;
};

struct cloud_transfer_service_t {
    std::string id;  // TransferServiceID
    std::string name;
    std::string nat_ip1;
    int nat_port1 = 0;
    std::string nat_ip2;
    int nat_port2 = 0;
    std::string relay_ip;
    int relay_port = 0;
    std::string time_start = "2016-01-01";
    std::string time_end = "2026-01-01";
    std::string server_sn;
};

struct cloud_transfer_config_t {
    int device = 0;
    std::string service;  // a TransferServiceID
    int use = 1;          // UseTransferService
};

struct cloud_model_t {
    std::vector<cloud_group_t> groups;
    std::vector<cloud_device_t> devices;
    std::vector<cloud_transfer_service_t> services;
    std::vector<cloud_transfer_config_t> configs;
    int next_id = 1000;  // ids of new groups and devices

    using params_t = std::vector<std::pair<std::string, std::string>>;

    // Whether op is one of the model's operations.
    static bool handles(const std::string& op);
    // Whether op only reads the model (its answer stays the same until the model changes).
    static bool only_reads(const std::string& op);
    // Carries out op with the request's parameters (name, text or inner XML, in order) and gives
    // the inner XML of its Result element.
    std::string answer(const std::string& op, const params_t& params);
    // The same, appended to out: a list of 100,000 entries goes straight into the reply's text.
    void append_answer(std::string& out, const std::string& op, const params_t& params);

    cloud_group_t* group(int id);
    cloud_device_t* device(int id);
};

}  // namespace kx::sim
