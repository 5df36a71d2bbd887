/*
 * Holds one salt for the whole process, replaced only by text that passes both checks.
 */
#include "protocol/auth_salt.h"

#include <mutex>

namespace kx {
namespace {

struct salt_setting_t {
    std::mutex lock;
    std::string value = k_default_auth_salt;
};

salt_setting_t& setting() {
    static salt_setting_t s;
    return s;
}

}  // namespace

bool set_auth_salt(std::string_view salt) {
    if (salt.size() != k_auth_salt_length) return false;
    for (char c : salt)
        if (c < 'a' || c > 'z') return false;
    auto& s = setting();
    std::lock_guard guard(s.lock);
    s.value.assign(salt);
    return true;
}

std::string auth_salt() {
    auto& s = setting();
    std::lock_guard guard(s.lock);
    // The copy is made before guard unlocks, so a later set_auth_salt cannot change it.
    return s.value;
}

}  // namespace kx
