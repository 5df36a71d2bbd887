#pragma once
// The device side's one log sink. Every diagnostic line of the device side goes through
// kx::log with a level; by default the lines go to standard error, and the application (through
// sdk_set_log_sink) or a test (log_capture) can take them instead. No line ever holds a login
// key or a password.
//
// The one log sink, in more detail.
//
// Every diagnostic line of the device side goes through `kx::log` (`runtime/log.h`) with a level
// (debug, info, warning, error), including the protocol's own texts ("auth err = ...", "---Rebind
// Socket!!---", "wait for 'do_request_'", "before return"). By default the lines go to standard
// error; the application replaces the destination with `sdk_set_log_sink(fn, user)` (the app
// routes it to its own log), and tests take the lines with `kx::log_capture`, which puts the
// previous sink back when it goes. A sink change waits for a line being written, so the old sink
// is never called after the change returns. No line carries a login key or a password.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace kx {

enum class log_level : int { debug = 0, info = 1, warning = 2, error = 3 };

// Receives one line (its text ends with the line break) and the level as an int.
using log_sink_fn = void (*)(void* user, int level, const char* text);

struct log_sink_t {
    log_sink_fn fn = nullptr;  // null: standard error
    void* user = nullptr;
};

// Installs a sink and returns the one it replaces. A line being written when the sink changes
// is finished first: once this returns, the old sink is not called again.
log_sink_t set_log_sink(log_sink_t sink);

// Formats one line (printf rules) and hands it to the sink.
void log(log_level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Collects every line logged while it lives; the sink before it is back after it.
class log_capture {
public:
    log_capture();
    ~log_capture();
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::string text() const;                        // every line so far
    std::size_t count(std::string_view text) const;  // occurrences of text in them

private:
    static void on_line(void* user, int level, const char* text);

    mutable std::mutex lock_;
    std::string text_;
    log_sink_t previous_;
};

}  // namespace kx
