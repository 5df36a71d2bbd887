#pragma once
// Plays a ".kxv" recording back in recorded time and reports what it holds.
#include <string>

namespace demo {

// False after printing why.
bool replay_recording(const std::string& path);

}  // namespace demo
