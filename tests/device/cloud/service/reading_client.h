#pragma once
// A client whose list readers are handed replies built in the test, on its transport's strand,
// as the transport hands them; and what its tree then holds.
#include <cstdint>
#include <string>

#include "cloud/tree/device_manager.h"
#include "cloud/tree/records.h"
#include "runtime/object.h"
#include "service/service_impl.h"
#include "strand_reading.h"

namespace cloud_test {

using reader_t = void (ServiceImpl::*)(int, const char*, ServiceImpl::done_t);

struct list_t {
    const char* op;
    reader_t reader;
};
inline const list_t k_groups{"GetGroupList", &ServiceImpl::on_get_group_list};
inline const list_t k_devices{"GetDeviceList", &ServiceImpl::on_get_device_list};
inline const list_t k_services{"GetTransferServiceInfoEx",
                               &ServiceImpl::on_get_transfer_service_info_ex};
inline const list_t k_configs{"GetDeviceTransferConfig",
                              &ServiceImpl::on_get_device_transfer_config};
inline const list_t k_shares{"GetShareDevice", &ServiceImpl::on_get_share_device};
inline const list_t k_alarms{"GetAlarmHistory", &ServiceImpl::on_get_alarm_history};
inline const list_t k_notices{"GetSystemNoticationInfo",
                              &ServiceImpl::on_get_system_notification_info};

// A client of its own; its readers run on its transport's strand when read() hands them a reply.
class reading_client_t {
public:
    reading_client_t() : client_(bio_new_object<ServiceImpl>()) {}
    ~reading_client_t() { client_->release(); }
    reading_client_t(const reading_client_t&) = delete;
    reading_client_t& operator=(const reading_client_t&) = delete;

    // The reader's own result code, or k_chained (see read_on_strand).
    int read(const list_t& list, const std::string& text) {
        return read_on_strand(client_, list.op, list.reader, text);
    }
    // A refresh handed both its replies: the group list's, then the device list's it asks for.
    // The group list's code when it failed or was refused, else the call's one result.
    int refresh(const std::string& groups, const std::string& devices) {
        return read_chain_on_strand(client_, &ServiceImpl::wait_group_list, "GetDeviceList",
                                    &ServiceImpl::on_refresh_device_list, groups, devices);
    }
    // The relay configuration handed both its replies: the transfer services', then the
    // configurations' they ask for.
    int relay(const std::string& services, const std::string& configs) {
        return read_chain_on_strand(client_, &ServiceImpl::wait_transfer_services,
                                    "GetDeviceTransferConfig",
                                    &ServiceImpl::on_refresh_transfer_config, services, configs);
    }

    ServiceImpl* operator->() const { return client_; }

    int device_count() const {
        cloud::device_manager_r tree = client_->tree();
        cloud::device_tree_lock_t hold(tree);
        return tree.get_all_device_count();
    }
    // The device's record, read under the tree's lock (null when the tree has no such device).
    template <class Read>
    void with_device(int32_t id, Read read) const {
        cloud::device_manager_r tree = client_->tree();
        cloud::device_tree_lock_t hold(tree);
        cloud::device_r node = tree.find_device_by_id(id);
        read(node ? static_cast<cloud::_WebDeviceInfo*>(node.record()->info) : nullptr);
    }
    // The number of listed children of the group, -1 when the tree has no such group.
    int group_children(int32_t id) const {
        cloud::device_manager_r tree = client_->tree();
        cloud::device_tree_lock_t hold(tree);
        cloud::device_r node = tree.find_group_by_id(id);
        return node ? node.get_children_count() : -1;
    }

private:
    ServiceImpl* client_;
};

inline std::string text_of(const char* t) {
    return t ? t : "";
}

inline std::string element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + text + "</" + name + ">";
}

inline std::string device_entry(int32_t id, const std::string& fields = "") {
    return "<DeviceInfo>" + element("ID", std::to_string(id)) + fields + "</DeviceInfo>";
}

}  // namespace cloud_test
