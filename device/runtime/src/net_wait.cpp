/*
 * Wraps poll for one descriptor, clamping ms to 0..INT_MAX so that a negative value returns at
 * once instead of blocking forever.
 */
#include "net_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

int net_wait_ready(int fd, short events, int64_t ms) {
    pollfd p{fd, events, 0};
    int timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX));
    for (;;) {
        int r = ::poll(&p, 1, timeout);
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}
