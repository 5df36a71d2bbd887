/*
 * Formats printf-style text and hands it to the installed sink, or to standard error when there is
 * none. One recursive lock covers both delivery and replacement, so once set_log_sink returns, no
 * other thread is still inside the old sink. log_capture relies on this to collect text for as
 * long as it lives.
 */
#include "runtime/log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace kx {
namespace {

// The sink and the lock that lets a replacement wait for a line being written. Recursive, so
// that a sink may log itself.
struct sink_state_t {
    std::recursive_mutex lock;
    log_sink_t sink;
};

// Never destroyed: workers may still log while the process exits.
sink_state_t& state() {
    static sink_state_t& s = *new sink_state_t;
    return s;
}

void to_standard_error(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

}  // namespace

log_sink_t set_log_sink(log_sink_t sink) {
    std::lock_guard guard(state().lock);
    log_sink_t previous = state().sink;
    state().sink = sink;
    return previous;
}

void log(log_level level, const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::vector<char> large;
    const char* text = small;
    // n leaves out the terminator: 255 characters fit in small, while 256 need a second pass into
    // 257 bytes.
    if (n >= static_cast<int>(sizeof small)) {
        large.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        text = large.data();
    }
    va_end(again);
    if (n < 0) return;
    std::lock_guard guard(state().lock);
    const log_sink_t sink = state().sink;
    if (sink.fn) {
        sink.fn(sink.user, static_cast<int>(level), text);
    } else {
        to_standard_error(text);
    }
}

log_capture::log_capture() : previous_(set_log_sink({&log_capture::on_line, this})) {}

// Puts back the sink found at construction, so nested captures must end in reverse order.
log_capture::~log_capture() {
    set_log_sink(previous_);
}

void log_capture::on_line(void* user, int, const char* text) {
    auto* self = static_cast<log_capture*>(user);
    std::lock_guard guard(self->lock_);
    self->text_ += text;
}

std::string log_capture::text() const {
    std::lock_guard guard(lock_);
    return text_;
}

std::size_t log_capture::count(std::string_view text) const {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    if (text.empty()) return 0;
    // Advancing by one counts overlapping matches: "aa" occurs twice in "aaa".
    for (std::size_t at = text_.find(text); at != std::string::npos; at = text_.find(text, at + 1))
        ++n;
    return n;
}

}  // namespace kx
