#pragma once
// One logged-in device session of the main job, logged out when it goes.
#include <string>

#include "options.h"

namespace demo {

class session_t {
public:
    session_t() = default;
    ~session_t();
    session_t(const session_t&) = delete;
    session_t& operator=(const session_t&) = delete;

    // Logs in with the app's options {0, 4, 5}: direct TCP and the relay server, default policy.
    // 0, or the call's code after printing why.
    int login(const options_t& o, const std::string& uri, const std::string& serial);
    void* handle() const { return handle_; }
    // Logs out now (the destructor does so otherwise). The call's code.
    int logout();

private:
    void* handle_ = nullptr;
};

// Prints the device's description and every channel's capabilities; the channel records are
// given back with sdk_free. `audio_type` receives the audio codec type of `channel`. False after
// printing why (also when the device has no such channel).
bool print_device(session_t& s, int channel, int& audio_type);

}  // namespace demo
