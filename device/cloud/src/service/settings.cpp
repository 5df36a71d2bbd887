/*
 * Gives every caller the same settings object, built on first use.
 */
#include "cloud/cloud_settings.h"

namespace kx {

cloud_settings_t& cloud_settings() {
    static cloud_settings_t settings;
    return settings;
}

}  // namespace kx
