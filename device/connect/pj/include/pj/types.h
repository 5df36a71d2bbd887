#pragma once
// Basic types of the small pjlib layer under the peer-to-peer traversal code: status codes,
// counted strings and time values. The traversal code is written against these names.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

using pj_status_t = int;
using pj_bool_t = int;
using pj_int8_t = std::int8_t;
using pj_uint8_t = std::uint8_t;
using pj_int16_t = std::int16_t;
using pj_uint16_t = std::uint16_t;
using pj_int32_t = std::int32_t;
using pj_uint32_t = std::uint32_t;
using pj_int64_t = std::int64_t;
using pj_uint64_t = std::uint64_t;
using pj_size_t = std::size_t;
using pj_ssize_t = ssize_t;
using pj_sock_t = long;  // a socket descriptor; PJ_INVALID_SOCKET when there is none

constexpr pj_bool_t PJ_TRUE = 1;
constexpr pj_bool_t PJ_FALSE = 0;
constexpr pj_sock_t PJ_INVALID_SOCKET = -1;

// Status codes: 0 success; the layer's own errors from 70000; an operating-system error e as
// PJ_ERRNO_START_SYS + e (see errno.h).
constexpr pj_status_t PJ_SUCCESS = 0;
constexpr pj_status_t PJ_ERRNO_START_STATUS = 70000;
constexpr pj_status_t PJ_EUNKNOWN = 70001;
constexpr pj_status_t PJ_EPENDING = 70002;  // the operation completes later, through a callback
constexpr pj_status_t PJ_ETOOMANYCONN = 70003;
constexpr pj_status_t PJ_EINVAL = 70004;
constexpr pj_status_t PJ_ENAMETOOLONG = 70005;
constexpr pj_status_t PJ_ENOTFOUND = 70006;
constexpr pj_status_t PJ_ENOMEM = 70007;
constexpr pj_status_t PJ_EBUG = 70008;
constexpr pj_status_t PJ_ETIMEDOUT = 70009;
constexpr pj_status_t PJ_ETOOMANY = 70010;
constexpr pj_status_t PJ_EBUSY = 70011;
constexpr pj_status_t PJ_ENOTSUP = 70012;
constexpr pj_status_t PJ_EINVALIDOP = 70013;
constexpr pj_status_t PJ_ECANCELLED = 70014;
constexpr pj_status_t PJ_EEXISTS = 70015;
constexpr pj_status_t PJ_EEOF = 70016;
constexpr pj_status_t PJ_ETOOBIG = 70017;
constexpr pj_status_t PJ_ERESOLVE = 70018;
constexpr pj_status_t PJ_ETOOSMALL = 70019;
constexpr pj_status_t PJ_EIGNORED = 70020;
constexpr pj_status_t PJ_EIPV6NOTSUP = 70021;
constexpr pj_status_t PJ_EAFNOTSUP = 70022;
constexpr pj_status_t PJ_EGONE = 70023;
constexpr pj_status_t PJ_ESOCKETSTOP = 70024;
constexpr pj_status_t PJ_ERRNO_START_SYS = 120000;

// A counted string; not NUL-terminated in general.
struct pj_str_t {
    char* ptr;
    pj_ssize_t slen;
};

// A C string seen as a counted string (no copy).
pj_str_t pj_str(char* text);
// The same for a constant text.
const pj_str_t* pj_cstr(pj_str_t* out, const char* text);

// Seconds and milliseconds; normalised values keep msec in 0..999 (or both <= 0).
struct pj_time_val {
    long sec;
    long msec;
};

void pj_time_val_normalize(pj_time_val* t);
inline long PJ_TIME_VAL_MSEC(const pj_time_val& t) {
    return t.sec * 1000 + t.msec;
}
inline bool PJ_TIME_VAL_GT(const pj_time_val& a, const pj_time_val& b) {
    return PJ_TIME_VAL_MSEC(a) > PJ_TIME_VAL_MSEC(b);
}
inline bool PJ_TIME_VAL_LT(const pj_time_val& a, const pj_time_val& b) {
    return PJ_TIME_VAL_MSEC(a) < PJ_TIME_VAL_MSEC(b);
}
inline void PJ_TIME_VAL_ADD(pj_time_val& a, const pj_time_val& b) {
    a.sec += b.sec;
    a.msec += b.msec;
    pj_time_val_normalize(&a);
}
inline void PJ_TIME_VAL_SUB(pj_time_val& a, const pj_time_val& b) {
    a.sec -= b.sec;
    a.msec -= b.msec;
    pj_time_val_normalize(&a);
}

// Wall-clock time of day (seconds since the epoch) and a monotonic clock.
pj_status_t pj_gettimeofday(pj_time_val* now);
pj_status_t pj_gettickcount(pj_time_val* now);
