// The account: the profile, the password, sign-up and password reset by a mobile code, and
// feedback.
#include <algorithm>
#include <random>

#include "soap_operations.h"

namespace kx::sim {

namespace {

std::string code(const soap_context_t& c, const std::string& op, bool done,
                 const std::string& why = "操作失败") {
    return c.reply.status(op, done ? 1 : 0, done ? "" : why);
}

// Changes the fields it is given (an empty one stays); "imageFile" is an uploaded picture name.
soap_answer_t update_profile(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    web_user_t& user = *c.caller;
    if (!c.param("nickName").empty()) user.real_name = c.param("nickName");
    if (!c.param("department").empty()) user.department = c.param("department");
    if (!c.param("position").empty()) user.position = c.param("position");
    if (!c.param("imageFile").empty()) user.avatar = c.share_base + c.param("imageFile");
    return ok(code(c, "UpdateProfile", true));
}

bool password_acceptable(const std::string& password) {
    // 6 to 24 characters (UTF-8 lead bytes counted).
    size_t characters = 0;
    for (unsigned char ch : password) characters += (ch & 0xc0) != 0x80;
    return characters >= 6 && characters <= 24;
}

// "true" when the old password is the caller's and the new one is acceptable.
soap_answer_t modify_password(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    const bool done =
        c.param("oldPass") == c.caller->password && password_acceptable(c.param("newPass"));
    if (done) c.caller->password = c.param("newPass");
    return ok(c.reply.result("ModifyPassword", done ? "true" : "false"));
}

bool mobile_valid(const std::string& mobile) {
    return mobile.size() == 11 && mobile[0] == '1' &&
           std::all_of(mobile.begin(), mobile.end(),
                       [](char ch) { return ch >= '0' && ch <= '9'; });
}

// A six-digit code for the number (the tests read it from the model, as the phone reads its
// text messages).
soap_answer_t request_captcha(soap_context_t& c) {
    const std::string mobile = c.param("mobile");
    if (!mobile_valid(mobile)) return ok(code(c, "RequestMobileCaptcha", false, "手机号不合法"));
    std::random_device device;
    const std::string text = std::to_string(100000 + device() % 900000);
    c.model.captchas.emplace_back(mobile, text);
    return ok(code(c, "RequestMobileCaptcha", true));
}

// The last code asked for the number, used up once it matched.
bool take_captcha(web_model_t& model, const std::string& mobile, const std::string& captcha) {
    for (auto it = model.captchas.rbegin(); it != model.captchas.rend(); ++it) {
        if (it->first != mobile) continue;
        if (it->second != captcha) return false;
        model.captchas.erase(std::next(it).base());
        return true;
    }
    return false;
}

// "name" is "<user>@<company>"; the user name is new, the number valid, the code the last sent.
soap_answer_t register_user(soap_context_t& c) {
    const std::string op = "RegisterUserWithMobile";
    const std::string name = c.param("name");
    const auto at = name.rfind('@');
    if (at == std::string::npos || at == 0 || name.substr(at + 1) != c.model.company)
        return ok(code(c, op, false, "企业账号不存在"));
    if (c.model.find_user(name)) return ok(code(c, op, false, "用户名已存在"));
    if (!password_acceptable(c.param("pass"))) return ok(code(c, op, false, "密码不合法"));
    if (!mobile_valid(c.param("mobile")) ||
        !take_captcha(c.model, c.param("mobile"), c.param("captcha")))
        return ok(code(c, op, false, "验证码错误"));
    web_user_t user;
    user.id = std::to_string(1000 + c.model.users.size());
    user.name = name.substr(0, at);
    user.password = c.param("pass");
    user.mobile = c.param("mobile");
    c.model.users.push_back(user);
    return ok(code(c, op, true));
}

soap_answer_t reset_password(soap_context_t& c) {
    const std::string op = "ResetPasswordByMobile";
    const std::string mobile = c.param("mobile");
    auto user = std::find_if(c.model.users.begin(), c.model.users.end(),
                             [&](const web_user_t& u) { return u.mobile == mobile; });
    if (user == c.model.users.end()) return ok(code(c, op, false, "手机号未注册"));
    if (!password_acceptable(c.param("newpass"))) return ok(code(c, op, false, "密码不合法"));
    if (!take_captcha(c.model, mobile, c.param("captcha")))
        return ok(code(c, op, false, "验证码错误"));
    user->password = c.param("newpass");
    return ok(code(c, op, true));
}

soap_answer_t feedback(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    if (c.param("comment").empty()) return ok(code(c, "UpFeedback", false));
    c.model.feedback.push_back(c.param("comment"));
    return ok(code(c, "UpFeedback", true));
}

}  // namespace

void add_account_operations(soap_operations_t& operations) {
    operations["UpdateProfile"] = update_profile;
    operations["ModifyPassword"] = modify_password;
    operations["RequestMobileCaptcha"] = request_captcha;
    operations["RegisterUserWithMobile"] = register_user;
    operations["ResetPasswordByMobile"] = reset_password;
    operations["UpFeedback"] = feedback;
}

}  // namespace kx::sim
