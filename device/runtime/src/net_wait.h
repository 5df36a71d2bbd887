#pragma once
// Bounded wait for a descriptor to become ready, used by the blocking socket operations.
#include <cstdint>

// Waits until fd is ready for events (POLLIN / POLLOUT), at most ms milliseconds, retrying after
// signals. 1 ready, 0 time-out, -1 failure (errno set).
int net_wait_ready(int fd, short events, int64_t ms);
