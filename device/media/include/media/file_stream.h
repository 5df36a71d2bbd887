#pragma once
// Binary file streams of the device side, with the few operations the recording writer, the
// recording readers and the bitmap writer need. Paths are taken as given (no locale games).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ios>
#include <memory>

namespace utility {

class CFileReader : public std::ifstream {
public:
    CFileReader() = default;
    virtual ~CFileReader() = default;

    // True when the file is open afterwards. Callers pass binary input mode.
    bool open(const char* path,
              std::ios_base::openmode mode = std::ios_base::in | std::ios_base::binary);
    // Reads up to `length` bytes; `count` (when given) receives how many were read. True unless
    // the stream is failed or bad afterwards (a short read at the end of the file is false).
    bool read(void* buffer, size_t length, size_t* count = nullptr);
    void seek_to_start();
    // Moves the read position by `offset` from the start, the current position or the end.
    bool seek(std::ios_base::seekdir dir, int64_t offset);
    // Size of the file in bytes (64-bit); leaves the read position at the start.
    uint64_t size();
};

class CFileWriter : public std::ofstream {
public:
    // A larger buffer than the library default: frames are written as they arrive.
    static constexpr size_t k_buffer_size = 64 * 1024;

    CFileWriter() = default;
    // Closes first: the stream's buffer is a member and must outlive the final flush.
    virtual ~CFileWriter();

    // True when the file is open afterwards. Callers pass binary output mode (replaces a file).
    bool open(const char* path, std::ios_base::openmode mode = std::ios_base::out |
                                                               std::ios_base::binary |
                                                               std::ios_base::trunc);
    // True unless the stream is failed or bad afterwards.
    bool write(const void* data, size_t length);
    // Moves the write position; a position that cannot be reached fails the stream.
    bool seek(std::ios_base::seekdir dir, int64_t offset);
    // The write position, or -1 when the stream is failed or bad.
    int64_t tell();
    // Pushes buffered bytes to the file; false when that (or anything before) failed.
    bool flush_ok();

private:
    std::unique_ptr<char[]> buffer_;
};

}  // namespace utility
