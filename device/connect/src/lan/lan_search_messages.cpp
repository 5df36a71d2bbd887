// Building the LAN search requests and reading the answers.
#include "connect/lan_search_messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "digest/md5.h"
#include "protocol/xml_cursor.h"
#include "runtime/memory.h"

namespace {

// Builds the XML request documents the search endpoints send and turns the XML answers into
// fixed-size records. build_lan_request composes one document for a request kind and an endpoint
// type; for a configuration, its caller supplies the time text, which goes both into the document
// and, through make_search_key, into its key. In the other direction lan_answer_text cuts a string
// out of the raw datagram, and parse_search_answer then looks up the elements by name and copies
// them into the record. No state is kept between calls. Texts handed out by the XML cursor are
// held in mem_text, which returns them with mem_free.
struct mem_text_free {
    void operator()(char* p) const { mem_free(p); }
};
using mem_text = std::unique_ptr<char, mem_text_free>;

// The step back to the parent makes consecutive calls add siblings under the root instead of
// nesting each element in the one before.
void child(xml_cursor& doc, const char* name, const char* text) {
    doc.new_child(name, text);
    doc.parent();
}

void network_children(xml_cursor& doc, const _LOCAL_NET_INFO& net) {
    child(doc, "IP", net.ip);
    child(doc, "MASK", net.mask);
    child(doc, "GATEWAY", net.gateway);
}

// The leading decimal number of text; `def` when it does not start with one.
long leading_number(const char* text, long def) {
    if (!text) return def;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // strtol leaves end at the start when it found no digits, which tells "no number" from a real
    // 0: "8 ch" gives 8, "n/a" and "" give def.
    return end == text ? def : v;
}

// Clearing the whole field first and copying at most N - 1 characters keeps it terminated and free
// of remains of an older value; longer text is cut without notice. The text must not be null.
template <size_t N>
void put_text(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

// The element of the root named `name` (the cursor moves there); false when there is none.
bool find_element(xml_cursor& doc, const char* name) {
    // Starting from the root again makes a lookup independent of the one before, so the answer's
    // elements may come in any order. The node() test covers a text that gave no root.
    doc.root();
    return doc.node() && doc.first_child(name);
}

template <size_t N>
void read_text(xml_cursor& doc, const char* name, char (&field)[N]) {
    // A missing element leaves the field as it was, which is empty after parse_search_answer's
    // reset; an element that is present but yields no string becomes "0".
    if (!find_element(doc, name)) return;
    mem_text text(doc.get_string());
    put_text(field, text ? text.get() : "0");
}

// The element's number, none when the element is missing (the record is packed: the caller
// assigns the field, never binds a reference to it).
std::optional<long> read_number(xml_cursor& doc, const char* name, long def) {
    if (!find_element(doc, name)) return std::nullopt;
    mem_text text(doc.get_string());
    return leading_number(text.get(), def);
}

// "Url": the port between its last ':' and its last '/', the host from two characters after its
// first '/' up to its last ':'.
void read_url(xml_cursor& doc, _DEVICE_SEARCH_RES_INL& rec) {
    if (!find_element(doc, "Url")) return;
    mem_text text(doc.get_string());
    if (!text) return;
    const std::string url(text.get());
    const size_t colon = url.rfind(':');
    const size_t last_slash = url.rfind('/');
    if (colon != std::string::npos && last_slash != std::string::npos) {
        // Without a path the last '/' belongs to "//" and lies before the ':', so the digits run
        // to the end of the text.
        const size_t end = last_slash > colon ? last_slash : url.size();
        const std::string digits = url.substr(colon + 1, end - colon - 1);
        rec.port = static_cast<uint16_t>(leading_number(digits.c_str(), 0));
    }
    const size_t first_slash = url.find('/');
    if (first_slash == std::string::npos) return;
    const size_t start = first_slash + 2;
    if (start >= url.size()) return;  // the host would start past the end: none
    const size_t end = (colon != std::string::npos && colon >= start) ? colon : url.size();
    put_text(rec.host, url.substr(start, end - start).c_str());
}

}  // namespace

// Returns an empty string when the root cannot be made, the kind is unknown or the encoding yields
// nothing. exec_all calls it once per endpoint because a search document depends on the endpoint's
// type.
std::string build_lan_request(unsigned kind, int server_type, const _LOCAL_NET_INFO& net,
                              const _RESET_IP_INL* reset, const _CONFIG_SN_LOT_UPDATE_INFO* config,
                              const std::string& time_text) {
    xml_cursor doc;
    if (!doc.new_root("Message", "1.0", "utf-8", "")) return {};
    if (kind == lan_request_search) {
        child(doc, "Order", "DevConfig");
        if (server_type == lan_server_multicast) network_children(doc, net);
    } else if (kind == lan_request_reset_ip) {
        const _RESET_IP_INL none{};
        const _RESET_IP_INL& r = reset ? *reset : none;
        child(doc, "Order", "DevConfig");
        network_children(doc, net);
        child(doc, "SN", r.sn);
        child(doc, "CONFLICTIP", r.conflict_ip);
        child(doc, "SETIP", r.set_ip);
        child(doc, "SETMASK", r.set_mask);
        child(doc, "SETGATEWAY", r.set_gateway);
    } else if (kind == lan_request_config) {
        _CONFIG_SN_LOT_UPDATE_INFO none{};
        // The value -1 matches no branch below, so a missing config adds just the common elements;
        // a zeroed record would be taken for kind 0 and add SN and DevKey.
        none.kind = -1;
        const _CONFIG_SN_LOT_UPDATE_INFO& c = config ? *config : none;
        child(doc, "Order", "SetConfig");
        child(doc, "IP", c.ip);
        child(doc, "Mac", c.mac);
        child(doc, "WifiMac", c.wifi_mac);
        if (c.kind == 0) {
            child(doc, "SN", c.sn);
            child(doc, "DevKey", c.dev_key);
        } else if (c.kind == 1) {
            child(doc, "Lot", c.lot);
        } else if (c.kind == 2) {
            child(doc, "UpdateType", std::to_string(c.update_type).c_str());
            child(doc, "UpdateFile", c.update_file);
            child(doc, "Md5", c.md5);
        }
        // Time must be the very text hashed into Key. Reading the clock again here could fall into
        // the next second and make the two disagree.
        child(doc, "Time", time_text.c_str());
        const std::string key =
            make_search_key(c.ip, kx::lan_search_settings().config_salt, time_text);
        child(doc, "Key", key.c_str());
    } else {
        return {};
    }
    mem_text text(doc.encode());
    return text ? std::string(text.get()) : std::string();
}

// Gives 14 digits of local time: 5 March 2024, 14:07:09 becomes "20240305140709". tm_year counts
// from 1900 and tm_mon from 0, hence the corrections.
std::string make_time_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// Hashes address, salt and time joined without separators, in that order, and writes the MD5 as 32
// uppercase hex digits, high half first (0x3F gives "3F"). A null address counts as empty.
std::string make_search_key(const char* ip, const std::string& salt, const std::string& time_text) {
    std::string joined = ip ? ip : "";
    joined += salt;
    joined += time_text;
    unsigned char digest[16] = {};
    CMD5Crypt md5;
    md5.digest(digest, reinterpret_cast<const unsigned char*>(joined.data()),
               static_cast<unsigned int>(joined.size()));
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string key;
    for (unsigned char b : digest) {
        key += hex[b >> 4];
        key += hex[b & 0xF];
    }
    return key;
}

// The text ends at the first zero byte, at length or at lan_answer_text_max, whichever comes
// first, so data needs no terminator. One space, the last, is then taken out wherever it stands:
// "A B C" becomes "A BC".
std::string lan_answer_text(const char* data, size_t length) {
    if (!data) return {};
    size_t n = length < lan_answer_text_max ? length : lan_answer_text_max;
    std::string text(data, strnlen(data, n));
    const size_t last_space = text.rfind(' ');
    if (last_space != std::string::npos) text.erase(last_space, 1);
    return text;
}

// The reset clears the record's ip too, so report_answer has to fill in the sender after this
// call.
void parse_search_answer(const char* text, _DEVICE_SEARCH_RES_INL& rec) {
    rec = _DEVICE_SEARCH_RES_INL{};
    xml_cursor doc;
    doc.decode(text);
    read_text(doc, "DevName", rec.dev_name);
    read_text(doc, "DevType", rec.dev_type);
    read_text(doc, "SN", rec.sn);
    read_text(doc, "KEY", rec.key);
    if (auto v = read_number(doc, "IPStatus", 0)) rec.ip_status = static_cast<int32_t>(*v);
    read_url(doc, rec);
    read_text(doc, "MUrl", rec.m_url);
    if (auto v = read_number(doc, "VideoChannel", 0))
        rec.video_channels = static_cast<uint32_t>(*v);
    read_text(doc, "Upnp", rec.upnp);
    read_text(doc, "Mac", rec.mac);
    read_text(doc, "WifiMac", rec.wifi_mac);
    read_text(doc, "Ver", rec.ver);
    // An Update that is present but not a number counts as 10, whereas a missing one stays 0 from
    // the reset.
    if (auto v = read_number(doc, "Update", 10)) rec.update = static_cast<uint32_t>(*v);
    read_text(doc, "Lot", rec.lot);
    read_text(doc, "ChannelName", rec.channel_name);
}
