// Relay and traversal services: the transfer services (two NAT traversal servers and a relay
// server each), the devices' choices among them, and the relay configuration that gives every
// device of the tree the servers of its service.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "cloud/cloud_codes.h"
#include "cloud/tree/records.h"
#include "runtime/memory.h"
#include "service/field_reading.h"
#include "service/kept_budget.h"
#include "service/list_reply.h"
#include "service/reply_budget.h"
#include "service/service_impl.h"

namespace {

using cloud_fields::heap_text;
using cloud_fields::record_number;
using cloud_reply::kept_t;

// The lists' entries.
constexpr const char* k_service = "TransferServiceInfoEx";
constexpr const char* k_config = "DeviceTransferConfig";

void free_record(_TransferServiceInfoEx* s) {
    for (char* t : {s->ServiceName, s->NATServerIP1, s->NATServerIP2, s->RelayServerIP,
                    s->ServiceTimeStart, s->ServiceTimeEnd, s->TransferServiceID, s->ServerSN})
        mem_free(t);
    mem_free(s);
}

}  // namespace

void ServiceImpl::GetTransferServiceInfoEx(callback_m* done) {
    request_builder_t request("GetTransferServiceInfoEx", MSG_TYPE_CLIENT);
    send(request, &ServiceImpl::on_get_transfer_service_info_ex, done);
}

void ServiceImpl::GetDeviceTransferConfig(int32_t deviceID, callback_m* done) {
    request_builder_t request("GetDeviceTransferConfig", MSG_TYPE_CLIENT);
    request.number("deviceID", deviceID);
    send(request, &ServiceImpl::on_get_device_transfer_config, done);
}

refresh_services_t::~refresh_services_t() {
    for (_TransferServiceInfoEx* s : list) free_record(s);
}

namespace {

// What a device node keeps of the relay servers it is given: each of the three texts in a heap
// block of its own.
std::size_t server_copy_bytes(const char* ip1, const char* ip2, const char* relay) {
    std::size_t bytes = 0;
    for (const char* t : {ip1, ip2, relay})
        if (t) bytes += std::strlen(t) + 1 + cloud_reply::k_heap_block_bytes;
    return bytes;
}

// The most a device node keeps of any of the services' relay servers.
std::size_t largest_server_copy(const transfer_service_list_t& services) {
    std::size_t most = 0;
    for (const _TransferServiceInfoEx* s : services)
        most =
            std::max(most, server_copy_bytes(s->NATServerIP1, s->NATServerIP2, s->RelayServerIP));
    return most;
}

}  // namespace

void ServiceImpl::on_get_transfer_service_info_ex(int code, const char* text, done_t done) {
    auto result = done.result<void(int, bool)>();
    // The services and the configurations that give the devices their servers are one refresh:
    // the services read here are kept, and given to the devices, with the configurations, or not
    // at all; until then the kept services stay as they were.
    if (code != 0) {
        result(code, false);
        return;
    }
    int read = cloud_ok;
    std::shared_ptr<refresh_services_t> services = wait_transfer_services(text, read);
    if (!services) {
        result(read, false);
        return;
    }
    request_builder_t request("GetDeviceTransferConfig", MSG_TYPE_CLIENT);
    request.number("deviceID", -1);  // every device's
    send(request, &ServiceImpl::on_refresh_transfer_config, done.get(), std::move(services));
    done.handed_on();  // the configurations' reply delivers the one result
}

std::shared_ptr<refresh_services_t> ServiceImpl::wait_transfer_services(const char* text,
                                                                        int& code) {
    auto services = std::make_shared<refresh_services_t>();
    const std::size_t length = cloud_reply::reply_length(text);
    // They wait beside the kept services, which they replace only with the configurations.
    cloud_reply::reply_budget_t budget = kept_.for_reply_beside(kept_t::transfer_services, length);
    code = cloud_reply::read_list_reply(
        text, "GetTransferServiceInfoEx", budget, [&](auto& result, bool levels) {
            if (!levels) return cloud_err_malformed;
            const std::size_t count = cloud_reply::count_entries(result, k_service);
            if (!cloud_reply::take_all(budget, {{count, k_transfer_service_bytes}, {1, length}},
                                       "GetTransferServiceInfoEx"))
                return cloud_err_over_budget;
            cloud_reply::for_each_entry(result, k_service, [&](const auto& entry) {
                auto* s = static_cast<_TransferServiceInfoEx*>(
                    mem_alloc_zero(sizeof(_TransferServiceInfoEx)));
                if (!s) return false;
                s->ServiceName = heap_text(entry, "ServiceName");
                s->NATServerIP1 = heap_text(entry, "NATServerIP1");
                s->NATServerPort1 = record_number(entry, "NATServerPort1");
                s->NATServerIP2 = heap_text(entry, "NATServerIP2");
                s->NATServerPort2 = record_number(entry, "NATServerPort2");
                s->RelayServerIP = heap_text(entry, "RelayServerIP");
                s->RelayServerPort = record_number(entry, "RelayServerPort");
                s->ServiceTimeStart = heap_text(entry, "ServiceTimeStart");
                s->ServiceTimeEnd = heap_text(entry, "ServiceTimeEnd");
                s->TransferServiceID = heap_text(entry, "TransferServiceID");
                s->ServerSN = heap_text(entry, "ServerSN");
                if (s->TransferServiceID)
                    services->list.push_back(s);
                else
                    free_record(s);  // a service without its id cannot be named by a device
                return true;
            });
            services->kept = budget.taken();
            return cloud_ok;
        });
    if (code != cloud_ok) return nullptr;
    services->waiting = services->kept;
    kept_.keep_more(kept_t::refreshes, services->waiting);
    return services;
}

void ServiceImpl::on_refresh_transfer_config(int code, const char* text,
                                             std::shared_ptr<refresh_services_t> services,
                                             done_t done) {
    auto result = done.result<void(int, bool)>();
    bool all = false;
    const int read = code == 0 ? read_transfer_configs(text, services.get(), all) : code;
    // The services stop waiting whatever the reply: kept with it, or dropped.
    kept_.keep_less(kept_t::refreshes, std::exchange(services->waiting, 0));
    result(read, read == cloud_ok && all);
}

void ServiceImpl::on_get_device_transfer_config(int code, const char* text, done_t done) {
    auto result = done.result<void(int, bool)>();
    if (code != 0) {
        result(code, false);
        return;
    }
    bool all = true;
    const int read = read_transfer_configs(text, nullptr, all);
    if (read != cloud_ok) {
        result(read, false);
        return;
    }
    result(cloud_ok, all);
}

int ServiceImpl::read_transfer_configs(const char* text, refresh_services_t* services, bool& all) {
    const transfer_service_list_t& named = services ? services->list : transfer_services_;
    // The configurations a reply names join those kept from earlier replies (a newer one in its
    // older one's place), and every kept one gives its device a copy of its service's relay
    // servers: they are charged beside those kept, the servers each device may take included (a
    // refresh's services in the kept ones' place).
    // A refresh's services wait, kept, beside the kept ones until the configurations are read.
    const std::size_t length = cloud_reply::reply_length(text);
    cloud_reply::reply_budget_t budget = kept_.for_reply_beside(kept_t::transfer_configs, length);
    const std::size_t servers = largest_server_copy(named);
    const int read = cloud_reply::read_list_reply(
        text, "GetDeviceTransferConfig", budget, [&](auto& result, bool levels) {
            if (!levels) return cloud_err_malformed;
            const std::size_t count = cloud_reply::count_entries(result, k_config);
            if (!cloud_reply::take_all(budget,
                                       {{count, k_transfer_config_bytes},
                                        {1, length},
                                        {transfer_configs_.size() + count, servers}},
                                       "GetDeviceTransferConfig"))
                return cloud_err_over_budget;
            cloud_reply::for_each_entry(result, k_config, [this](const auto& entry) {
                auto* c = static_cast<_DeviceTransferConfig*>(
                    mem_alloc_zero(sizeof(_DeviceTransferConfig)));
                if (!c) return false;
                c->DeviceID = record_number(entry, "DeviceID");
                c->DeviceSN = heap_text(entry, "DeviceSN");
                c->UseTransferService = record_number(entry, "UseTransferService");
                c->ServiceID = heap_text(entry, "ServiceID");
                if (c->ServiceID)
                    transfer_configs_.keep(c);  // one per device, a newer one in the older's place
                else
                    transfer_config_list_t::free_record(c);
                return true;
            });
            return cloud_ok;
        });
    if (read != cloud_ok) return read;
    if (services) {
        clear_transfer_services();
        transfer_services_.swap(services->list);
        kept_.keep(kept_t::transfer_services, services->kept);
    }
    std::size_t given = 0;
    all = apply_transfer_config(given);
    kept_.keep(kept_t::transfer_configs, transfer_configs_.kept_bytes() + given);
    return cloud_ok;
}

bool ServiceImpl::apply_transfer_config() {
    std::size_t given = 0;
    return apply_transfer_config(given);
}

bool ServiceImpl::apply_transfer_config(std::size_t& given) {
    cloud::device_tree_lock_t hold(tree_);
    const std::vector<int32_t>& removed = tree_updates_.placed_device_ids();
    const transfer_service_index_t services(transfer_services_);
    bool all = true;
    given = 0;
    for (auto it = transfer_configs_.begin(); it != transfer_configs_.end();) {
        const _DeviceTransferConfig* c = *it;
        const int32_t id = c->DeviceID;
        // Id 0 would find the root, which is no device; a device the last device list removed
        // is gone on purpose.
        cloud::device_r node = id > 0 ? tree_.find_device_by_id(id) : cloud::device_r();
        cloud::_NODE_RECORD* record = node ? node.record() : nullptr;
        const int32_t type = record ? record->type : cloud::NODE_TYPE_NONE;
        if (!record || !record->info ||
            (type != cloud::NODE_TYPE_DEVICE && type != cloud::NODE_TYPE_CHANNEL_DEVICE)) {
            // The device is gone: its configuration goes too (a later reply brings it back
            // with the device). Only a device that no list removed makes the answer false.
            if (!std::binary_search(removed.begin(), removed.end(), id)) all = false;
            it = transfer_configs_.erase(it);
            continue;
        }
        static_cast<cloud::_WebDeviceInfo*>(record->info)->UseTransferService =
            c->UseTransferService;
        if (const _TransferServiceInfoEx* s = services.find(c->ServiceID)) {
            cloud::_TRANSFER_SERVER_INFO servers{s->NATServerIP1,  s->NATServerPort1,
                                                 s->NATServerIP2,  s->NATServerPort2,
                                                 s->RelayServerIP, s->RelayServerPort};
            cloud::_NODE_RECORD with{record->id, record->type, record->info, &servers};
            node.set_device_config(cloud::DEVICE_COMMAND_WITH_SERVERS, &with,
                                   cloud::k_node_record_length);
        }
        // What the device keeps of its servers, these or those an earlier service gave it.
        void* out = nullptr;
        int32_t out_length = 0;
        node.get_device_config(cloud::DEVICE_COMMAND_WITH_SERVERS, &out, &out_length);
        if (const auto* r = static_cast<const cloud::_NODE_RECORD*>(out); r && r->extra) {
            const auto* held = static_cast<const cloud::_TRANSFER_SERVER_INFO*>(r->extra);
            given += server_copy_bytes(held->nat_server_ip1, held->nat_server_ip2,
                                       held->relay_server_ip);
        }
        ++it;
    }
    return all;
}

void ServiceImpl::clear_transfer_services() {
    for (_TransferServiceInfoEx* s : transfer_services_) free_record(s);
    transfer_services_.clear();
    kept_.keep(kept_t::transfer_services, 0);
}

void ServiceImpl::clear_device_transfer_configs() {
    transfer_configs_.clear();
    kept_.keep(kept_t::transfer_configs, 0);
}

void ServiceImpl::clear_vas_info() {
    for (_VASInfo* v : vas_infos_) {
        for (char* t : {v->Text1, v->Text2, v->Text3, v->Text4, v->Text5, v->Text6, v->Text7,
                        v->Text8, v->Text9})
            mem_free(t);
        mem_free(v);
    }
    vas_infos_.clear();
}
