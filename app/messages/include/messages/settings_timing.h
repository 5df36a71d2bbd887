#pragma once
// The time limits of the settings screens: how long the feedback screen stays after a successful
// send before it closes.
#include <chrono>

namespace kx::app {

struct KXSettingsTiming {
    std::chrono::milliseconds feedbackCloseDelay{1000};
};

// The process's values; tests shorten them.
KXSettingsTiming& settingsTiming();

}  // namespace kx::app
