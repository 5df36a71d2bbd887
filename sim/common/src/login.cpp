/*
 * Builds and checks the XML login exchange: the request with its salted MD5 digest, the answers to
 * it, and the version read out of an answer. build_login_body and check_login both take the digest
 * from login_digest, so they agree when salt, time and secret match. parse_login records values
 * and element order without judging them; check_login then returns the first rule broken, or an
 * empty string when the request is good.
 */
#include "sim/login.h"

#include <openssl/evp.h>

#include <cctype>
#include <ctime>

#include "sim/xml.h"

namespace kx::sim {

std::string md5_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        // High nibble first, so byte 0x3f becomes "3f"; MD5's 16 bytes give 32 characters.
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string login_digest(std::string_view salt, std::string_view time, std::string_view secret) {
    std::string input;
    // Joined without separators, in an order both sides must share: any change here alters the
    // digest.
    input.append(salt).append(time).append(secret);
    return md5_hex(input);
}

login_request_t parse_login(std::string_view body) {
    login_request_t req;
    TiXmlDocument doc;
    parse_as_sent(doc, std::string(body));
    const TiXmlElement* root = doc.RootElement();
    if (doc.Error() || !root) return req;
    req.parsed = true;
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        std::string name = e->Value();
        // Unknown and repeated elements are noted too, so check_login can refuse extra, missing or
        // misplaced ones with a single comparison.
        req.order.push_back(name);
        std::string value = e->GetText() ? e->GetText() : "";
        if (name == "Authentication")
            req.authentication = value;
        else if (name == "Time")
            req.time = value;
        else if (name == "Type")
            req.type = value;
        else if (name == "Sn")
            req.sn = value;
        else if (name == "Ver")
            req.ver = value;
        else if (name == "UserName")
            req.user_name = value;
        else if (name == "WebUrl")
            req.web_url = value;
    }
    return req;
}

std::string check_login(const login_request_t& req, std::string_view salt,
                        std::string_view secret) {
    if (!req.parsed) return "login body is not XML";
    std::vector<std::string> expected = {"Authentication", "Time", "Type", "Sn", "Ver"};
    // The optional elements are expected only when they carried text. An empty UserName is
    // therefore refused: it stands in order but not in expected.
    if (!req.user_name.empty()) expected.push_back("UserName");
    if (!req.web_url.empty()) expected.push_back("WebUrl");
    if (req.order != expected) return "login elements out of order or unexpected";
    if (req.time.size() != 14) return "Time is not 14 digits";
    for (char c : req.time)
        if (!std::isdigit(static_cast<unsigned char>(c))) return "Time is not 14 digits";
    if (req.ver != "2.0") return "Ver is not 2.0";
    if (req.authentication != login_digest(salt, req.time, secret)) return "digest mismatch";
    return {};
}

std::string build_login_body(std::string_view salt, std::string_view time, int type,
                             std::string_view sn, std::string_view secret,
                             std::string_view user_name, std::string_view web_url) {
    xml_message_t msg;
    msg.add("Authentication", login_digest(salt, time, secret));
    msg.add("Time", time);
    msg.add("Type", type);
    msg.add("Sn", sn);
    msg.add("Ver", "2.0");
    if (!user_name.empty()) msg.add("UserName", user_name);
    if (!web_url.empty()) msg.add("WebUrl", web_url);
    return msg.str();
}

std::string login_time_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char out[40];
    // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 is written "03"; zero padding
    // yields the 14 digits check_login demands.
    std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return out;
}

std::string login_answer_body(const std::optional<std::string>& ver) {
    xml_message_t msg;
    msg.add("UserName", "guest");
    msg.add("UserType", 0);
    // Without a value the element is left out, which version_of_answer reads as version 1.
    if (ver) msg.add("Ver", *ver);
    return msg.str();
}

std::string redirect_answer_body(std::string_view addr, std::optional<unsigned> port,
                                 std::string_view addr_local, std::optional<unsigned> port_local) {
    xml_message_t msg;
    TiXmlElement* redirect = msg.add_empty("redirect");
    if (!addr.empty()) msg.add("addr", addr, redirect);
    if (port) msg.add("port", *port, redirect);
    if (!addr_local.empty()) msg.add("addr_local", addr_local, redirect);
    if (port_local) msg.add("port_local", *port_local, redirect);
    return msg.str();
}

int version_of_answer(std::string_view body) {
    TiXmlDocument doc;
    parse_as_sent(doc, std::string(body));
    auto ver = root_child_text(doc, "Ver");
    if (!ver) return 1;
    std::string v = *ver;
    // Strips one pair of quotes, so "2.0" sent with its quotes is read as 2.0; the size check
    // keeps a single quote character from counting as a pair.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // A Ver without text is taken as version 1, like a missing one.
    if (v.empty()) return 1;
    // The first character alone decides: 1.0 and 10 both give 1, while 2.0 or other text gives 2.
    return v[0] == '1' ? 1 : 2;
}

}  // namespace kx::sim
