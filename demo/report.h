#pragma once
// Plain-text reporting of the main job's steps.
#include <cstdint>
#include <cstdio>

namespace demo {

// Prints "FAILED: what (code 0x...)" on stderr and returns false, so a step can end with
// `return failed("...", rc);`.
inline bool failed(const char* what, int code) {
    std::fprintf(stderr, "FAILED: %s (code 0x%x)\n", what, static_cast<uint32_t>(code));
    return false;
}

inline void heading(const char* text) {
    std::printf("\n== %s\n", text);
    std::fflush(stdout);
}

}  // namespace demo
