#pragma once
// Status texts and operating-system errors as status codes.
#include "pj/types.h"

// The status of an operating-system error number (0 stays PJ_SUCCESS).
inline pj_status_t PJ_STATUS_FROM_OS(int e) {
    return e == 0 ? PJ_SUCCESS : PJ_ERRNO_START_SYS + e;
}
// The operating-system error number behind a status (0 when it is not one).
inline int PJ_STATUS_TO_OS(pj_status_t s) {
    return s > PJ_ERRNO_START_SYS ? s - PJ_ERRNO_START_SYS : 0;
}

// The calling thread's last system error (errno) as a status; socket errors are the same here.
pj_status_t pj_get_os_error();
pj_status_t pj_get_netos_error();

// Writes the text of a status into buf (always terminated when size > 0) and gives it.
pj_str_t pj_strerror(pj_status_t status, char* buf, pj_size_t size);

// One status as text into a small record, for log lines: pj_status_text(s).text.
struct pj_status_text_t {
    char text[80];
};
pj_status_text_t pj_status_text(pj_status_t status);
