// Account registration and recovery, and the service information operations: flat requests read
// by the shared status and boolean readers or by a code or number of their own.
#include <cstring>

#include "cloud/cloud_codes.h"
#include "runtime/memory.h"
#include "service/reply_budget.h"
#include "service/reply_reading.h"
#include "service/service_impl.h"

// ---- Account registration and recovery ----

void ServiceImpl::RegisterUser(const char* name, const char* pass, callback_m* done) {
    // The name given here comes back as request.op() and travels with the call, so the reader gets
    // the name the request was built with and no second literal has to be kept in step.
    request_builder_t request("RegisterUser", MSG_TYPE_CLIENT);
    request.text("name", name).text("pass", pass);
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

// Registration and device binding go out as one request, so the callback gets one answer for both
// and can't tell from the bool which half was refused.
void ServiceImpl::RegisterAndBindUser(const char* name, const char* pass, const char* sn,
                                      const char* bindpass, callback_m* done) {
    request_builder_t request("RegisterAndBindUser", MSG_TYPE_CLIENT);
    request.text("name", name).text("pass", pass).text("sn", sn).text("bindpass", bindpass);
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

void ServiceImpl::ModifyPassword(const char* old_pass, const char* new_pass, callback_m* done) {
    request_builder_t request("ModifyPassword", MSG_TYPE_CLIENT);
    request.text("oldPass", old_pass).text("newPass", new_pass);
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

// status is sent as given; no range is checked here.
void ServiceImpl::SetPrivacy(const char* sns, int32_t status, callback_m* done) {
    request_builder_t request("SetPrivacy", MSG_TYPE_CLIENT);
    request.text("sns", sns).number("privacyStatus", status);
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

// The reader fixes the callback's signature: on_status_reply answers with a single int,
// on_bool_reply with (int, bool). Changing the reader here changes what callers must pass as done.
void ServiceImpl::UserExists(const char* user_name, callback_m* done) {
    request_builder_t request("UserExists", MSG_TYPE_CLIENT);
    request.text("userName", user_name);
    send(request, &ServiceImpl::on_status_reply, done, request.op());
}

// Answers with a single int, unlike RegisterUserByMobile, which goes through on_code_reply and
// delivers (int, int); the two callbacks are not interchangeable.
void ServiceImpl::RegisterUserWithMobile(const char* name, const char* pass, const char* mobile,
                                         const char* captcha, callback_m* done) {
    request_builder_t request("RegisterUserWithMobile", MSG_TYPE_CLIENT);
    request.text("name", name).text("pass", pass).text("mobile", mobile).text("captcha", captcha);
    send(request, &ServiceImpl::on_status_reply, done, request.op());
}

void ServiceImpl::RegisterUserWithEmail(const char* name, const char* pass, const char* email,
                                        callback_m* done) {
    request_builder_t request("RegisterUserWithEmail", MSG_TYPE_CLIENT);
    request.text("name", name).text("pass", pass).text("email", email);
    send(request, &ServiceImpl::on_status_reply, done, request.op());
}

void ServiceImpl::RequestMobileCaptcha(const char* name, const char* mobile, callback_m* done) {
    request_builder_t request("RequestMobileCaptcha", MSG_TYPE_CLIENT);
    request.text("name", name).text("mobile", mobile);
    send(request, &ServiceImpl::on_status_reply, done, request.op());
}

// Sends the same fields as RequestMobileCaptcha; only the operation name tells the two apart.
void ServiceImpl::RequestMobileAuthCode(const char* name, const char* mobile, callback_m* done) {
    request_builder_t request("RequestMobileAuthCode", MSG_TYPE_CLIENT);
    request.text("name", name).text("mobile", mobile);
    send(request, &ServiceImpl::on_status_reply, done, request.op());
}

// No new password is sent here, unlike ResetPasswordByMobile, which carries one together with the
// captcha.
void ServiceImpl::ResetPasswordByEMail(const char* name, const char* email, callback_m* done) {
    request_builder_t request("ResetPasswordByEMail", MSG_TYPE_CLIENT);
    request.text("name", name).text("email", email);
    send(request, &ServiceImpl::on_status_reply, done, request.op());
}

void ServiceImpl::ResetPasswordByMobile(const char* name, const char* newpass, const char* mobile,
                                        const char* captcha, callback_m* done) {
    request_builder_t request("ResetPasswordByMobile", MSG_TYPE_CLIENT);
    request.text("name", name)
        .text("newpass", newpass)
        .text("mobile", mobile)
        .text("captcha", captcha);
    send(request, &ServiceImpl::on_status_reply, done, request.op());
}

// Asks about one sn; the setting arrives as the callback's second argument, read as a plain
// number.
void ServiceImpl::GetPrivacy(const char* sn, callback_m* done) {
    request_builder_t request("GetPrivacy", MSG_TYPE_CLIENT);
    request.text("sn", sn);
    send(request, &ServiceImpl::on_number_reply, done, request.op());
}

void ServiceImpl::UpdateUserName(const char* user_name, const char* captcha, callback_m* done) {
    request_builder_t request("UpdateUserName", MSG_TYPE_CLIENT);
    // The element is spelled captCha in this request and captcha in the others; the names are part
    // of the message, so don't unify them for style.
    request.text("userName", user_name).text("captCha", captcha);
    send(request, &ServiceImpl::on_code_reply, done, request.op());
}

void ServiceImpl::RegisterUserByMobile(const char* mobile, const char* nickname, const char* pass,
                                       const char* captcha, callback_m* done) {
    request_builder_t request("RegisterUserByMobile", MSG_TYPE_CLIENT);
    request.text("mobile", mobile)
        .text("nickname", nickname)
        .text("pass", pass)
        .text("captcha", captcha);
    send(request, &ServiceImpl::on_code_reply, done, request.op());
}

void ServiceImpl::NickNameExists(const char* nick_name, callback_m* done) {
    request_builder_t request("NickNameExists", MSG_TYPE_CLIENT);
    request.text("nickName", nick_name);
    // No op is passed: this reader serves one operation and names it itself when it opens the
    // result.
    send(request, &ServiceImpl::on_nick_name_exists, done);
}

// ---- Service information and feedback ----

void ServiceImpl::GetTime(callback_m* done) {
    request_builder_t request("GetTime", MSG_TYPE_CLIENT);
    // The member's address does two jobs in on_kept_text: it is where the text is stored, and it
    // selects the budget entry the text is charged to.
    send(request, &ServiceImpl::on_kept_text, done, request.op(), &server_time_);
}

void ServiceImpl::GetMyIP(callback_m* done) {
    request_builder_t request("GetMyIP", MSG_TYPE_CLIENT);
    send(request, &ServiceImpl::on_bool_reply, done, request.op());
}

void ServiceImpl::GetSessionLeftTime(callback_m* done) {
    request_builder_t request("GetSessionLeftTime", MSG_TYPE_CLIENT);
    send(request, &ServiceImpl::on_number_reply, done, request.op());
}

void ServiceImpl::Version(callback_m* done) {
    request_builder_t request("Version", MSG_TYPE_CLIENT);
    send(request, &ServiceImpl::on_kept_text, done, request.op(), &server_version_);
}

void ServiceImpl::Feedback(const char* content, const char* phone, const char* qq,
                           callback_m* done) {
    request_builder_t request("Feedback", MSG_TYPE_CLIENT);
    request.text("content", content).text("phone", phone).text("qq", qq);
    send(request, &ServiceImpl::on_status_reply, done, request.op());
}

// ---- Readers ----

void ServiceImpl::on_number_reply(int code, const char* text, const char* op, done_t done) {
    auto result = done.result<void(int, int)>();
    // A nonzero code is passed on without looking at text. The 0 beside it is only a filler, so
    // callers must test the code before using the number.
    if (code != 0) {
        result(code, 0);
        return;
    }
    int value = 0;
    // The order matters: reply_doc_ may be read only after open_result has succeeded. A result of
    // 3600 is delivered as (cloud_ok, 3600).
    if (!open_result(text, op) || !cloud_reply::read_number(reply_doc_, value)) {
        result(cloud_err_malformed, 0);
        return;
    }
    result(cloud_ok, value);
}

// The service's "Code" of a result, with its "Description" kept when the code is not 0.
bool ServiceImpl::read_code(const char* text, const char* op, int& status) {
    if (!open_result(text, op)) return false;
    // Searching with a copy leaves reply_doc_ at the result, so the Description search below
    // starts from the same place and doesn't depend on where Code stands.
    xml_cursor at = reply_doc_;
    if (!at.first_child("Code") || !cloud_reply::read_number(at, status)) return false;
    xml_cursor description = reply_doc_;
    // Description is optional: if it is missing, the code still counts as read.
    if (status != 0 && description.first_child("Description")) {
        if (char* t = description.get_string()) {
            // The text is freed right after this call, so keep_describe must take what it needs
            // before returning.
            keep_describe(t);
            mem_free(t);
        }
    }
    // True means that a Code was read, not that it was 0; callers must still look at status.
    return true;
}

// Delivers two separate outcomes: first whether a readable reply came, then the service's own
// code. A reply with Code 5 gives (cloud_ok, 5), so cloud_ok alone doesn't mean the service
// agreed. -99 fills the second place when no service code could be read.
void ServiceImpl::on_code_reply(int code, const char* text, const char* op, done_t done) {
    auto result = done.result<void(int, int)>();
    if (code != 0) {
        result(code, -99);
        return;
    }
    int status = 0;
    if (!read_code(text, op, status)) {
        result(cloud_err_malformed, -99);
        return;
    }
    result(cloud_ok, status);
}

void ServiceImpl::on_nick_name_exists(int code, const char* text, done_t done) {
    auto result = done.result<void(int, bool)>();
    if (code != 0) {
        result(code, false);
        return;
    }
    int status = 0;
    if (!read_code(text, "NickNameExists", status)) {
        result(cloud_err_malformed, false);
        return;
    }
    // Here a nonzero Code is an answer, not a failure: Code 1 gives (cloud_ok, true), Code 0 gives
    // (cloud_ok, false). Errors also deliver false, so only the first argument separates a free
    // name from a failed call.
    result(cloud_ok, status != 0);
}

// Replaces one text held by the client and reports only success; the text itself is read from the
// member. kept must point to server_time_ or server_version_.
void ServiceImpl::on_kept_text(int code, const char* text, const char* op, char** kept,
                               done_t done) {
    auto result = done.result<void(int, bool)>();
    if (code != 0) {
        result(code, false);
        return;
    }
    if (!open_result(text, op)) {
        result(cloud_err_malformed, false);
        return;
    }
    // The block belongs to this function until it is stored in *kept. It may be null, which counts
    // as 0 bytes and, if accepted, clears the kept text while still answering true.
    char* value = reply_doc_.get_string();
    using cloud_reply::kept_t;
    // Any pointer other than &server_time_ is charged as server_version, so a third kept text
    // needs its own case here.
    const kept_t item = kept == &server_time_ ? kept_t::server_time : kept_t::server_version;
    // The text in a heap block of its own.
    const std::size_t length = value ? std::strlen(value) + 1 : 0;
    // For "1.2.3" length is 6 with the terminator, and bytes is 6 plus block_overhead(6).
    const std::size_t bytes = value ? length + cloud_reply::block_overhead(length) : 0;
    // Checked before the old text is touched: on refusal only the new block is freed, and the
    // previous text stays with its budget entry.
    if (!kept_.fits(item, bytes, op)) {
        mem_free(value);
        result(cloud_err_over_budget, false);
        return;
    }
    // Pointers to the previous text are invalid from here on.
    mem_free(*kept);
    *kept = value;
    // Booked before the callback runs, so the callback already finds the new text and a matching
    // budget.
    kept_.keep(item, bytes);
    result(cloud_ok, true);
}
