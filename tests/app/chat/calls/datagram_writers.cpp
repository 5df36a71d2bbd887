/*
 * Interposes sendmsg to mark, per descriptor, whether a thread other than the expected one called
 * it, then passes the call on to the next definition.
 */
#include "datagram_writers.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace kx::test {
namespace {

constexpr int kWatched = 4096;

// The one place the interposed sendmsg can reach: process-wide by nature.
struct Writers {
    std::atomic<bool> watching{false};
    pthread_t expected{};
    std::array<std::atomic<bool>, kWatched> foreign{};
};

Writers& writers() {
    static Writers w;
    return w;
}

void note(int fd) {
    Writers& w = writers();
    if (!w.watching.load(std::memory_order_acquire) || fd < 0 || fd >= kWatched) return;
    if (!pthread_equal(pthread_self(), w.expected))
        w.foreign[size_t(fd)].store(true, std::memory_order_relaxed);
}

}  // namespace

void watchDatagramWriters() {
    Writers& w = writers();
    // Watching stops while the expected thread and the flags are replaced; the release store at
    // the end publishes both to the acquire load in note.
    w.watching.store(false, std::memory_order_release);
    w.expected = pthread_self();
    for (auto& f : w.foreign) f.store(false, std::memory_order_relaxed);
    w.watching.store(true, std::memory_order_release);
}

bool writtenFromAnotherThread(int fd) {
    return fd >= 0 && fd < kWatched && writers().foreign[size_t(fd)].load();
}

}  // namespace kx::test

extern "C" ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    using Send = ssize_t (*)(int, const struct msghdr*, int);
    // RTLD_NEXT finds the definition after this one; calling sendmsg by name would recurse.
    static const Send next = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "sendmsg"));
    // Noted before the send, so a failed attempt counts too.
    kx::test::note(fd);
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, message, flags);
}
