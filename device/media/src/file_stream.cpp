/*
 * Wraps the standard file streams so that callers get a bool or a number instead of stream state.
 * The reader clears that state before it moves, because a read that ran past the end would block
 * later seeks, while the writer keeps its errors and reports them from write, tell and flush_ok.
 */
#include "media/file_stream.h"

namespace utility {

bool CFileReader::open(const char* path, std::ios_base::openmode mode) {
    if (!path) return false;
    std::ifstream::open(path, mode);
    return is_open();
}

// A read cut short by the end of the file returns false, yet count still gives the bytes that
// arrived.
bool CFileReader::read(void* buffer, size_t length, size_t* count) {
    std::ifstream::read(static_cast<char*>(buffer), static_cast<std::streamsize>(length));
    if (count) *count = static_cast<size_t>(gcount());
    return !fail() && !bad();
}

void CFileReader::seek_to_start() {
    clear();
    seekg(0, std::ios_base::beg);
}

bool CFileReader::seek(std::ios_base::seekdir dir, int64_t offset) {
    clear();
    seekg(static_cast<std::streamoff>(offset), dir);
    return true;
}

// Leaves the position at the start, whatever it was before; a failed tellg gives -1 and so 0.
uint64_t CFileReader::size() {
    clear();
    seekg(0, std::ios_base::end);
    std::streamoff end = tellg();
    seek_to_start();
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}

// Closing flushes through buffer_, which as a member is destroyed before the stream base.
CFileWriter::~CFileWriter() {
    if (is_open()) close();
}

bool CFileWriter::open(const char* path, std::ios_base::openmode mode) {
    if (!path) return false;
    if (!buffer_) {
        // The buffer must be given before the file is opened to take effect.
        buffer_ = std::make_unique<char[]>(k_buffer_size);
        rdbuf()->pubsetbuf(buffer_.get(), static_cast<std::streamsize>(k_buffer_size));
    }
    std::ofstream::open(path, mode);
    return is_open();
}

// True may mean only that the bytes were buffered; flush_ok shows later errors.
bool CFileWriter::write(const void* data, size_t length) {
    std::ofstream::write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    return !fail() && !bad();
}

bool CFileWriter::seek(std::ios_base::seekdir dir, int64_t offset) {
    seekp(static_cast<std::streamoff>(offset), dir);
    return true;
}

int64_t CFileWriter::tell() {
    if (fail() || bad()) return -1;
    return static_cast<int64_t>(tellp());
}

bool CFileWriter::flush_ok() {
    flush();
    return !fail() && !bad();
}

}  // namespace utility
