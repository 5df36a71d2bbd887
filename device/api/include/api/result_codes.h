#pragma once
// The 32-bit results of the plain call interface. Every function returns one of them: 0, a code
// of its own below, -1 for an empty handle box, or a module's code with its top four bits
// cleared (api_result).
#include <stdint.h>

#ifdef __cplusplus
inline constexpr int32_t api_ok = 0;
inline constexpr int32_t api_err_empty_box = -1;           // the handle box holds no object
inline constexpr int32_t api_err_not_created = 0x1000002;  // object or command not created
inline constexpr int32_t api_err_invalid_argument = 0x1000003;
inline constexpr int32_t api_err_end_of_list = 0x1000006;  // no further record in a list
inline constexpr int32_t api_err_decode = 0x300005;        // a video frame gave no picture
inline constexpr int32_t api_err_login_timeout = 2;        // a login that did not end in time
#else
enum {
    api_ok = 0,
    api_err_empty_box = -1,
    api_err_not_created = 0x1000002,
    api_err_invalid_argument = 0x1000003,
    api_err_end_of_list = 0x1000006,
    api_err_decode = 0x300005,
    api_err_login_timeout = 2
};
#endif

// The modules' codes (0x4MM00xxx: video codec 0x403, cloud client 0x408, device protocol 0x409,
// recording files 0x40b) reach the caller without their top four bits. Every module code passes
// through here on its way out, so the rule lives in one place.
#ifdef __cplusplus
constexpr int32_t api_result(int32_t module_code) {
    return static_cast<int32_t>(static_cast<uint32_t>(module_code) & 0x0FFFFFFFu);
}
#endif
