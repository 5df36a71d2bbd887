#pragma once
// Watches one channel live for a while: counts frames and bytes, decodes the video, records
// every frame to a ".kxv" file and keeps the last picture for a snapshot.
#include <string>

#include "options.h"
#include "session.h"

namespace demo {

struct live_result_t {
    std::string recording;  // the ".kxv" file, empty when recording failed
    std::string snapshot;   // the BMP file, empty without a decoded picture
    long long frames = 0;
    long long decoded = 0;
};

// False after printing why.
bool watch_live(session_t& s, const options_t& o, live_result_t& out);

}  // namespace demo
