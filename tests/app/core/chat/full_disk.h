#pragma once
// The disk full for this process while it lives: every write into a file fails as a full disk's
// does (the size limit of the process's files is 0; the signal a write past it raises is
// ignored, so the write fails with an error instead).
#include <sys/resource.h>

#include <csignal>

namespace kx::test {

class FullDisk {
public:
    FullDisk() {
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit none = saved_;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FullDisk() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

}  // namespace kx::test
