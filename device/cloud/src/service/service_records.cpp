// Value-added-service records and the push token (on the token service).
#include <cstring>

#include "cloud/cloud_codes.h"
#include "service/reply_reading.h"
#include "service/service_impl.h"

// The first parameter is accepted but left out of the request. Start, end, time_long and flow are
// all int32_t and flow is sent before time_long, so a swapped pair would compile; the tag beside
// each value decides its meaning.
void ServiceImpl::SetVASDetailRecord(const char* /*never sent*/, const char* sn, int32_t start,
                                     int32_t end, int32_t time_long, int32_t flow,
                                     const char* login_way, const char* ip, const char* destination,
                                     callback_m* done) {
    request_builder_t request("SetVASDetailRecord", MSG_TYPE_CLIENT);
    request.text("DeviceSN", sn)
        .number("StartTime", start)
        .number("EndTime", end)
        .number("Flow", flow)
        .number("TimeLong", time_long)
        .text("Ip", ip)
        .text("LoginWay", login_way)
        .text("Destination", destination);
    // on_bool_reply serves several operations, so the name travels with the request through
    // request.op(); a handler tied to one operation, such as on_save_token, names it itself.
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

// Here ip comes before login_way, the reverse of SetVASDetailRecord, and both are plain strings,
// so the compiler will not catch a mix-up.
void ServiceImpl::GetVASDetailRecord(const char* sn, const char* ip, const char* login_way,
                                     int32_t start, int32_t end, int32_t next_page,
                                     callback_m* done) {
    request_builder_t request("GetVASDetailRecord", MSG_TYPE_CLIENT);
    request.text("DeviceSN", sn)
        .number("StartTime", start)
        .number("EndTime", end)
        .text("Ip", ip)
        .text("LoginWay", login_way)
        .number("nextPageNum", next_page);
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

void ServiceImpl::GetVASUserinfo(callback_m* done) {
    request_builder_t request("GetVASUserinfo", MSG_TYPE_CLIENT);
    send(request, &ServiceImpl::on_vas_user_info, done);
}

void ServiceImpl::SaveDeviceToken(const char* host, uint16_t port, const char* username,
                                  int32_t device_type, const char* device_token, int32_t forall,
                                  int32_t status, const char* timestamp, const char* start_time,
                                  const char* end_time, const char* sn, const char* key,
                                  const char* sound, callback_m* done) {
    // The address is set before the send because this MSG_TYPE_TOKEN request is meant for the
    // token service, whose host and port the caller supplies with each call.
    transport_->set_token_addr(host, port);
    request_builder_t request("SaveDeviceToken", MSG_TYPE_TOKEN);
    request.text("username", username)
        .number("deviceType", device_type)
        .text("deviceToken", device_token)
        .number("forall", forall)
        .number("status", status)
        .text("timestamp", timestamp)
        .text("starttime", start_time)
        .text("endtime", end_time)
        .text("sn", sn)
        .text("key", key)
        .text("sound", sound);
    send(request, &ServiceImpl::on_save_token, done);
}

void ServiceImpl::on_vas_user_info(int code, const char* text, done_t done) {
    auto result = done.result<void(int, bool)>();
    // Cleared before the code is checked, so a failed request also leaves no earlier record
    // behind.
    std::memset(&vas_user_, 0, sizeof vas_user_);
    if (code != 0) {
        result(code, false);
        return;
    }
    result(open_result(text, "GetVASUserinfo") ? cloud_ok : cloud_err_malformed, false);
}

// The second value has meaning only together with the code: a failed request gives 1, an
// unreadable reply gives -1, and only cloud_ok carries the number the service sent.
void ServiceImpl::on_save_token(int code, const char* text, done_t done) {
    auto result = done.result<void(int, int)>();
    if (code != 0) {
        result(code, 1);
        return;
    }
    int value = -1;
    // The result element itself must hold the number; read_number is tried only once open_result
    // has found that element.
    if (!open_result(text, "SaveDeviceToken") || !cloud_reply::read_number(reply_doc_, value)) {
        result(cloud_err_malformed, -1);
        return;
    }
    result(cloud_ok, value);
}
