// Messages and the account: announcements (list and publish), system messages, device alarms,
// the profile, the password, sign-up and password reset by a mobile code, and feedback.
#include <algorithm>
#include <random>

#include "soap_operations.h"

namespace kx::sim {

namespace {

std::string code(const soap_context_t& c, const std::string& op, bool done,
                 const std::string& why = "操作失败") {
    return c.reply.status(op, done ? 1 : 0, done ? "" : why);
}

std::vector<web_message_t> newest_first(const web_model_t& model, const std::string& kind) {
    std::vector<web_message_t> list;
    for (const auto& m : model.messages)
        if (m.kind == kind) list.push_back(m);
    std::stable_sort(list.begin(), list.end(), [](const web_message_t& a, const web_message_t& b) {
        return a.time > b.time;
    });
    return list;
}

// Announcements and system messages share one item form; pictures are full addresses.
soap_answer_t message_page(soap_context_t& c, const std::string& op, const std::string& kind) {
    if (!c.caller) return not_signed_in(c);
    long long page = 0;
    if (!parse_integer(c.param("pageIndex"), page)) return bad_parameter(c, "pageIndex");
    std::string inner;
    for (const auto& m : page_of(newest_first(c.model, kind), page)) {
        std::vector<std::string> images;
        for (const auto& name : m.images) images.push_back(c.share_base + name);
        inner += element("MsgInfo", soap_reply_t::fields({{"MsgID", m.id},
                                                          {"Title", m.title},
                                                          {"MsgContent", m.content},
                                                          {"Dtime", m.time}}) +
                                        text_list("Images", images));
    }
    return ok(c.reply.result(op, inner));
}

soap_answer_t notices(soap_context_t& c) {
    return message_page(c, "GetNotices", "notice");
}

soap_answer_t system_messages(soap_context_t& c) {
    return message_page(c, "GetSystemMsg", "system");
}

soap_answer_t add_notice(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    if (c.param("title").empty() || c.param("content").empty())
        return ok(code(c, "AddNotice", false));
    web_message_t notice;
    notice.kind = "notice";
    notice.id = "n" + std::to_string(c.model.messages.size() + 1);
    notice.title = c.param("title");
    notice.content = c.param("content");
    const std::string images = c.param("images");
    for (size_t pos = 0; !images.empty() && pos <= images.size();) {
        const size_t comma = std::min(images.find(',', pos), images.size());
        if (comma > pos) notice.images.push_back(images.substr(pos, comma - pos));
        pos = comma + 1;
    }
    notice.time = server_time_now();
    c.model.messages.push_back(notice);
    return ok(code(c, "AddNotice", true));
}

// Alarms of one camera ("SN"; empty: all) in [startTime, endTime], newest first, one page.
soap_answer_t alarm_history(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    long long page = 0;
    if (!parse_integer(c.param("pageIndex"), page)) return bad_parameter(c, "pageIndex");
    const std::string sn = c.param("SN");
    const std::string start = c.param("startTime");
    const std::string end = c.param("endTime");
    std::vector<web_message_t> alarms;
    for (const auto& m : newest_first(c.model, "alarm")) {
        const std::string second = m.time.substr(0, 19);
        if (!sn.empty() && m.sn != sn) continue;
        if ((!start.empty() && second < start.substr(0, 19)) ||
            (!end.empty() && second > end.substr(0, 19)))
            continue;
        alarms.push_back(m);
    }
    std::string inner;
    for (const auto& m : page_of(alarms, page))
        inner +=
            element("AlarmInfo", soap_reply_t::fields({{"ID", m.id},
                                                       {"ImageUrl", c.share_base + m.id + ".jpg"},
                                                       {"Content", m.content},
                                                       {"SN", m.sn},
                                                       {"DeviceName", m.device_name},
                                                       {"State", std::to_string(m.state)},
                                                       {"Dtime", m.time}}));
    return ok(c.reply.result("GetAlarmHistory", inner));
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
    operations["GetNotices"] = notices;
    operations["GetSystemMsg"] = system_messages;
    operations["AddNotice"] = add_notice;
    operations["GetAlarmHistory"] = alarm_history;
    operations["UpdateProfile"] = update_profile;
    operations["ModifyPassword"] = modify_password;
    operations["RequestMobileCaptcha"] = request_captcha;
    operations["RegisterUserWithMobile"] = register_user;
    operations["ResetPasswordByMobile"] = reset_password;
    operations["UpFeedback"] = feedback;
}

}  // namespace kx::sim
