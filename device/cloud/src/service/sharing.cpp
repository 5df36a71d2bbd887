// Device sharing: the kept list of shared devices, share entries, and one device's share state.
#include <cstdint>
#include <cstring>

#include "cloud/cloud_codes.h"
#include "runtime/memory.h"
#include "service/field_reading.h"
#include "service/kept_budget.h"
#include "service/list_reply.h"
#include "service/reply_budget.h"
#include "service/reply_reading.h"
#include "service/service_impl.h"
#include "service/share_reading.h"

// Asks for one page of the list. The reply replaces the whole kept list rather than adding to it,
// and done receives only a code and a flag; the records themselves stay in share_devices_.
void ServiceImpl::GetShareDevice(int32_t page, const char* tags, bool online, callback_m* done) {
    request_builder_t request("GetShareDevice", MSG_TYPE_CLIENT);
    request.number("pageIndex", page).text("tags", tags).boolean("isOnlie", online);
    send(request, &ServiceImpl::on_get_share_device, done);
}

// All the ids travel as one text. The status handler is shared with UpdateDeviceShare and
// SetDeviceShare, so the operation's name is passed along.
void ServiceImpl::CancelDeviceShare(const char* ids, callback_m* done) {
    request_builder_t request("CancelDeviceShare", MSG_TYPE_CLIENT);
    request.text("ids", ids);
    send(request, &ServiceImpl::on_status_reply, done, request.op());
}

namespace {
// Writes a "ds" element holding one "DeviceShare" per entry. The untyped entries must point to at
// least count _DeviceShareSetting records. Null entries, or a count of zero or less, still produce
// an empty "ds".
void add_share_entries(request_builder_t& request, void* entries, int32_t count) {
    xml_cursor& doc = request.doc();
    doc.new_child("ds", nullptr);
    auto* settings = static_cast<const _DeviceShareSetting*>(entries);
    for (int32_t i = 0; settings && i < count; ++i) {
        const _DeviceShareSetting& e = settings[i];
        doc.new_child("DeviceShare", nullptr);
        // Each text is read up to its field's end, terminated or not.
        std::string id(e.DeviceID, strnlen(e.DeviceID, sizeof e.DeviceID));
        std::string tags(e.Tags, strnlen(e.Tags, sizeof e.Tags));
        std::string description(e.Description, strnlen(e.Description, sizeof e.Description));
        // new_child moves the cursor into the element it adds, so each one is paired with a
        // parent() call; without it the next field would be nested inside this one.
        doc.new_child("DeviceID", id.c_str());
        doc.parent();
        doc.new_child("Tags", tags.c_str());
        doc.parent();
        doc.new_child("Description", description.c_str());
        doc.parent();
        // Steps out of "DeviceShare", so that the next entry becomes its sibling.
        doc.parent();
    }
    // Leaves "ds", putting the cursor back where it stood on entry.
    doc.parent();
}
}  // namespace

// Sends the same body as SetDeviceShare; only the operation name differs.
void ServiceImpl::UpdateDeviceShare(void* entries, int32_t count, callback_m* done) {
    request_builder_t request("UpdateDeviceShare", MSG_TYPE_CLIENT);
    add_share_entries(request, entries, count);
    send(request, &ServiceImpl::on_status_reply, done, request.op());
}

void ServiceImpl::SetDeviceShare(void* entries, int32_t count, callback_m* done) {
    request_builder_t request("SetDeviceShare", MSG_TYPE_CLIENT);
    add_share_entries(request, entries, count);
    send(request, &ServiceImpl::on_status_reply, done, request.op());
}

void ServiceImpl::GetDeviceShareStateById(const char* id, callback_m* done) {
    request_builder_t request("GetDeviceShareStateById", MSG_TYPE_CLIENT);
    request.text("deviceid", id);
    send(request, &ServiceImpl::on_get_device_share_state, done);
}

// Each record and its tag array are separate heap blocks, so the tags go first, while the record
// can still be read. The kept amount then drops to 0 to match the empty list.
void ServiceImpl::clear_share_devices() {
    for (_ShareDeviceInfo* r : share_devices_) {
        mem_free(r->tags);
        mem_free(r);
    }
    share_devices_.clear();
    kept_.keep(cloud_reply::kept_t::share_devices, 0);
}

namespace cloud_share {

bool read_tags(xml_cursor tags, std::size_t count, cloud_reply::reply_budget_t& budget,
               _ShareDeviceInfo& r) {
    // Both steps receive their own copy of the cursor, so each starts at the "Tags" element. The
    // budget is asked first: for 3 tags it must grant 3 * 1024 bytes plus the block's overhead,
    // and a refusal means nothing is allocated.
    return take_tags(tags, count, budget) && fill_tags(tags, count, r);
}

}  // namespace cloud_share

namespace {

// Every count the list gives (its devices, and each device's tags) is taken from the budget
// before anything is allocated: a reply asking for more than it may take costs no record. The
// devices are the list's child elements, the tags a "Tags" element's, whatever their names.
template <class Cursor>
bool share_list_fits(const Cursor& result, cloud_reply::reply_budget_t& budget) {
    const std::size_t n = cloud_reply::count_entries(result, nullptr);
    // A record in a heap block of its own, and its place in the kept list (which grows by
    // doubling).
    if (!budget.take(n, cloud_share::k_share_record_bytes, "GetShareDevice")) return false;
    // A device without "Tags" costs only its record; one refused tag array makes the whole list
    // fail.
    return cloud_reply::for_each_entry(result, nullptr, [&budget](const Cursor& item) {
        Cursor tags = item;
        return !tags.first_child("Tags") ||
               cloud_share::take_tags(tags, cloud_reply::count_entries(tags, nullptr), budget);
    });
}

template <class Cursor>
void read_share_device(const Cursor& item, _ShareDeviceInfo& r) {
    // Fills everything but the tags, which need a heap block of their own and are added by the
    // caller through fill_tags.
    cloud_fields::text(item, "ID", r.ID);
    cloud_fields::text(item, "SN", r.SN);
    cloud_fields::text(item, "Name", r.Name);
    cloud_fields::text(item, "URI", r.URI);
    cloud_fields::text(item, "EthernetURI", r.EthernetURI);
    cloud_fields::text(item, "LastUpdate", r.LastUpdate);
    r.MediaType = cloud_fields::number(item, "MediaType", 0, -1);
    cloud_fields::text(item, "Channel", r.Channel);
    r.is_Online = cloud_fields::flag(item, "is_Online", false, true);
    r.Share = cloud_fields::number(item, "Share", 0, -1);
    cloud_fields::text(item, "Model", r.Model);
    cloud_fields::text(item, "Hardware", r.Hardware);
    cloud_fields::text(item, "Software", r.Software);
    cloud_fields::text(item, "LoginKey", r.LoginKey);
    r.Upgrade = cloud_fields::number(item, "Upgrade", 0, -1);
    cloud_fields::text(item, "Screenshot", r.Screenshot);
    cloud_fields::text(item, "Description", r.Description);
}

}  // namespace

void ServiceImpl::on_get_share_device(int code, const char* text, done_t done) {
    auto result = done.result<void(int, bool)>();
    // Done before the code is checked, so a failed request leaves an empty list, and before the
    // budget is made, so the old list no longer counts as kept.
    clear_share_devices();
    if (code != 0) {
        result(code, false);
        return;
    }
    // Read through the lean reader wherever it can: a long list costs a
    // small node per element, not a document object.
    cloud_reply::reply_budget_t budget =
        kept_.for_reply(cloud_reply::kept_t::share_devices, cloud_reply::reply_length(text));
    // The callback is generic because the list may be walked by either kind of cursor. What it
    // returns becomes read, so each kind of failure keeps its own code.
    const int read =
        cloud_reply::read_list_reply(text, "GetShareDevice", budget, [&](auto& list, bool levels) {
            if (!levels) return cloud_err_malformed;
            // A full pass over the list comes before the first allocation; the second pass below
            // builds the records.
            if (!share_list_fits(list, budget)) return cloud_err_over_budget;
            const bool filled =
                cloud_reply::for_each_entry(list, nullptr, [this](const auto& item) {
                    auto* r =
                        static_cast<_ShareDeviceInfo*>(mem_alloc_zero(sizeof(_ShareDeviceInfo)));
                    // A device whose record cannot be allocated is left out and the walk goes on,
                    // unlike a failure on its tags, which ends it.
                    if (!r) return true;
                    // Listed before it is filled, so that clear_share_devices can free it if its
                    // tags fail.
                    share_devices_.push_back(r);
                    read_share_device(item, *r);
                    auto tags = item;
                    return !tags.first_child("Tags") ||
                           cloud_share::fill_tags(tags, cloud_reply::count_entries(tags, nullptr),
                                                  *r);
                });
            // No memory left for a device's tags: none of the list is kept.
            return filled ? cloud_ok : bio_err_not_created;
        });
    if (read != cloud_ok) {
        // Frees the records built before the failure, so the caller never finds a partial list
        // after an error.
        clear_share_devices();
        result(read, false);
        return;
    }
    // Two devices, one with 3 tags and one with none, are kept as two record costs plus 3 * 1024
    // bytes and one block overhead.
    kept_.keep(cloud_reply::kept_t::share_devices, budget.taken());
    result(cloud_ok, true);
}

// On success the first value is the service's own "Code", not cloud_ok; a failed request or
// unreadable reply gives -1 as the second value.
void ServiceImpl::on_get_device_share_state(int code, const char* text, done_t done) {
    auto result = done.result<void(int, int)>();
    if (code != 0) {
        result(code, -1);
        return;
    }
    int status = 0;
    if (!open_result(text, "GetDeviceShareStateById")) {
        result(cloud_err_malformed, -1);
        return;
    }
    // Works on a copy, so reply_doc_ stays on the result element.
    xml_cursor at = reply_doc_;
    if (!at.first_child("Code") || !cloud_reply::read_number(at, status)) {
        result(cloud_err_malformed, -1);
        return;
    }
    int value = 0;
    // The search goes on from "Code", so "Description" has to follow it. It is optional: Code 1
    // with Description 2 reports (1, 2), while a missing or non-numeric one reports (1, 0).
    if (at.next("Description") && !cloud_reply::read_number(at, value)) value = 0;
    result(status, value);
}
