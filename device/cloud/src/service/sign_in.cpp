// Sign-in operations: Authenticate, AuthenticateV2 (each chains GetUserInfo when accepted),
// AuthenticateWithCaptcha, Request2StepCaptcha and GetUserInfo.
#include <cstring>

#include "cloud/cloud_codes.h"
#include "runtime/memory.h"
#include "service/reply_budget.h"
#include "service/reply_reading.h"
#include "service/service_impl.h"

namespace {

// A refused sign-in reaches the caller as -1001; other transport codes pass unchanged.
int sign_in_code(int transport_code) {
    return transport_code == cloud_err_http_status ? cloud_err_sign_in_refused : transport_code;
}

// The user record is packed: its text fields are read and written by value, never bound by
// reference. Frees the old text and gives the new one: `field = taken_text(field, text)`.
char* taken_text(char* old, char* text) {
    mem_free(old);
    return text;
}

}  // namespace

void ServiceImpl::Authenticate(const char* name, const char* pass, callback_m* done) {
    request_builder_t request("Authenticate", MSG_TYPE_CLIENT);
    request.text("name", name).text("pass", pass);
    transport_->clear_cookies();  // a new sign-in starts a new service session
    send(request, &ServiceImpl::on_authenticate, done);
}

void ServiceImpl::AuthenticateV2(const char* name, const char* pass, callback_m* done) {
    request_builder_t request("AuthenticateV2", MSG_TYPE_CLIENT);
    request.text("name", name).text("pass", pass);
    transport_->clear_cookies();
    send(request, &ServiceImpl::on_authenticate_v2, done);
}

void ServiceImpl::AuthenticateWithCaptcha(const char* name, const char* pass, const char* captcha,
                                          callback_m* done) {
    request_builder_t request("AuthenticateWithCaptcha", MSG_TYPE_CLIENT);
    request.text("name", name).text("pass", pass).text("captcha", captcha);
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

void ServiceImpl::Request2StepCaptcha(const char* name, int32_t type, callback_m* done) {
    request_builder_t request("Request2StepCaptcha", MSG_TYPE_CLIENT);
    request.text("name", name).number("type", type);
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

void ServiceImpl::GetUserInfo(callback_m* done) {
    request_builder_t request("GetUserInfo", MSG_TYPE_CLIENT);
    send(request, &ServiceImpl::on_get_user_info, done);
}

void ServiceImpl::on_authenticate(int code, const char* text, done_t done) {
    auto result = done.result<void(int, bool)>();
    if (code != 0) {
        result(sign_in_code(code), false);
        return;
    }
    if (!open_result(text, "Authenticate")) {
        result(cloud_err_malformed, false);
        return;
    }
    // Only a number, and 0 at that, accepts: an empty result or a word is a refusal.
    int status = 0;
    if (!cloud_reply::read_number(reply_doc_, status) || status != 0) {
        signed_in_.store(false);
        result(cloud_ok, false);
        return;
    }
    signed_in_.store(true);
    GetUserInfo(done.get());  // its reply delivers the caller's one result
    done.handed_on();
}

void ServiceImpl::on_authenticate_v2(int code, const char* text, done_t done) {
    auto result = done.result<void(int, bool)>();
    if (code != 0) {
        result(sign_in_code(code), false);
        return;
    }
    if (!open_result(text, "AuthenticateV2")) {
        result(cloud_err_malformed, false);
        return;
    }
    xml_cursor at = reply_doc_;
    if (!at.first_child("Code")) {
        result(cloud_err_malformed, false);  // a status without its code is no answer
        return;
    }
    int status = at.get_int(-1);
    if (status == 1) {
        signed_in_.store(true);
        GetUserInfo(done.get());
        done.handed_on();
        return;
    }
    signed_in_.store(status == 14);
    xml_cursor description = reply_doc_;
    if (description.first_child("Description")) {
        if (char* t = description.get_string()) {
            keep_describe(t);
            mem_free(t);
        }
    }
    result(status, signed_in_.load());
}

void ServiceImpl::on_get_user_info(int code, const char* text, done_t done) {
    auto result = done.result<void(int, bool)>();
    if (code != 0) {
        result(code, false);
        return;
    }
    // A reply without its levels keeps the record as it was.
    if (!open_result(text, "GetUserInfo")) {
        result(cloud_err_malformed, false);
        return;
    }
    // The record's texts are copies of the reply's, ten at most, each in a heap block of its
    // own: no more than it and their blocks.
    using cloud_reply::kept_t;
    constexpr std::size_t k_texts = 10;
    if (!kept_.fits(kept_t::user,
                    cloud_reply::reply_length(text) + k_texts * cloud_reply::k_mapped_block_bytes,
                    "GetUserInfo")) {
        result(cloud_err_over_budget, false);
        return;
    }
    const xml_cursor& from = reply_doc_;
    auto number = [&](const char* name, int missing, int empty) {
        xml_cursor at = from;
        if (!at.first_child(name)) return missing;
        return at.get_int(empty);
    };
    auto text_of = [&](const char* name) -> char* {
        xml_cursor at = from;
        return at.first_child(name) ? at.get_string() : nullptr;
    };
    _WebUserInfo& u = user_;
    u.ID = number("ID", -1, -1);
    u.Name = taken_text(u.Name, text_of("Name"));
    u.NickName = taken_text(u.NickName, text_of("NickName"));
    u.Tel = taken_text(u.Tel, text_of("Tel"));
    u.Mobile = taken_text(u.Mobile, text_of("Mobile"));
    u.Address = taken_text(u.Address, text_of("Address"));
    u.RegDate = taken_text(u.RegDate, text_of("RegDate"));
    u.LastLoginDate = taken_text(u.LastLoginDate, text_of("LastLoginDate"));
    u.Email = taken_text(u.Email, text_of("Email"));
    u.EmailValid = number("EmailValid", 0, 0) != 0;
    u.Actor = number("Actor", -1, -1);
    u.Roles[0] = taken_text(u.Roles[0], nullptr);
    u.Roles[1] = taken_text(u.Roles[1], nullptr);
    xml_cursor roles = from;
    if (roles.first_child("Roles") && roles.first_child("string")) {
        u.Roles[0] = roles.get_string();
        if (roles.next("string")) u.Roles[1] = roles.get_string();
    }
    u.UseAlarmService = number("UseAlarmService", 0, 0) != 0;
    u.UseTransferService = number("UseTransferService", 0, 0);
    std::size_t kept = 0;
    for (const char* t : {u.Name, u.NickName, u.Tel, u.Mobile, u.Address, u.RegDate,
                          u.LastLoginDate, u.Email, u.Roles[0], u.Roles[1]})
        if (t) {
            const std::size_t length = std::strlen(t) + 1;
            kept += length + cloud_reply::block_overhead(length);
        }
    kept_.keep(kept_t::user, kept);
    result(cloud_ok, true);
}
