/*
 * Starts servers as child processes, waits until they answer, and ends them within a time limit.
 * spawn() sends a child's output to a log; wait_ready polls the child and a readiness test, and
 * quotes the logs when it fails; stop_server ends the child and removes a folder that
 * make_server_folder created. The caller's pid is shared state: it becomes -1 once the child is
 * gone, which keeps a later stop from signalling a number the system may have reused.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kx::sim::detail {
namespace {

using clock_type = std::chrono::steady_clock;

// The IPv4 address of `address` (dotted); throws when it is none.
in_addr ipv4_of(const std::string& address) {
    in_addr out{};
    if (inet_pton(AF_INET, address.c_str(), &out) != 1)
        throw std::runtime_error("not an IPv4 address: " + address);
    return out;
}

// Whether `act` (bind or connect) succeeds on a fresh socket of `type` for `address`:`port`.
template <typename Act>
bool address_works(int type, const std::string& address, uint16_t port, Act act) {
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = ipv4_of(address);
    addr.sin_port = htons(port);
    // bind and connect share this signature, so one helper serves both probes.
    const bool ok = act(fd, reinterpret_cast<sockaddr*>(&addr), socklen_t(sizeof addr)) == 0;
    close(fd);
    return ok;
}

bool bindable(int type, const std::string& address, uint16_t port) {
    return address_works(type, address, port, ::bind);
}

}  // namespace

// The child's output goes to `output`; returns its pid or throws.
pid_t spawn(const std::vector<std::string>& args, const std::string& output) {
    std::vector<char*> argv;
    // posix_spawnp wants char* but does not change the strings; the pointers stay valid because
    // args outlives the call.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Append mode keeps what earlier runs wrote to the same log.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // Must follow the open of descriptor 1: actions run in the order added, and stderr is to share
    // that log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The child starts with no blocked signals and default handlers for the stopping ones,
    // whatever the caller blocked (a simulator program blocks SIGTERM to wait for it).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, stopping;
    sigemptyset(&none);
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &stopping);
    // Without these flags the mask and the default handlers set above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so rc is used and not errno.
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

// Waits for `pid` at most `limit`; returns its wait status, or -1 (and kills it) when it
// overran.
int wait_bounded(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = clock_type::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        // An interrupted call is tried again; another error, such as a child already waited for,
        // ends the wait.
        if (r < 0 && errno != EINTR) return -1;
        if (clock_type::now() >= deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise stay as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

uint16_t free_port(const std::string& address) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("no socket for a free port");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays 0, which has the system choose a port; getsockname then tells which.
    addr.sin_addr = ipv4_of(address);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    if (port == 0) throw std::runtime_error("no free port on " + address);
    return port;
}

bool accepts(const std::string& address, uint16_t port) {
    return address_works(SOCK_STREAM, address, port, ::connect);
}

std::string tail_of(const std::string& file, std::size_t max_bytes) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With max_bytes 4, "abcdefgh" gives "efgh"; a file that cannot be opened gives an empty text.
    return text.size() > max_bytes ? text.substr(text.size() - max_bytes) : text;
}

bool accepts_local(const std::string& path) {
    sockaddr_un addr{};
    // The path must fit with its terminating zero: a sun_path of 108 bytes takes at most 107
    // characters.
    if (path.size() >= sizeof addr.sun_path) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), socklen_t(sizeof addr)) == 0;
    close(fd);
    return ok;
}

void wait_listening(pid_t& pid, const std::string& address, uint16_t port,
                    std::chrono::milliseconds limit, const std::string& name,
                    const std::vector<std::string>& logs) {
    wait_ready(
        pid, [&] { return accepts(address, port); }, limit, name, logs);
}

void wait_ready(pid_t& pid, const std::function<bool()>& ready, std::chrono::milliseconds limit,
                const std::string& name, const std::vector<std::string>& logs) {
    const auto tails = [&logs] {
        std::string text;
        for (const std::string& file : logs) text += tail_of(file);
        return text;
    };
    const auto deadline = clock_type::now() + limit;
    for (;;) {
        int status = 0;
        // Checked before ready(), so a child that has already ended is reported even if another
        // process answers on its port.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // The child is collected here; clearing the caller's pid makes a later stop_server
            // signal nothing.
            pid = -1;
            throw std::runtime_error(name + " ended at start:\n" + tails());
        }
        if (ready()) return;
        // Tested after ready(), so even a zero limit allows one try. On a time-out the child still
        // runs and pid is kept, leaving the caller to stop it.
        if (clock_type::now() >= deadline)
            throw std::runtime_error(name + " was not ready in time:\n" + tails());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void make_server_folder(const std::string& given, const std::string& name, std::string& folder,
                        bool& own) {
    own = false;
    if (!given.empty()) {
        folder = given;
        std::filesystem::create_directories(folder);
        return;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("kx-" + name + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for " + name);
    folder = pattern;
    own = true;
}

void stop_server(pid_t& pid, std::chrono::milliseconds limit, const std::string& folder,
                 bool& own) {
    end_child(pid, limit);
    pid = -1;
    // A folder the caller gave is kept. Removal errors go into ec instead of being thrown, and own
    // is reset so a second call removes nothing.
    if (!own || folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    own = false;
}

void end_child(pid_t pid, std::chrono::milliseconds limit) {
    // kill() with 0 or a negative pid addresses whole groups of processes, so the -1 of a stopped
    // server must not reach it.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    wait_bounded(pid, limit);  // kills it when it overruns
}

uint16_t free_tcp_udp_port(const std::string& address) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const uint16_t port = free_port(address);
        // TCP and UDP ports are separate, so the number found for TCP is tried for UDP too; if
        // taken there, another is drawn.
        if (bindable(SOCK_DGRAM, address, port)) return port;
    }
    throw std::runtime_error("no port of " + address + " free for both TCP and UDP");
}

}  // namespace kx::sim::detail
