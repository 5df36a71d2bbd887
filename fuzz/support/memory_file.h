#pragma once
// A fuzz input as a file that the code under test opens by path: an anonymous memory file,
// named through /proc/self/fd, gone when the object is.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace kx::fuzz {

class memory_file_t {
public:
    explicit memory_file_t(std::string_view bytes) : fd_(::memfd_create("fuzz-input", 0)) {
        if (fd_ < 0) return;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~memory_file_t() {
        if (fd_ >= 0) ::close(fd_);
    }
    memory_file_t(const memory_file_t&) = delete;
    memory_file_t& operator=(const memory_file_t&) = delete;

    bool valid() const { return fd_ >= 0; }
    const char* path() const { return path_.c_str(); }

private:
    int fd_;
    std::string path_;
};

}  // namespace kx::fuzz
