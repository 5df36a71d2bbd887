#pragma once
// Listens to one channel for a second: opens its audio, decodes every frame with the channel's
// audio codec (its capability's `audio_type`, as the app does) and reports what came.
#include "options.h"
#include "session.h"

namespace demo {

// False after printing why.
bool listen_briefly(session_t& s, const options_t& o, int audio_type);

}  // namespace demo
