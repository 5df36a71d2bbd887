#pragma once
// Moves the fuzzing process into a network namespace of its own with only loopback up, so that
// addresses an input names (a relay's redirect) can reach nothing but loopback. Needs the right
// to make namespaces; without it the caller decides what to leave out.
#include <dirent.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kx::fuzz {

// The namespace is the calling thread's and its later threads': with other threads already
// running (they would stay outside) nothing is done.
inline bool enter_private_network() {
    int threads = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++threads;
        ::closedir(d);
    }
    if (threads != 1) return false;
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &r) == 0;
    ::close(fd);
    return up;
}

}  // namespace kx::fuzz
