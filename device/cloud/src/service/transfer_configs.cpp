/*
 * Keeps the device transfer configurations in a list, with an index from device id to list
 * position, and finds transfer services by id through views into the services' own texts. List and
 * index must change together: an index entry is a list iterator, which stays good because
 * std::list does not move its nodes.
 */
#include "service/transfer_configs.h"

#include <cstring>

#include "runtime/memory.h"

void transfer_config_list_t::free_record(_DeviceTransferConfig* config) {
    mem_free(config->ServiceID);
    mem_free(config->DeviceSN);
    mem_free(config);
}

void transfer_config_list_t::keep(_DeviceTransferConfig* config) {
    auto [at, added] = of_device_.try_emplace(config->DeviceID);
    if (added) {
        at->second = list_.insert(list_.end(), config);
        return;
    }
    // The old record goes but its list node is reused, so the order of first arrival holds and the
    // indexed iterator needs no update.
    free_record(*at->second);
    *at->second = config;
}

transfer_config_list_t::list_t::iterator transfer_config_list_t::erase(list_t::iterator it) {
    // The device id is read from the record, so the index entry goes before the record is freed.
    of_device_.erase((*it)->DeviceID);
    free_record(*it);
    return list_.erase(it);
}

std::size_t transfer_config_list_t::kept_bytes() const {
    std::size_t bytes = list_.size() * k_transfer_config_bytes;
    for (const _DeviceTransferConfig* c : list_)
        for (const char* t : {c->DeviceSN, c->ServiceID})
            if (t) bytes += std::strlen(t) + 1;
    return bytes;
}

void transfer_config_list_t::clear() {
    for (_DeviceTransferConfig* c : list_) free_record(c);
    list_.clear();
    of_device_.clear();
}

const _DeviceTransferConfig* transfer_config_list_t::find(int32_t device) const {
    auto it = of_device_.find(device);
    return it == of_device_.end() ? nullptr : *it->second;
}

transfer_service_index_t::transfer_service_index_t(const transfer_service_list_t& services) {
    of_id_.reserve(services.size());
    for (const _TransferServiceInfoEx* s : services) {
        if (s->TransferServiceID) of_id_.try_emplace(s->TransferServiceID, s);
    }
}

const _TransferServiceInfoEx* transfer_service_index_t::find(const char* id) const {
    if (!id) return nullptr;
    auto it = of_id_.find(id);
    return it == of_id_.end() ? nullptr : it->second;
}
