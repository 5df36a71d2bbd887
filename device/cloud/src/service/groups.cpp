// Group and device operations. The group list, device list, AddGroup and GetDeviceInfoByIDNew
// replies bring the client's device tree up to date; the others change the service only and the
// next group list brings the tree along.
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
#include "service/reply_reading.h"
#include "service/service_impl.h"

namespace {

using cloud_fields::heap_text;
using cloud_fields::record_number;
using cloud_reply::kept_t;

// The lists' entries: the groups, the devices a group places, the devices.
constexpr const char* k_group = "GroupInfo";
constexpr const char* k_placed = "int";
constexpr const char* k_device = "DeviceInfo";

// The device fields of a device list entry or of a one-device reply; the identifier text comes
// from "GuId" in the list and from "ID" in the one-device reply. The record is packed: fields
// are assigned by value.
template <class Cursor>
void read_device_fields(const Cursor& entry, const char* guid_element, cloud::_WebDeviceInfo& r) {
    r.GuId = heap_text(entry, guid_element);
    r.SN = heap_text(entry, "SN");
    r.Name = heap_text(entry, "Name");
    r.URI = heap_text(entry, "URI");
    r.EthernetURI = heap_text(entry, "EthernetURI");
    r.LastUpdate = heap_text(entry, "LastUpdate");
    r.MediaType = record_number(entry, "MediaType");
    r.Channel = heap_text(entry, "Channel");
    r.Share = record_number(entry, "Share");
    r.LoginKey = heap_text(entry, "LoginKey");
    r.PowerValue = heap_text(entry, "PowerValue");
    r.OpenPrivacy = record_number(entry, "OpenPrivacy");
    r.Screenshot = heap_text(entry, "Screenshot");
    r.Upgrade = record_number(entry, "Upgrade");
    r.Software = heap_text(entry, "Software");
    r.Description = heap_text(entry, "Description");
}

}  // namespace

// ---- Builders ----

void ServiceImpl::AddGroup(const char* name, const char* comment, int32_t parentID,
                           callback_m* done) {
    request_builder_t request("AddGroup", MSG_TYPE_CLIENT);
    request.text("name", name).text("comment", comment).number("parentID", parentID);
    // The texts are copied now: the caller need not keep them until the reply.
    auto copy = [](const char* t) { return t ? std::optional<std::string>(t) : std::nullopt; };
    send(request, &ServiceImpl::on_add_group, done, parentID, copy(name), copy(comment));
}

void ServiceImpl::BindDevice(const char* sn, const char* pass, callback_m* done) {
    request_builder_t request("BindDevice", MSG_TYPE_CLIENT);
    request.text("sn", sn).text("pass", pass);
    send(request, &ServiceImpl::on_bind_device, done);
}

void ServiceImpl::ChangeDeviceGroup(int32_t deviceID, int32_t groupID, callback_m* done) {
    request_builder_t request("ChangeDeviceGroup", MSG_TYPE_CLIENT);
    request.number("deviceID", deviceID).number("groupID", groupID);
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

void ServiceImpl::DeleteGroup(int32_t groupID, callback_m* done) {
    request_builder_t request("DeleteGroup", MSG_TYPE_CLIENT);
    request.number("groupID", groupID);
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

void ServiceImpl::GetDeviceInfoByIDNew(const char* did, cloud::device_r* device, callback_m* done) {
    if (!did || !device || !device->valid()) {
        bas::callback<void(int, bool)> result(done);
        result(1, false);
        return;
    }
    request_builder_t request("GetDeviceInfoByIDNew", MSG_TYPE_CLIENT);
    request.text("did", did);
    send(request, &ServiceImpl::on_get_device_info_by_id_new, done, node_hold_t(*device));
}

void ServiceImpl::GetDeviceList(callback_m* done) {
    request_builder_t request("GetDeviceList", MSG_TYPE_CLIENT);
    send(request, &ServiceImpl::on_get_device_list, done);
}

void ServiceImpl::GetGroupList(callback_m* done) {
    // The transport sends in order: the server time is kept before the device list is read.
    GetTime(nullptr);
    request_builder_t request("GetGroupList", MSG_TYPE_CLIENT);
    send(request, &ServiceImpl::on_get_group_list, done);
}

void ServiceImpl::ModifyGroup(_KXGroupInfo& group, callback_m* done) {
    request_builder_t request("ModifyGroup", MSG_TYPE_CLIENT);
    xml_cursor& doc = request.doc();
    // The record is packed: its fields are read by value.
    const int32_t id = group.ID;
    const char* name = group.Name;
    const char* comment = group.Comment;
    const int32_t parent = group.ParentID;
    const int32_t* devices = group.Devices;
    const int32_t count = devices ? group.device_count : 0;
    doc.new_child("g", nullptr);
    doc.new_child("ID", nullptr);
    doc.set_int(id);
    doc.parent();
    doc.new_child("Name", name);
    doc.parent();
    doc.new_child("Comment", comment);
    doc.parent();
    doc.new_child("ParentID", nullptr);
    doc.set_int(parent);
    doc.parent();
    doc.new_child("Devices", nullptr);
    for (int32_t i = 0; i < count; ++i) {
        doc.new_child("int32", nullptr);
        doc.set_int(devices[i]);
        doc.parent();
    }
    doc.parent();
    doc.parent();
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

void ServiceImpl::MoveGroup(int32_t groupID, int32_t parentID, callback_m* done) {
    request_builder_t request("MoveGroup", MSG_TYPE_CLIENT);
    request.number("groupID", groupID).number("parentID", parentID);
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

void ServiceImpl::RenameDevice(int32_t deviceID, const char* newName, callback_m* done) {
    request_builder_t request("RenameDevice", MSG_TYPE_CLIENT);
    request.number("deviceID", deviceID).text("newName", newName);
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

void ServiceImpl::UnbindDevice(int32_t deviceID, callback_m* done) {
    request_builder_t request("UnbindDevice", MSG_TYPE_CLIENT);
    request.number("deviceID", deviceID);
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

void ServiceImpl::UpdateDeviceConfigForLinkManInfo(const char* /*not sent*/,
                                                   const char* /*not sent*/, int32_t deviceID,
                                                   const char* linkmanName,
                                                   const char* linkmanMobile,
                                                   const char* linkmanAddress, callback_m* done) {
    request_builder_t request("UpdateDeviceConfigForLinkManInfo", MSG_TYPE_CLIENT);
    request.number("deviceID", deviceID)
        .text("linkmanName", linkmanName)
        .text("linkmanMobile", linkmanMobile)
        .text("linkmanAddress", linkmanAddress);
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

// ---- Readers ----

void ServiceImpl::on_add_group(int code, const char* text, int32_t parentID,
                               std::optional<std::string> name, std::optional<std::string> comment,
                               done_t done) {
    auto result = done.result<void(int, bool)>();
    if (code != 0) {
        result(code, false);
        return;
    }
    // A reply without the new group's id says nothing about the group: not a success.
    int id = 0;
    if (!open_result(text, "AddGroup") || !cloud_reply::read_number(reply_doc_, id)) {
        result(cloud_err_malformed, false);
        return;
    }
    if (id <= 0) {  // ids are positive; 0 would name the tree's root
        result(cloud_ok, false);
        return;
    }
    // The group joins what the group list keeps, until the next group list replaces it.
    const std::size_t keeps = kept_.kept(kept_t::groups) +
                              cloud::device_tree_updates_t::k_group_bytes +
                              (name ? name->size() : 0) + (comment ? comment->size() : 0);
    if (!kept_.fits(kept_t::groups, keeps, "AddGroup")) {
        result(cloud_err_over_budget, false);
        return;
    }
    {
        cloud::device_tree_lock_t hold(tree_);
        tree_updates_.add_group(id, parentID, name ? name->c_str() : nullptr,
                                comment ? comment->c_str() : nullptr);
    }
    kept_.keep(kept_t::groups, keeps);
    kept_.keep_tree_nodes(kept_t::groups, kept_.tree_nodes(kept_t::groups) + 1);
    result(cloud_ok, true);
}

void ServiceImpl::on_bind_device(int code, const char* text, done_t done) {
    auto result = done.result<void(int, int)>();
    if (code != 0) {
        result(code, -1);
        return;
    }
    // No result element (a level missing, or no document at all) and an empty one alike: the
    // service gave no value, which the bind's value reports.
    char* value = open_result(text, "BindDevice") ? reply_doc_.get_string() : nullptr;
    if (!value) {
        result(cloud_ok, cloud_err_bind_no_result);
        return;
    }
    mem_free(value);
    int number = 0;
    if (!cloud_reply::read_number(reply_doc_, number)) {
        result(cloud_err_malformed, -1);
        return;
    }
    result(cloud_ok, number);
}

void ServiceImpl::on_get_device_info_by_id_new(int code, const char* text, node_hold_t device,
                                               done_t done) {
    auto result = done.result<void(int, bool)>();
    if (code != 0) {
        result(code, false);
        return;
    }
    // Without its levels the reply holds no device: the node keeps the record it has.
    if (!open_result(text, "GetDeviceInfoByIDNew")) {
        result(cloud_err_malformed, false);
        return;
    }
    cloud::_WebDeviceInfo record{};
    read_device_fields(reply_doc_, "ID", record);
    record.UseTransferService = 0;
    // The device's texts are replaced, until the next device list replaces them again: what they
    // may add (in one block beside the node's record) is charged beside that list.
    const std::size_t texts = cloud::text_bytes(record);
    const std::size_t keeps =
        kept_.kept(kept_t::device_details) + texts + cloud_reply::block_overhead(texts);
    if (!kept_.fits(kept_t::device_details, keeps, "GetDeviceInfoByIDNew")) {
        cloud::free_texts(record);
        result(cloud_err_over_budget, false);
        return;
    }
    {
        cloud::device_tree_lock_t hold(tree_);
        cloud::device_tree_updates_t::set_device_details(device.get(), record);
    }
    kept_.keep(kept_t::device_details, keeps);
    cloud::free_texts(record);
    result(cloud_ok, true);
}

void ServiceImpl::on_get_group_list(int code, const char* text, done_t done) {
    // A refresh changes the tree whole or not at all: nothing of it is applied before its device
    // list has been read, and a group list that fails or is refused leaves everything as it was.
    if (code != 0) {
        auto result = done.result<void(int, bool)>();
        result(code, false);
        return;
    }
    int read = cloud_ok;
    std::shared_ptr<refresh_groups_t> groups = wait_group_list(text, read);
    if (!groups) {
        auto result = done.result<void(int, bool)>();
        result(read, false);
        return;
    }
    // The list waits for its device list, whose reply delivers the one result.
    request_builder_t request("GetDeviceList", MSG_TYPE_CLIENT);
    send(request, &ServiceImpl::on_refresh_device_list, done.get(), std::move(groups));
    done.handed_on();
}

std::shared_ptr<refresh_groups_t> ServiceImpl::wait_group_list(const char* text, int& code) {
    auto groups = std::make_shared<refresh_groups_t>();
    code = read_group_list(text, *groups);
    if (code != cloud_ok) return nullptr;
    // The list waits beside everything the client keeps until its device list comes.
    if (!kept_.fits(kept_t::refreshes, kept_.kept(kept_t::refreshes) + groups->wait,
                    "GetGroupList")) {
        code = cloud_err_over_budget;
        return nullptr;
    }
    groups->waiting = groups->wait;
    kept_.keep_more(kept_t::refreshes, groups->waiting);
    return groups;
}

int ServiceImpl::read_group_list(const char* text, refresh_groups_t& into) {
    using cloud::device_tree_updates_t;
    const std::size_t length = cloud_reply::reply_length(text);
    cloud_reply::reply_budget_t budget = kept_.for_reply(kept_t::groups, length);
    // A reply without its levels is an empty group list: no group is removed.
    return cloud_reply::read_list_reply(
        text, "GetGroupList", budget, [&](auto& result, bool levels) {
            if (!levels) return cloud_ok;
            // The groups and the devices they place are counted, and charged, first: what the
            // tree will keep of them (their names and comments copies of the reply's texts), and
            // the list that waits for the device list meanwhile.
            std::size_t groups = 0, placed = 0;
            cloud_reply::for_each_entry(result, k_group, [&](const auto& entry) {
                ++groups;
                auto devices = entry;
                if (devices.first_child("Devices"))
                    placed += cloud_reply::count_entries(devices, k_placed);
            });
            if (!cloud_reply::take_all(budget,
                                       {{groups, device_tree_updates_t::k_group_bytes},
                                        {placed, device_tree_updates_t::k_placed_device_bytes},
                                        {1, length}},
                                       "GetGroupList"))
                return cloud_err_over_budget;
            const std::size_t tree = budget.taken();
            const std::size_t waiting = cloud::group_list_t::bytes_at_most(groups, placed, length);
            if (!budget.take(1, waiting, "GetGroupList")) return cloud_err_over_budget;
            into.list.reserve(groups, placed);
            cloud_reply::for_each_entry(result, k_group, [&](const auto& entry) {
                into.list.add_group(cloud_fields::number(entry, "ID", 0, 0),
                                    cloud_fields::number(entry, "ParentID", 0, 0),
                                    heap_text(entry, "Name"), heap_text(entry, "Comment"));
                auto devices = entry;
                if (devices.first_child("Devices"))
                    cloud_reply::for_each_entry(devices, k_placed, [&](const auto& device) {
                        auto at_device = device;
                        into.list.add_placed(at_device.get_int(-1));
                    });
            });
            // A list that names no group removes none: the tree's groups stay, and their charge.
            into.named = groups != 0;
            into.tree = tree;
            into.wait = waiting;
            into.nodes = groups + placed;
            return cloud_ok;
        });
}

void ServiceImpl::on_refresh_device_list(int code, const char* text,
                                         std::shared_ptr<refresh_groups_t> groups, done_t done) {
    auto result = done.result<void(int, bool)>();
    int read = code;
    if (code == 0) {
        // The refresh replaces the groups (when its group list named any) and the devices at
        // once; the list waits, kept, while the device list is read and applied.
        std::size_t room =
            groups->named ? kept_.room({kept_t::groups, kept_t::devices, kept_t::device_details})
                          : kept_.room({kept_t::devices, kept_t::device_details});
        room = groups->tree < room ? room - groups->tree : 0;
        read = read_device_list(text, groups.get(), room);
    }
    // The group list stops waiting whatever the reply: it was applied with it, or is dropped.
    kept_.keep_less(kept_t::refreshes, std::exchange(groups->waiting, 0));
    result(read, read == cloud_ok);
}

void ServiceImpl::on_get_device_list(int code, const char* text, done_t done) {
    auto result = done.result<void(int, bool)>();
    if (code != 0) {
        result(code, false);
        return;
    }
    const int read = read_device_list(text, nullptr, kept_.room(kept_t::devices));
    result(read, read == cloud_ok);
}

int ServiceImpl::read_device_list(const char* text, const refresh_groups_t* groups,
                                  std::size_t room) {
    using cloud::device_tree_updates_t;
    // A reply without its levels is no list: the tree stays as it was (an empty list, by
    // contrast, empties it).
    const std::optional<int64_t> now = device_tree_updates_t::server_now(server_time_);
    const int32_t use_transfer = user_.UseTransferService;
    const std::size_t length = cloud_reply::reply_length(text);
    cloud_reply::reply_budget_t budget(length, room, kept_.unkept());
    return cloud_reply::read_list_reply(
        text, "GetDeviceList", budget, [&](auto& result, bool levels) {
            if (!levels) return cloud_err_malformed;
            // The devices and the channel nodes they make are counted, and charged, first.
            std::size_t count = 0, channels = 0;
            cloud_reply::for_each_entry(result, k_device, [&](const auto& entry) {
                ++count;
                char* channel = heap_text(entry, "Channel");
                channels += device_tree_updates_t::channel_nodes_at_most(channel);
                mem_free(channel);
            });
            // Its texts are copies of the reply's, a serial number also in the tree's serial
            // index and a channel name also in the device's channel text. The entries' ids are
            // held while the list is applied.
            if (!cloud_reply::take_all(budget,
                                       {{count, device_tree_updates_t::k_device_bytes},
                                        {channels, device_tree_updates_t::k_channel_bytes},
                                        {2, length}},
                                       "GetDeviceList") ||
                !budget.hold(count, sizeof(int32_t), "GetDeviceList"))
                return cloud_err_over_budget;
            std::vector<int32_t> ids(count, 0);
            cloud::device_tree_lock_t hold(tree_);
            if (groups) {
                if (groups->named) {
                    tree_updates_.apply_group_list(groups->list);
                    kept_.keep(kept_t::groups, groups->tree);
                    kept_.keep_tree_nodes(kept_t::groups, groups->nodes);
                } else {
                    tree_updates_.begin_group_list();  // names no group: none is removed
                }
            }
            tree_updates_.begin_device_list();
            tree_updates_.expect_devices(static_cast<int32_t>(count));
            std::size_t i = 0;
            cloud_reply::for_each_entry(result, k_device, [&](const auto& entry) {
                const int32_t id = cloud_fields::number(entry, "ID", 0, 0);
                ids[i++] = id;
                cloud::_WebDeviceInfo record{};
                record.UseTransferService = use_transfer;
                read_device_fields(entry, "GuId", record);
                tree_updates_.apply_device_entry(id, record, now);
                cloud::free_texts(record);
            });
            drop_missing_devices();
            tree_.clear_invalid_device(ids.empty() ? nullptr : ids.data(),
                                       static_cast<int32_t>(count));
            // Every device's record is the list's now, one-device replies' texts included.
            kept_.keep(kept_t::devices, budget.taken());
            kept_.keep(kept_t::device_details, 0);
            kept_.keep_tree_nodes(kept_t::devices, count + channels);
            return cloud_ok;
        });
}
