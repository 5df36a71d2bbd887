#pragma once
// What the hostile-reply tests measure: the process's peak memory, the bytes the allocator has
// handed out and not taken back, and replies in the service's envelope.
#include <malloc.h>
#include <sys/resource.h>

#include <cstddef>
#include <string>

// Defined when a sanitizer's allocator serves the process.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace cloud_test {

// The process's peak resident memory so far.
inline std::size_t peak_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// The bytes allocated and not freed: the sanitizer's count (the blocks as asked for) or the C
// library's over all its arenas.
inline std::size_t allocated_bytes() {
    if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// What the allocator holds more than it held at `before`; none when it holds less (other threads
// of the process, a client of an earlier test still going away, free blocks meanwhile).
inline std::size_t allocated_since(std::size_t before) {
    const std::size_t now = allocated_bytes();
    return now > before ? now - before : 0;
}

// op's reply with result as its result element's content; before_body goes in the envelope
// ahead of the body (an instruction there leaves the reply to the XML module's document).
inline std::string soap_reply(const std::string& op, const std::string& result,
                              const std::string& before_body = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope>" + before_body +
           "<soap:Body><" + op + "Response><" + op + "Result>" + result + "</" + op + "Result></" +
           op + "Response></soap:Body></soap:Envelope>";
}

// n copies of element.
inline std::string repeated(const std::string& element, std::size_t n) {
    std::string s;
    s.reserve(element.size() * n);
    for (std::size_t i = 0; i < n; ++i) s += element;
    return s;
}

}  // namespace cloud_test
