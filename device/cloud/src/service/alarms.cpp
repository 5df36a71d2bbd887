// Alarm and notice operations: the kept alarm history and system notices, the unread count, the
// mark-read pair, one alarm, and deleting one.

#include "cloud/cloud_codes.h"
#include "runtime/memory.h"
#include "service/field_reading.h"
#include "service/kept_budget.h"
#include "service/list_reply.h"
#include "service/reply_budget.h"
#include "service/reply_reading.h"
#include "service/service_impl.h"

void _AlarmHistoryInfo::clear() {
    ID[0] = ImageUrl[0] = Content[0] = SN[0] = DeviceName[0] = Dtime[0] = '\0';
}

void ServiceImpl::GetAlarmHistory(const char* start, const char* end, int32_t page,
                                  callback_m* done) {
    request_builder_t request("GetAlarmHistory", MSG_TYPE_CLIENT);
    request.text("startTime", start).text("endTime", end).number("pageIndex", page);
    send(request, &ServiceImpl::on_get_alarm_history, done);
}

void ServiceImpl::GetAlarmHistoryUnReadCount(callback_m* done) {
    request_builder_t request("GetAlarmHistoryUnReadCount", MSG_TYPE_CLIENT);
    send(request, &ServiceImpl::on_get_alarm_history_unread_count, done);
}

void ServiceImpl::MarkAlarmHistoryAllRead(callback_m* done) {
    request_builder_t request("MarkAlarmHistoryAllRead", MSG_TYPE_CLIENT);
    send(request, &ServiceImpl::on_code_reply, done, request.op());
}

void ServiceImpl::MarkAlarmHistroyRead(const char* id, callback_m* done) {
    request_builder_t request("MarkAlarmHistroyRead", MSG_TYPE_CLIENT);
    request.text("id", id);
    send(request, &ServiceImpl::on_code_reply, done, request.op());
}

void ServiceImpl::GetSystemNoticationInfo(const char* start, const char* end, callback_m* done) {
    request_builder_t request("GetSystemNoticationInfo", MSG_TYPE_CLIENT);
    request.text("startTime", start).text("endTime", end);
    send(request, &ServiceImpl::on_get_system_notification_info, done);
}

void ServiceImpl::GetAlarm(const char* id, callback_m* done) {
    request_builder_t request("GetAlarm", MSG_TYPE_CLIENT);
    request.text("aid", id);
    send(request, &ServiceImpl::on_get_alarm, done);
}

void ServiceImpl::DeleteAlarmHistory(const char* id, callback_m* done) {
    request_builder_t request("DeleteAlarmHistory", MSG_TYPE_CLIENT);
    request.text("alarmId", id);
    send(request, &ServiceImpl::on_status_reply, done, request.op());
}

namespace {

using cloud_fields::text;

template <class Cursor>
void read_state(const Cursor& item, int32_t& state) {
    Cursor at = item;
    if (at.first_child("State")) state = at.get_int(-1);
}

template <class Cursor, class Record>
void read_alarm(const Cursor& item, Record& r) {
    text(item, "ID", r.ID);
    text(item, "ImageUrl", r.ImageUrl);
    text(item, "Content", r.Content);
    text(item, "SN", r.SN);
    text(item, "DeviceName", r.DeviceName);
    int32_t state = r.State;
    read_state(item, state);
    r.State = state;
    text(item, "Dtime", r.Dtime);
}

// What a kept record costs: the record in a heap block of its own, and its place in its list
// (which grows by doubling).
template <class Record>
constexpr std::size_t record_bytes() {
    return sizeof(Record) + cloud_reply::k_heap_block_bytes + 2 * sizeof(Record*);
}

// Rewrites positions 0..n-1 of a kept list from the result's n child elements (its items,
// whatever their names), reusing its records; those past n stay kept. Code 0, or the code to
// deliver: a reply that asks for more records than it may take (see kept_budget_t) leaves the
// kept list as it was.
template <class Cursor, class Record, class Fill>
int read_list(const char* op, cloud_reply::reply_budget_t& budget, Cursor& result,
              std::vector<Record*>& list, int32_t& count, Fill fill) {
    // The records kept past n were within the client's budget before, and still are.
    const std::size_t n = cloud_reply::count_entries(result, nullptr);
    if (!budget.take(n, record_bytes<Record>(), op)) return cloud_err_over_budget;
    count = static_cast<int32_t>(n);
    std::size_t i = 0;
    const bool filled = cloud_reply::for_each_entry(result, nullptr, [&](const Cursor& item) {
        const bool fresh = i >= list.size();
        Record* r = fresh ? static_cast<Record*>(mem_alloc_zero(sizeof(Record))) : list[i];
        if (!r) return false;
        fill(item, *r, fresh);
        if (fresh) list.push_back(r);
        ++i;
        return true;
    });
    if (filled) return cloud_ok;
    count = static_cast<int32_t>(i);
    return bio_err_not_created;
}

// What a kept list of records costs.
template <class Record>
std::size_t kept_bytes(const std::vector<Record*>& list) {
    return list.size() * record_bytes<Record>();
}

}  // namespace

// The two kept lists are read through the lean reader wherever it can: a
// long list costs a small node per element, not a document object.
void ServiceImpl::on_get_alarm_history(int code, const char* text, done_t done) {
    auto result = done.result<void(int, bool)>();
    if (code != 0) {
        result(code, false);
        return;
    }
    using cloud_reply::kept_t;
    cloud_reply::reply_budget_t budget =
        kept_.for_reply(kept_t::alarm_history, cloud_reply::reply_length(text));
    const int read =
        cloud_reply::read_list_reply(text, "GetAlarmHistory", budget, [&](auto& list, bool levels) {
            if (!levels) return cloud_err_malformed;
            return read_list("GetAlarmHistory", budget, list, alarm_history_, alarm_count_,
                             [](const auto& item, _AlarmHistoryInfo& r, bool) {
                                 r.clear();
                                 read_alarm(item, r);
                             });
        });
    kept_.keep(kept_t::alarm_history, kept_bytes(alarm_history_));
    result(read, read == cloud_ok);
}

void ServiceImpl::on_get_system_notification_info(int code, const char* text, done_t done) {
    auto result = done.result<void(int, bool)>();
    if (code != 0) {
        result(code, false);
        return;
    }
    using cloud_reply::kept_t;
    cloud_reply::reply_budget_t budget =
        kept_.for_reply(kept_t::sys_notices, cloud_reply::reply_length(text));
    const int read = cloud_reply::read_list_reply(
        text, "GetSystemNoticationInfo", budget, [&](auto& list, bool levels) {
            if (!levels) return cloud_err_malformed;
            return read_list("GetSystemNoticationInfo", budget, list, sys_notices_, notice_count_,
                             [](const auto& item, _SysNotiInfo& r, bool) {
                                 cloud_fields::text(item, "ID", r.ID);
                                 cloud_fields::text(item, "content", r.content);
                                 cloud_fields::text(item, "title", r.title);
                                 cloud_fields::text(item, "dtime", r.dtime);
                             });
        });
    kept_.keep(kept_t::sys_notices, kept_bytes(sys_notices_));
    result(read, read == cloud_ok);
}

void ServiceImpl::on_get_alarm_history_unread_count(int code, const char* text, done_t done) {
    auto result = done.result<void(int, int)>();
    if (code != 0) {
        result(code, -99);
        return;
    }
    int value = -99;
    if (!open_result(text, "GetAlarmHistoryUnReadCount") ||
        !cloud_reply::read_number(reply_doc_, value)) {
        result(cloud_err_malformed, -99);
        return;
    }
    result(cloud_ok, value);
}

void ServiceImpl::on_get_alarm(int code, const char* text, done_t done) {
    auto result = done.result<void(int, _AlarmInfo)>();
    _AlarmInfo alarm{};
    if (code != 0) {
        result(code, alarm);
        return;
    }
    if (!open_result(text, "GetAlarm")) {
        result(cloud_err_malformed, alarm);
        return;
    }
    read_alarm(reply_doc_, alarm);
    result(cloud_ok, alarm);
}

void ServiceImpl::clear_alarm_lists() {
    for (auto* r : alarm_history_) mem_free(r);
    alarm_history_.clear();
    for (auto* r : sys_notices_) mem_free(r);
    sys_notices_.clear();
}
