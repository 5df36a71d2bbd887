/*
 * Supplies small value helpers: string views, time arithmetic, clock reads and status texts.
 * Failures of system calls are read from errno and carried in the same status type as the
 * library's own codes, and pj_strerror turns either kind back into text.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "pj/errno.h"
#include "pj/types.h"

// The view borrows text and copies nothing, so text must outlive it; null gives length 0.
pj_str_t pj_str(char* text) {
    return pj_str_t{text, text ? static_cast<pj_ssize_t>(std::strlen(text)) : 0};
}

// The const is cast away to fit pj_str_t, so the result must not be used to write into a literal.
const pj_str_t* pj_cstr(pj_str_t* out, const char* text) {
    *out = pj_str(const_cast<char*>(text));
    return out;
}

// Brings msec into -999..999 and gives it the sign of sec: {1, 2500} becomes {3, 500}, {2, -300}
// becomes {1, 700} and {-2, 300} becomes {-1, -700}. With sec 0, msec keeps its own sign, so {0,
// -300} stays as it is.
void pj_time_val_normalize(pj_time_val* t) {
    if (t->msec >= 1000 || t->msec <= -1000) {
        t->sec += t->msec / 1000;
        t->msec %= 1000;
    }
    if (t->sec > 0 && t->msec < 0) {
        --t->sec;
        t->msec += 1000;
    } else if (t->sec < 0 && t->msec > 0) {
        ++t->sec;
        t->msec -= 1000;
    }
}

namespace {

pj_status_t read_clock(clockid_t id, pj_time_val* now) {
    if (!now) return PJ_EINVAL;
    timespec ts{};
    if (clock_gettime(id, &ts) != 0) return pj_get_os_error();
    now->sec = static_cast<long>(ts.tv_sec);
    // Cut, not rounded: 1999999 ns gives 1 ms.
    now->msec = static_cast<long>(ts.tv_nsec / 1000000);
    return PJ_SUCCESS;
}

// Null means the status has no text here, which sends pj_strerror on to its system and unknown
// branches.
const char* own_text(pj_status_t s) {
    switch (s) {
        case PJ_EUNKNOWN:
            return "Unknown Error";
        case PJ_EPENDING:
            return "Pending operation";
        case PJ_ETOOMANYCONN:
            return "Too many connecting sockets";
        case PJ_EINVAL:
            return "Invalid argument";
        case PJ_ENAMETOOLONG:
            return "Name too long";
        case PJ_ENOTFOUND:
            return "Not found";
        case PJ_ENOMEM:
            return "Not enough memory";
        case PJ_EBUG:
            return "BUG DETECTED!";
        case PJ_ETIMEDOUT:
            return "Operation timed out";
        case PJ_ETOOMANY:
            return "Too many objects of the specified type";
        case PJ_EBUSY:
            return "Object is busy";
        case PJ_ENOTSUP:
            return "Option/operation is not supported";
        case PJ_EINVALIDOP:
            return "Invalid operation";
        case PJ_ECANCELLED:
            return "Operation cancelled";
        case PJ_EEXISTS:
            return "Object already exists";
        case PJ_EEOF:
            return "End of file";
        case PJ_ETOOBIG:
            return "Size is too big";
        case PJ_ERESOLVE:
            return "gethostbyname() has returned error";
        case PJ_ETOOSMALL:
            return "Size is too short";
        case PJ_EIGNORED:
            return "Ignored";
        case PJ_EIPV6NOTSUP:
            return "IPv6 is not supported";
        case PJ_EAFNOTSUP:
            return "Unsupported address family";
        case PJ_EGONE:
            return "Object no longer exists";
        case PJ_ESOCKETSTOP:
            return "Socket is stopped";
        default:
            return nullptr;
    }
}

}  // namespace

// Wall-clock time, which can jump when the system clock is set; measure intervals with
// pj_gettickcount, whose clock does not.
pj_status_t pj_gettimeofday(pj_time_val* now) {
    return read_clock(CLOCK_REALTIME, now);
}
pj_status_t pj_gettickcount(pj_time_val* now) {
    return read_clock(CLOCK_MONOTONIC, now);
}

// Call this right after the failing call, as a later one may overwrite errno.
pj_status_t pj_get_os_error() {
    return PJ_STATUS_FROM_OS(errno);
}
pj_status_t pj_get_netos_error() {
    return PJ_STATUS_FROM_OS(errno);
}

pj_str_t pj_strerror(pj_status_t status, char* buf, pj_size_t size) {
    if (!buf || size == 0) return pj_str_t{buf, 0};
    int n = 0;
    if (status == PJ_SUCCESS) {
        n = std::snprintf(buf, size, "Success");
    } else if (const char* own = own_text(status)) {
        n = std::snprintf(buf, size, "%s", own);
    } else if (status > PJ_ERRNO_START_SYS) {
        char sys[128];
        // This is the GNU form, which returns the text and may leave sys untouched, so the
        // returned pointer is what gets printed.
        const char* text = strerror_r(PJ_STATUS_TO_OS(status), sys, sizeof(sys));
        n = std::snprintf(buf, size, "%s", text);
    } else {
        n = std::snprintf(buf, size, "Unknown error %d", status);
    }
    // snprintf returns the length the full text needs, so a cut text has to be clamped: "Not
    // found" needs 9, and with size 8 the buffer holds "Not fou" and len is 7.
    const pj_size_t len = n < 0                               ? 0
                          : static_cast<pj_size_t>(n) >= size ? size - 1
                                                              : static_cast<pj_size_t>(n);
    return pj_str_t{buf, static_cast<pj_ssize_t>(len)};
}

pj_status_text_t pj_status_text(pj_status_t status) {
    pj_status_text_t out;
    pj_strerror(status, out.text, sizeof(out.text));
    return out;
}
