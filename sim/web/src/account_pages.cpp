/*
 * Handles profile changes whose picture travels inside the SOAP call, and builds the HTML of six
 * pages for signed-in users. The profile operation decodes the picture, keeps its bytes in the
 * model's avatar map and writes the resulting address into the caller's own user record. The page
 * function answers only for paths in its table; its return value tells the caller whether status
 * and HTML were filled in.
 */
#include "account_pages.h"

#include <algorithm>
#include <array>

#include "page_time.h"

namespace kx::sim {

namespace {

// A JPEG is known by its first two bytes, a PNG by its first four. In the PNG literal the hex
// escape ends before "P", which is no hex digit.
bool is_picture(const std::string& bytes) {
    return (bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xD8) ||
           bytes.rfind("\x89PNG", 0) == 0;
}

soap_answer_t update_profile_inline(soap_context_t& c) {
    const std::string op = "UpdateProfile";
    if (!c.caller) return not_signed_in(c);
    web_user_t& user = *c.caller;
    const std::string image = c.param("imageFile");
    std::string avatar;
    if (!image.empty()) {
        const auto bytes = decode_base64(image);
        if (bytes && is_picture(*bytes)) {
            // The digest of the bytes is part of the name, so a changed picture gets a new address
            // while the same one sent again lands on the same entry.
            const std::string name =
                "avatar_" + user.id + "_" + md5_hex(*bytes).substr(0, 12) + ".jpg";
            c.model.avatars[name] = *bytes;
            avatar = c.upload_base + name;
        } else if (image.size() > 256 || image.find('\n') != std::string::npos) {
            // A long or broken text is a picture that did not survive, not a name.
            return ok(c.reply.result(
                op, element("Code", "0") + element("Description", "头像图片无法读取")));
        } else {
            // A short one-line text such as "face.jpg" arrives here, because the dot already stops
            // the decoding.
            avatar = c.share_base + image;
        }
    }
    // An empty or absent parameter leaves its field as it was. A refused picture has returned
    // before this point, so it changes nothing in the profile.
    if (!c.param("nickName").empty()) user.real_name = c.param("nickName");
    if (!c.param("department").empty()) user.department = c.param("department");
    if (!c.param("position").empty()) user.position = c.param("position");
    if (!avatar.empty()) user.avatar = avatar;
    return ok(c.reply.result(op, element("Code", "1")));
}

// Escapes the title but inserts the body as it stands, so callers must escape the values they put
// into it.
std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width\"><title>" +
           xml_escape(title) +
           "</title></head><body style=\"font-family:sans-serif\"><h1 id=\"title\">" +
           xml_escape(title) + "</h1>" + body + "</body></html>";
}

}  // namespace

void add_profile_operations(soap_operations_t& operations) {
    operations["UpdateProfile"] = update_profile_inline;
}

// Collects six bits per character and emits a byte whenever eight are there: "TW" gives 19 and 22,
// so 1238 in 12 bits, and 1238 >> 4 is 77, "M". Leftover bits are dropped, and an empty text gives
// an empty string, not nothing.
std::optional<std::string> decode_base64(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    size_t padding = 0;
    for (char ch : text) {
        if (ch == '\r' || ch == '\n') continue;
        if (ch == '=') {
            ++padding;
            continue;
        }
        if (padding > 0) return std::nullopt;  // data after the padding
        const size_t v = alphabet.find(ch);
        if (v == std::string::npos) return std::nullopt;
        buffer = (buffer << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((buffer >> bits) & 0xFF);
        }
    }
    if (padding > 2) return std::nullopt;
    return out;
}

bool account_page(const std::string& path, const web_user_t* user, const web_model_t& model,
                  int& status, std::string& html) {
    static const std::array<std::pair<const char*, const char*>, 6> pages = {{
        {"/app/PeopleFlow/Statistics", "客流概要"},
        {"/app/PeopleFlow/Statistics/Tops", "客流排行"},
        {"/app/PeopleFlow/Statistics/Trend", "客流趋势"},
        {"/app/PeopleFlow/PosStatistics/Add", "POS 数据"},
        {"/App/Hotspot/Statistics", "热点统计"},
        {"/App/Attendance/History/My", "我的考勤"},
    }};
    const auto it =
        std::find_if(pages.begin(), pages.end(), [&](const auto& p) { return path == p.first; });
    if (it == pages.end()) return false;
    // Checked after the path lookup, so an unknown path returns false for everyone and leaves
    // status and html untouched.
    if (!user) {
        status = 401;
        html = page("请先登录", "<p id=\"user\">未登录</p>");
        return true;
    }
    status = 200;
    std::string body = "<p id=\"user\">" + xml_escape(user->real_name) + "</p>";
    if (path == "/App/Attendance/History/My") {
        body +=
            "<table id=\"records\" border=\"1\" cellpadding=\"4\"><tr><th>时间</th><th "
            "style=\"white-space:nowrap\">类型</th><th>地点</th></tr>";
        size_t count = 0;
        for (const auto& a : model.attendance) {
            if (a.user_id != user->id) continue;
            ++count;
            body += "<tr><td style=\"white-space:nowrap\">" + xml_escape(page_time(a.time)) +
                    "</td><td style=\"white-space:nowrap\">" + (a.type == 1 ? "签到" : "签退") +
                    "</td><td>" + xml_escape(a.addr) + "</td></tr>";
        }
        body += "</table><p id=\"count\">" + std::to_string(count) + " 条记录</p>";
    } else {
        // A statistics page: a figure per store, the same on every load.
        body += "<table id=\"stores\" border=\"1\" cellpadding=\"4\"><tr><th>门店</th><th>" +
                std::string(it->second) + "</th></tr>";
        for (const auto& store : model.stores) {
            unsigned figure = 0;
            // Hashes store id and path together, so the figure depends on both; unsigned
            // wrap-around is harmless. The result is kept within 100 to 999: a hash of 1234 shows
            // as 100 + 334 = 434.
            for (const char c : store.id + path)
                figure = figure * 31 + static_cast<unsigned char>(c);
            body += "<tr><td>" + xml_escape(store.name) + "</td><td>" +
                    std::to_string(100 + figure % 900) + "</td></tr>";
        }
        body += "</table>";
    }
    html = page(it->second, body);
    return true;
}

}  // namespace kx::sim
