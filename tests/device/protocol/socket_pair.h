#pragma once
// A connection whose far end a test (or fuzz target) writes by hand: one end of a local socket
// pair adopted by a runtime socket, the other a plain descriptor. Asking the kernel how many
// bytes still wait at the adopted end tells when the reader has taken everything written, so the
// next write arrives in a read of its own.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

#include "runtime/socket.h"

namespace port_test {

// A socket handle that can adopt a descriptor (the slot has no public wrapper).
struct adopting_socket_r : socket_r {
    using socket_r::socket_r;
    int adopt(int fd) const { return call_slot(&socket_intf_t::attach_socket, int(EBADF), fd); }
};

inline bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// True once nothing waits at `fd` any more, or `ended()` says the reader stopped; false when
// the bound passed first.
template <class Ended>
bool wait_taken(int fd, Ended ended, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) != 0 || queued == 0 || ended()) return true;
        std::this_thread::yield();
    }
    return false;
}

// Made with both ends, or with none (socket invalid) when the system refuses.
struct socket_pair_t {
    int reader_fd = -1;  // the adopted end: owned by `socket`
    int peer_fd = -1;    // the hand-written end: closed with this object
    socket_r socket;     // one reference, for the caller to hand on

    socket_pair_t() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        adopting_socket_r s(bio_new);
        if (s.adopt(fds[0]) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            s.reset();
            return;
        }
        reader_fd = fds[0];
        peer_fd = fds[1];
        socket = s;
    }
    ~socket_pair_t() {
        if (peer_fd >= 0) ::close(peer_fd);
    }
    socket_pair_t(const socket_pair_t&) = delete;
    socket_pair_t& operator=(const socket_pair_t&) = delete;
};

}  // namespace port_test
