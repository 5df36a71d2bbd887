/*
 * Puts the calling process into a network namespace of its own and sends single UDP datagrams for
 * tests. Entering goes in fixed order: count the threads, unshare, then configure loopback with
 * the `ip` tool, and the first step to fail ends it with a reason. The sender keeps nothing
 * between calls.
 */
#include "netns.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kx::test {

namespace {

int thread_count() {
    DIR* d = opendir("/proc/self/task");
    // -1 differs from 1 as well, so an unreadable task list makes the caller refuse.
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n;
}

}  // namespace

bool enter_private_network(std::string& why) {
    if (thread_count() != 1) {
        why = "threads already run: a namespace would hold only the calling thread";
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        why = std::string("cannot make a network namespace (unshare: ") + std::strerror(errno) +
              "); run as root or with CAP_SYS_ADMIN";
        return false;
    }
    // Fixed commands, no outside input.
    if (std::system("ip link set lo up && ip route add 224.0.0.0/4 dev lo src 127.0.0.1") != 0) {
        // The unshare has already taken effect here, so the process stays in the new namespace
        // although the result is false.
        why = "cannot set up loopback in the new namespace (the `ip` tool failed)";
        return false;
    }
    return true;
}

bool send_datagram(const char* address, unsigned short port, const void* data, size_t n,
                   unsigned short from_port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(from_port);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // The checks run left to right and stop at the first failure, so nothing is bound or sent for
    // an address that is not valid IPv4 text.
    bool ok = inet_pton(AF_INET, address, &to.sin_addr) == 1 &&
              bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0 &&
              sendto(fd, data, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
                  static_cast<ssize_t>(n);
    close(fd);
    return ok;
}

}  // namespace kx::test
