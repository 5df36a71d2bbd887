#include "api/session_calls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device_request.h"
#include "protocol/auth_info.h"
#include "protocol/commands/device_info_command.h"
#include "proxy_obj.h"
#include "runtime/memory.h"

namespace {

// Host and port of "scheme://host:port": the host runs from three characters after the first
// ':' to the last ':', the port is the leading digits after the last ':'. False when there is
// no such host (no ':', a single ':', nothing between) or it does not fit its field.
bool split_address(const char* uri, connect_address_t& out) {
    const char* first = std::strchr(uri, ':');
    const char* last = std::strrchr(uri, ':');
    if (!first || first == last) return false;
    const char* host = first + 3;
    if (host >= last) return false;
    const size_t len = static_cast<size_t>(last - host);
    if (len >= sizeof(out.addr)) return false;
    std::memcpy(out.addr, host, len);
    out.addr[len] = '\0';
    out.port = static_cast<uint16_t>(std::atoi(last + 1));
    return true;
}

// An optional text: absent (null) or fitting a field of `size` bytes.
bool fits(const char* text, size_t size) {
    return !text || std::strlen(text) < size;
}

bool set_server(const char* host, int32_t port, connect_address_t& out) {
    if (!fits(host, sizeof(out.addr))) return false;
    if (host) std::strcpy(out.addr, host);
    out.port = static_cast<uint16_t>(port);
    return true;
}

// The connection settings from the caller's records; false for anything malformed or too long.
bool connection_settings(const _DEVICE_LOGIN_INFO& d, const _TRANSFER_SERVER_INFO& s, int policy,
                         int way_mask, connect_info_t& ci) {
    if (!d.uri || !split_address(d.uri, ci.internet)) return false;
    if (d.ethernetUri && d.ethernetUri[0] && !split_address(d.ethernetUri, ci.lan)) return false;
    if (!set_server(s.nat_server_ip1, s.nat_server_port1, ci.nat_server1) ||
        !set_server(s.nat_server_ip2, s.nat_server_port2, ci.nat_server2) ||
        !set_server(s.relay_server_ip, s.relay_server_port, ci.relay_server))
        return false;
    if (!fits(d.sn, sizeof(ci.sn))) return false;
    if (d.sn) std::strcpy(ci.sn, d.sn);
    ci.policy = policy;
    ci.connect_mode = 1;
    if (way_mask != 0) ci.way_mask = way_mask;
    return true;
}

bool has_text(const char* s) {
    return s && s[0];
}

// The login's own bound: the session's login limit always reports first; this only guards
// against a session that never does.
int login_wait_ms() {
    return static_cast<int>(kx::timing().session_login_timeout_ms +
                            kx::timing().device_request_wait_ms);
}

void fill_channel(_CHANNEL_CAPACITY& out, const PROTO_DEV_CHANNEL_INFO_* ch) {
    if (!ch) return;
    out.video = ch->video_support != 0;
    out.listen = ch->audio_support != 0;
    out.talk = ch->talk_support != 0;
    out.ptz = ch->ptz_support != 0;
    out.audio_type = ch->audio_type;
    out.sample_rate = ch->sample_rate;
    out.audio_channels = ch->audio_channels;
    std::memcpy(out.video_name, ch->video_name, sizeof(out.video_name));
    std::memcpy(out.name, ch->channel_name, sizeof(out.name));
    out.video_name[sizeof(out.video_name) - 1] = '\0';
    out.name[sizeof(out.name) - 1] = '\0';
}

}  // namespace

extern "C" int pu_login(const _DEVICE_LOGIN_INFO* device, const _TRANSFER_SERVER_INFO* servers,
                        const _LOGIN_OPTION* option, void** out_session) {
    if (!option) return api_err_invalid_argument;
    return pu_login_ex(device, servers, out_session, option->auth_type, option->policy,
                       option->way_mask);
}

extern "C" int pu_login_ex(const _DEVICE_LOGIN_INFO* device, const _TRANSFER_SERVER_INFO* servers,
                           void** out_session, int auth_type, int policy, int way_mask) {
    if (!device || !servers || !out_session) return api_err_invalid_argument;
    *out_session = nullptr;
    connect_info_t ci;
    if (!connection_settings(*device, *servers, policy, way_mask, ci))
        return api_err_invalid_argument;
    // Texts the session's settings could not hold are refused now rather than left to time out.
    const bool keyed = has_text(device->loginKey);
    if (keyed && !fits(device->loginKey, sizeof(auth_info_t::login_key)))
        return api_err_invalid_argument;
    if (!fits(device->sn, sizeof(auth_info_t::sn))) return api_err_invalid_argument;
    if (device_callback_scope_t::active()) return api_err_not_created;

    auto* session = bio_new_object<pu_proxy_t>();
    if (!session) return api_err_not_created;
    void* box = proxy_obj_t::create(session, proxy_object_table<pu_proxy_t>());
    if (!box) {
        session->release();
        return api_err_not_created;
    }
    session->get_strand();  // the settings below run on it, before the login starts
    const std::string sn = device->sn ? device->sn : "";
    const auto type = static_cast<AUTH_TYPE_>(auth_type);
    if (keyed) {
        const std::string key = device->loginKey;
        bas::post(session->strand(),
                  [session, key, sn, type] { session->i_set_auth_info(key, sn, type); });
    } else {
        // The device's default account: "guest", no password, the serial number as key.
        bas::post(session->strand(), [session, sn, type] {
            session->i_set_auth_info(std::string("guest"), std::string(), sn, type);
        });
    }
    bas::post(session->strand(), [session, ci] { session->i_set_connect_info(ci); });

    bas::TAsynWaiter<void(int)> waiter;
    session->begin_login(waiter.completion());
    int32_t status = waiter.wait(login_wait_ms()) == 0 ? waiter.code() : api_err_login_timeout;
    if (status != 0) {
        // Nobody can reach a failed session: close it so that it tries nothing more.
        session->close();
        proxy_obj_t::destroy(box);
        return api_result(status);
    }
    *out_session = box;
    return api_ok;
}

extern "C" int pu_logout(void* session) {
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::take(session, ref)) return rc;
    // Every request still waiting on the session ends with the close.
    ref.as<pu_proxy_t>()->close();
    return api_ok;
}

extern "C" int pu_get_device_info(void* session, _DEVICE_INFO* out) {
    if (!session || !out) return api_err_invalid_argument;
    PROTO_DEV_INFO_RESP_ info;
    if (int32_t rc = ask_session(session, &get_device_info_command_t::create, info)) return rc;

    // The answer's count is already cut to the 20 entries the record holds.
    const uint32_t stated = info.channel_count;  // packed field: read by value
    const uint32_t count = std::min(stated, static_cast<uint32_t>(k_device_info_max_channels));
    _CHANNEL_CAPACITY* channels[k_device_info_max_channels] = {};
    for (uint32_t i = 0; i < count; ++i) {
        channels[i] = static_cast<_CHANNEL_CAPACITY*>(mem_alloc_zero(sizeof(_CHANNEL_CAPACITY)));
        if (!channels[i]) {
            for (uint32_t j = 0; j < i; ++j) mem_free(channels[j]);
            return api_err_not_created;
        }
        fill_channel(*channels[i], info.channel(i));
    }
    out->channel_count = static_cast<int32_t>(count);
    out->alarm_in_count = info.alarm_in_count;
    out->alarm_out_count = info.alarm_out_count;
    out->sensor_count = info.sensor_count;
    if (info.dev_name[0]) {
        std::memcpy(out->name, info.dev_name, sizeof(out->name));
        out->name[sizeof(out->name) - 1] = '\0';
    }
    std::memcpy(out->device_type, info.dev_type, sizeof(out->device_type));
    std::memcpy(out->sn, info.sn, sizeof(out->sn));
    for (uint32_t i = 0; i < count; ++i) out->channels[i] = channels[i];
    return api_ok;
}
