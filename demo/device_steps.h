#pragma once
// The main job's steps on a logged-in session besides live video.
#include "options.h"
#include "session.h"

namespace demo {

// Moves the camera one step each way and back; reads, arms and disarms the alarm areas.
bool move_and_arm(session_t& s, const options_t& o);

// Lists today's recordings of the channel and plays the first one back for about a second.
bool list_and_play(session_t& s, const options_t& o);

}  // namespace demo
