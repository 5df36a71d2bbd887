#pragma once
// Fuzz inputs make the device side log on nearly every run; the lines are still formatted (their
// texts come from the input too) but go nowhere, so the fuzzer is not slowed by writing them.
#include "runtime/log.h"

namespace kx::fuzz {

inline bool silence_log() {
    kx::set_log_sink({[](void*, int, const char*) {}, nullptr});
    return true;
}

// Each target that includes this header logs nowhere from its start on.
[[maybe_unused]] inline const bool log_silenced = silence_log();

}  // namespace kx::fuzz
