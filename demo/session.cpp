/*
 * Opens a device session, prints what the device reports about itself and ends the session. A
 * successful login leaves the handle that print_device passes on to the device call; logout,
 * called directly or by the destructor, gives it up. A null handle means there is nothing to log
 * out.
 */
#include "session.h"

#include <cstdio>
#include <vector>

#include "device_calls.h"
#include "report.h"

namespace demo {

session_t::~session_t() {
    logout();
}

int session_t::login(const options_t& o, const std::string& uri, const std::string& serial) {
    // The records take writable texts; these copies live through the call.
    std::string uri_text = uri, sn_text = serial, key_text = o.login_key, relay_text = o.relay_host;
    _DEVICE_LOGIN_INFO device{};
    device.sn = sn_text.data();
    device.uri = uri_text.data();
    // With no key given, the null pointer leaves the serial number as the login's secret.
    device.loginKey = key_text.empty() ? nullptr : key_text.data();
    _TRANSFER_SERVER_INFO servers{};
    if (!relay_text.empty()) {
        servers.relay_server_ip = relay_text.data();
        servers.relay_server_port = o.relay_port;
    }
    _LOGIN_OPTION option{0, 4, 5};
    std::printf("logging in to %s (serial %s)%s%s\n", uri.c_str(), serial.c_str(),
                relay_text.empty() ? "" : " with relay ", relay_text.c_str());
    int rc = pu_login(&device, &servers, &option, &handle_);
    if (rc != 0) {
        // Keeps the destructor from logging out a session that never came up.
        handle_ = nullptr;
        failed(rc == 2 ? "login timed out" : "login refused or unreachable", rc);
        return rc;
    }
    std::printf("logged in\n");
    return 0;
}

int session_t::logout() {
    if (!handle_) return 0;
    int rc = pu_logout(handle_);
    // Cleared even when the call failed, so the destructor does not pass the same handle again.
    handle_ = nullptr;
    return rc;
}

bool print_device(session_t& s, int channel, int& audio_type) {
    _DEVICE_INFO info{};
    int rc = pu_get_device_info(s.handle(), &info);
    if (rc != 0) return failed("device information", rc);
    std::printf("device   \"%s\"  type %s  serial %s\n", info.name, info.device_type, info.sn);
    std::printf("channels %d  alarm inputs %d  alarm outputs %d  sensors %d\n", info.channel_count,
                info.alarm_in_count, info.alarm_out_count, info.sensor_count);
    const int count = info.channel_count;  // a packed field: read it by value
    // The record holds 20 channel pointers: with 25 channels reported, only 0 to 19 are listed and
    // asking for 22 fails below.
    const int shown = count < k_device_info_max_channels ? count : k_device_info_max_channels;
    for (int i = 0; i < shown; ++i) {
        _CHANNEL_CAPACITY* c = info.channels[i];
        if (!c) continue;
        // Read before the record is freed; if this channel has no record, the caller's value
        // stays.
        if (i == channel) audio_type = c->audio_type;
        std::printf(
            "  channel %d \"%s\": video %s (%s)  listen %s  talk %s  ptz %s  "
            "audio type %d %d Hz x%d\n",
            i, c->name, c->video ? "yes" : "no", c->video_name, c->listen ? "yes" : "no",
            c->talk ? "yes" : "no", c->ptz ? "yes" : "no", c->audio_type, c->sample_rate,
            c->audio_channels);
        sdk_free(c);
    }
    return channel < shown || failed("the device has no such channel", channel);
}

}  // namespace demo
