/*
 * Produces the local time text of a login and the MD5 signature that covers it, as 32 lowercase
 * hex digits.
 */
#include "protocol/login_digest.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "digest/md5.h"
#include "protocol/auth_salt.h"

char* kx_authentication_time_at(char* out, int size, std::time_t t) {
    if (out == nullptr || size <= 0) return out;
    std::tm local{};
    localtime_r(&t, &local);
    // Gives 14 digits, such as 20240305070809, so a size below 15 cuts the text short.
    std::snprintf(out, static_cast<size_t>(size), "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return out;
}

char* kx_authentication_time(char* out, int size) {
    return kx_authentication_time_at(out, size, std::time(nullptr));
}

int kx_authentication_digest(char* out, const char* first, const char* second, const char* time) {
    if (out == nullptr) return k_auth_invalid_argument;
    // A failure further down leaves an empty string; success needs room for 33 bytes.
    out[0] = '\0';

    const std::string salt = kx::auth_salt();
    char work[k_auth_work_area] = {};
    size_t used = 0;
    // Each piece is measured before it is copied; the whole text must leave the terminator.
    for (const char* piece : {salt.c_str(), time, first, second}) {
        // A null piece adds nothing, which lets a caller sign with first alone.
        if (piece == nullptr) continue;
        const size_t n = std::strlen(piece);
        // used stays at or below sizeof work - 1, so this subtraction cannot wrap.
        if (n > sizeof work - 1 - used) return k_auth_invalid_argument;
        std::memcpy(work + used, piece, n);
        used += n;
    }

    unsigned char d[16];
    CMD5Crypt md5;
    md5.digest(d, reinterpret_cast<const unsigned char*>(work), static_cast<unsigned int>(used));
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // High half first: 0xA7 becomes "a7".
        out[i * 2] = digits[d[i] >> 4];
        out[i * 2 + 1] = digits[d[i] & 15];
    }
    out[32] = '\0';
    return k_auth_ok;
}
