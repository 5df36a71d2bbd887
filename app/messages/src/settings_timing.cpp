/*
 * Hands out one KXSettingsTiming for the whole process, built on first call.
 */
#include "messages/settings_timing.h"

namespace kx::app {

KXSettingsTiming& settingsTiming() {
    static KXSettingsTiming timing;
    return timing;
}

}  // namespace kx::app
