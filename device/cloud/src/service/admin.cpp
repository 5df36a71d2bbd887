// Administrator operations on the management path; each reader parses into a document of its own.
#include <cstring>

#include "cloud/cloud_codes.h"
#include "service/field_reading.h"
#include "service/reply_reading.h"
#include "service/service_impl.h"

// Sends both texts as request elements and leaves the verdict to on_admin_authenticate, which also
// updates signed_in_. That reader serves this one operation, so no operation name goes with the
// callback.
void ServiceImpl::AuthenticateByAdmin(const char* name, const char* password, callback_m* done) {
    request_builder_t request("Authenticate", MSG_TYPE_MANAGE);
    request.text("adminUserName", name).text("password", password);
    send(request, &ServiceImpl::on_admin_authenticate, done);
}

void ServiceImpl::RegisterUserByAdmin(const char* user, const char* password, callback_m* done) {
    request_builder_t request("RegisterUser", MSG_TYPE_MANAGE);
    request.text("userName", user).text("passWord", password);
    // The operation name travels with the call because on_admin_number is shared by several
    // operations and needs it to find the result element of the right reply.
    send(request, &ServiceImpl::on_admin_number, done, request.op());
}

void ServiceImpl::DeleteUserByAdmin(const char* user, callback_m* done) {
    request_builder_t request("DeleteUser", MSG_TYPE_MANAGE);
    request.text("userName", user);
    send(request, &ServiceImpl::on_admin_number, done, request.op());
}

void ServiceImpl::ResetUserPassWordByAdmin(const char* user, callback_m* done) {
    request_builder_t request("ResetUserPassWord", MSG_TYPE_MANAGE);
    request.text("userName", user);
    send(request, &ServiceImpl::on_admin_number, done, request.op());
}

void ServiceImpl::BindDeviceByAdmin(const char* user, const char* sn, const char* password,
                                    callback_m* done) {
    // The client path sends a "BindDevice" too, but as MSG_TYPE_CLIENT and for on_bind_device.
    // Here the user is named in the request and the reply is read as a plain number.
    request_builder_t request("BindDevice", MSG_TYPE_MANAGE);
    request.text("userName", user).text("sn", sn).text("devicePassword", password);
    send(request, &ServiceImpl::on_admin_number, done, request.op());
}

void ServiceImpl::UnbindDeviceByAdmin(const char* user, const char* sn, callback_m* done) {
    request_builder_t request("UnbindDevice", MSG_TYPE_MANAGE);
    request.text("userName", user).text("sn", sn);
    send(request, &ServiceImpl::on_admin_number, done, request.op());
}

void ServiceImpl::GetDeviceInfoBySN(const char* sn, callback_m* done) {
    request_builder_t request("GetDeviceInfoBySN", MSG_TYPE_MANAGE);
    request.text("sn", sn);
    send(request, &ServiceImpl::on_admin_device, done);
}

// A non-zero code is passed on and leaves signed_in_ as it was; only a reply that was actually
// read, or could not be, changes it.
void ServiceImpl::on_admin_authenticate(int code, const char* text, done_t done) {
    auto result = done.result<void(int, bool)>();
    if (code != 0) {
        result(code, false);
        return;
    }
    xml_cursor doc;
    char* answer = cloud_reply::open_result(doc, text, "Authenticate", document_room())
                       ? doc.get_string()
                       : nullptr;
    if (!answer) {
        // The flag is stored before the result goes out, so a callback that looks at the sign-in
        // state already finds the new one.
        signed_in_.store(false);
        result(cloud_err_malformed, false);
        return;
    }
    // Only the exact text "true" is accepted: "True" or "1" counts as a refusal and is delivered
    // as cloud_err_admin_refused, not as malformed.
    bool accepted = std::strcmp(answer, "true") == 0;
    mem_free(answer);
    signed_in_.store(accepted);
    result(accepted ? cloud_ok : cloud_err_admin_refused, accepted);
}

// Delivers the service's number unjudged beside cloud_ok, so the receiver must interpret it. The
// fillers, 0 with a passed-on code and -1 with a malformed reply, could also be real values; the
// code alone tells them apart.
void ServiceImpl::on_admin_number(int code, const char* text, const char* op, done_t done) {
    auto result = done.result<void(int, int)>();
    if (code != 0) {
        result(code, 0);
        return;
    }
    xml_cursor doc;
    int value = -1;
    // The order matters: read_number reads at the element where open_result leaves the cursor.
    if (!cloud_reply::open_result(doc, text, op, document_room()) ||
        !cloud_reply::read_number(doc, value)) {
        result(cloud_err_malformed, -1);
        return;
    }
    result(cloud_ok, value);
}

void ServiceImpl::on_admin_device(int code, const char* text, done_t done) {
    auto result = done.result<void(int, _KXNetAlarmDeviceInfo)>();
    // Zero-filled because every path delivers a record, the failing ones included, and because
    // absent elements leave their fields untouched.
    _KXNetAlarmDeviceInfo d{};
    if (code != 0) {
        result(code, d);
        return;
    }
    xml_cursor doc;
    if (!cloud_reply::open_result(doc, text, "GetDeviceInfoBySN", document_room())) {
        result(cloud_err_malformed, d);
        return;
    }
    using namespace cloud_fields;
    // The field's present value stands in for a missing element, -1 for one without text: no
    // MediaType element gives 0, an empty one gives -1.
    auto integer = [&](const char* name, int32_t& field) { field = number(doc, name, field, -1); };
    integer("ID", d.ID);
    // Qualified because the parameter text hides the function of that name, which the
    // using-directive cannot undo. Each read moves a copy of the cursor, so doc stays on the
    // result element for the next.
    cloud_fields::text(doc, "SN", d.SN);
    cloud_fields::text(doc, "Name", d.Name);
    cloud_fields::text(doc, "URI", d.URI);
    cloud_fields::text(doc, "EthernetURI", d.EthernetURI);
    cloud_fields::text(doc, "LastUpdate", d.LastUpdate);
    integer("MediaType", d.MediaType);
    cloud_fields::text(doc, "Channel", d.Channel);
    cloud_fields::text(doc, "Model", d.Model);
    cloud_fields::text(doc, "Hardware", d.Hardware);
    cloud_fields::text(doc, "Software", d.Software);
    integer("UseTransferService", d.UseTransferService);
    integer("ServerStatus", d.ServerStatus);
    integer("NATServerPort1", d.NATServerPort1);
    integer("NATServerPort2", d.NATServerPort2);
    integer("RelayServerPort", d.RelayServerPort);
    cloud_fields::text(doc, "RelayServerIP", d.RelayServerIP);
    cloud_fields::text(doc, "ServerSN", d.ServerSN);
    cloud_fields::text(doc, "ServerPWD", d.ServerPWD);
    cloud_fields::text(doc, "NATServerIP1", d.NATServerIP1);
    cloud_fields::text(doc, "NATServerIP2", d.NATServerIP2);
    // Absent fields do not fail the call: once the result element is opened, the code is cloud_ok
    // however few were found.
    result(cloud_ok, d);
}
