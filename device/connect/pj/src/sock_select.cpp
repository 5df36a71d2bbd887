/*
 * Keeps descriptor sets as plain arrays with a count and waits on up to three of them through
 * poll. A wait merges the sets into one poll list, polls until something is ready or the time is
 * up, then rewrites each given set to hold just its ready descriptors. A caller must therefore
 * fill its sets again before the next wait.
 */
#include <poll.h>

#include <cerrno>
#include <chrono>

#include "pj/sock.h"

void PJ_FD_ZERO(pj_fd_set_t* set) {
    set->count = 0;
}

void PJ_FD_SET(pj_sock_t fd, pj_fd_set_t* set) {
    // A negative descriptor, a duplicate or a full set leaves the set as it was, with no error
    // given. Keeping duplicates out is what lets PJ_FD_CLR stop at its first match.
    if (fd < 0 || PJ_FD_ISSET(fd, set) || set->count >= PJ_FD_SETSIZE) return;
    set->fds[set->count++] = fd;
}

void PJ_FD_CLR(pj_sock_t fd, pj_fd_set_t* set) {
    for (int i = 0; i < set->count; ++i) {
        if (set->fds[i] == fd) {
            // The last descriptor fills the gap, so order is not kept: clearing 4 from {4, 7, 9}
            // leaves {9, 7}.
            set->fds[i] = set->fds[--set->count];
            return;
        }
    }
}

pj_bool_t PJ_FD_ISSET(pj_sock_t fd, const pj_fd_set_t* set) {
    for (int i = 0; i < set->count; ++i)
        if (set->fds[i] == fd) return PJ_TRUE;
    return PJ_FALSE;
}

pj_size_t PJ_FD_COUNT(const pj_fd_set_t* set) {
    return static_cast<pj_size_t>(set->count);
}

namespace {

// Room for three full sets that share no descriptor, the longest list add can build.
constexpr int k_max = 3 * PJ_FD_SETSIZE;

// Adds one set's descriptors to the poll list with the given events; a descriptor in several
// sets gets one entry with the events of each.
void add(pollfd* list, int& n, const pj_fd_set_t* set, short events) {
    if (!set) return;
    for (int i = 0; i < set->count; ++i) {
        int at = 0;
        while (at < n && list[at].fd != set->fds[i]) ++at;
        if (at == n) list[n++] = pollfd{static_cast<int>(set->fds[i]), 0, 0};
        list[at].events = static_cast<short>(list[at].events | events);
    }
}

// Keeps in the set only the descriptors for which the test holds; gives how many stayed.
template <class Test>
int keep(pj_fd_set_t* set, const pollfd* list, int n, Test ready) {
    if (!set) return 0;
    pj_fd_set_t out{};
    for (int i = 0; i < set->count; ++i)
        for (int j = 0; j < n; ++j)
            if (list[j].fd == set->fds[i] && ready(list[j].revents))
                out.fds[out.count++] = set->fds[i];
    *set = out;
    return out.count;
}

}  // namespace

int pj_sock_select(int, pj_fd_set_t* readfds, pj_fd_set_t* writefds, pj_fd_set_t* exceptfds,
                   const pj_time_val* timeout) {
    pollfd list[k_max];
    int n = 0;
    add(list, n, readfds, POLLIN);
    add(list, n, writefds, POLLOUT);
    add(list, n, exceptfds, POLLPRI);
    // Without a timeout this stays -1, which poll takes as no limit; a negative timeout becomes 0,
    // a check without waiting.
    long wait_ms = -1;
    if (timeout)
        wait_ms = timeout->sec * 1000 + timeout->msec < 0 ? 0 : timeout->sec * 1000 + timeout->msec;
    // poll restarts after a signal with what is left of the wait, so the limit holds.
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
    int rc;
    for (;;) {
        int left = -1;
        if (wait_ms >= 0) {
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            left = rest.count() < 0 ? 0 : static_cast<int>(rest.count());
        }
        rc = ::poll(list, static_cast<nfds_t>(n), left);
        if (rc >= 0 || errno != EINTR) break;
    }
    if (rc < 0) return -1;
    // A hung-up or failed descriptor counts as readable and writable, so the caller goes on to use
    // it and meets the error.
    constexpr short k_fail = POLLERR | POLLHUP | POLLNVAL;
    const int r = keep(readfds, list, n, [](short ev) { return (ev & (POLLIN | k_fail)) != 0; });
    const int w = keep(writefds, list, n, [](short ev) { return (ev & (POLLOUT | k_fail)) != 0; });
    const int e =
        keep(exceptfds, list, n, [](short ev) { return (ev & (POLLPRI | POLLERR)) != 0; });
    // Set memberships are counted, not descriptors: one descriptor ready for both reading and
    // writing adds 2, though rc is 1. After a timeout keep has emptied the sets.
    return rc == 0 ? 0 : r + w + e;
}
