#pragma once
// What the servers run as child processes share: starting one with its output in a file,
// waiting for it with a bound, free ports and the end of a log.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kx::sim::detail {

// The child's output goes to `output`; returns its pid or throws.
pid_t spawn(const std::vector<std::string>& args, const std::string& output);
// Waits for `pid` at most `limit`; returns its wait status, or -1 (and kills it) when it
// overran.
int wait_bounded(pid_t pid, std::chrono::milliseconds limit);
// Ends `pid` (SIGTERM, then SIGKILL after `limit`). Nothing for a pid of 0 or less.
void end_child(pid_t pid, std::chrono::milliseconds limit);

// A server's folder into `folder`: the one given (made when absent), or a new temporary one
// named after `name` (`own` set), which the server removes when it stops.
void make_server_folder(const std::string& given, const std::string& name, std::string& folder,
                        bool& own);
// Ends the server's child (`pid` then -1) and removes its own folder (once).
void stop_server(pid_t& pid, std::chrono::milliseconds limit, const std::string& folder, bool& own);
// A TCP port of `address` (IPv4, dotted) that nothing listens on now.
uint16_t free_port(const std::string& address = "127.0.0.1");
// A TCP and UDP port of `address` free for both now.
uint16_t free_tcp_udp_port(const std::string& address = "127.0.0.1");
bool accepts(const std::string& address, uint16_t port);
// Whether a Unix stream socket at `path` accepts a connection now.
bool accepts_local(const std::string& path);
// Waits until `ready` holds for the child `pid`, at most `limit`. Throws, with `name` and the
// end of `logs`, when it ends (`pid` is then set to -1) or is not ready in time.
void wait_ready(pid_t& pid, const std::function<bool()>& ready, std::chrono::milliseconds limit,
                const std::string& name, const std::vector<std::string>& logs);
// wait_ready until the child accepts TCP connections on `address`:`port`.
void wait_listening(pid_t& pid, const std::string& address, uint16_t port,
                    std::chrono::milliseconds limit, const std::string& name,
                    const std::vector<std::string>& logs);
std::string tail_of(const std::string& file, std::size_t max_bytes = 2000);

}  // namespace kx::sim::detail
