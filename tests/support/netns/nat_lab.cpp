#include "nat_lab.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace kx::test {
namespace {

constexpr const char* kPrefix = "kxnat";

// Runs `args` (no shell), at most 10 s; false with the command and its output in `why`.
bool run(const std::vector<std::string>& args, std::string& why) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        why = "no pipe";
        return false;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    std::string command;
    for (const std::string& a : args) command += (command.empty() ? "" : " ") + a;
    if (rc != 0) {
        close(pipe_fds[0]);
        why = command + ": " + std::strerror(rc);
        return false;
    }
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            output += "\n(killed: no end in 10 s)";
            break;
        }
        pollfd p{pipe_fds[0], POLLIN, 0};
        if (poll(&p, 1, int(left.count())) < 0 && errno != EINTR) break;
        char buffer[512];
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0 && output.size() < 4096) output.append(buffer, size_t(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    why = command + " failed: " + output;
    return false;
}

bool run_all(const std::vector<std::vector<std::string>>& commands, std::string& why) {
    for (const auto& c : commands)
        if (!run(c, why)) return false;
    return true;
}

// Namespaces a lab of a process that has ended left behind (it was killed before its end).
void remove_stale_namespaces() {
    DIR* d = opendir("/run/netns");
    if (!d) return;
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(kPrefix, 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
        if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    closedir(d);
    std::string ignored;
    for (const std::string& name : stale) run({"ip", "netns", "del", name}, ignored);
}

}  // namespace

std::unique_ptr<nat_lab_t> nat_lab_t::make(std::string& why) {
    std::unique_ptr<nat_lab_t> lab(new nat_lab_t);
    if (!lab->build(why)) return nullptr;
    return lab;
}

nat_lab_t::~nat_lab_t() {
    std::string ignored;
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it)
        run({"ip", "netns", "del", *it}, ignored);
}

std::string nat_lab_t::home_address(int home) {
    return "10." + std::to_string(home + 1) + ".0.2";
}

// Each router sits on a /30 of its own: the public side .1 (+4 per home), the router .2.
std::string nat_lab_t::router_address(int home) {
    return "198.51.100." + std::to_string(4 * home + 2);
}

std::vector<std::string> nat_lab_t::in_home(int home,
                                            const std::vector<std::string>& command) const {
    std::vector<std::string> out = {"ip", "netns", "exec", home_[home]};
    out.insert(out.end(), command.begin(), command.end());
    return out;
}

// A table of its own, so that lifting the block is dropping the table.
bool nat_lab_t::block_udp(int home, std::string& why, way_t way) {
    const std::string r = router_[home];
    const char* from = way == way_t::out ? "lan" : "isp";
    return run_all({{"ip", "netns", "exec", r, "nft", "add", "table", "ip", "noudp"},
                    {"ip", "netns", "exec", r, "nft", "add", "chain", "ip", "noudp", "through", "{",
                     "type", "filter", "hook", "forward", "priority", "0", ";", "}"},
                    {"ip", "netns", "exec", r, "nft", "add", "rule", "ip", "noudp", "through",
                     "iifname", from, "meta", "l4proto", "udp", "drop"}},
                   why);
}

void nat_lab_t::allow_udp(int home) {
    std::string ignored;
    run({"ip", "netns", "exec", router_[home], "nft", "delete", "table", "ip", "noudp"}, ignored);
}

bool nat_lab_t::isolate(int home, std::string& why) {
    const std::string r = router_[home];
    return run_all({{"ip", "netns", "exec", r, "nft", "add", "table", "ip", "cut"},
                    {"ip",  "netns",   "exec",   r,      "nft",    "add",  "chain",   "ip",
                     "cut", "through", "{",      "type", "filter", "hook", "forward", "priority",
                     "-10", ";",       "policy", "drop", ";",      "}"}},
                   why);
}

void nat_lab_t::reconnect(int home) {
    std::string ignored;
    run({"ip", "netns", "exec", router_[home], "nft", "delete", "table", "ip", "cut"}, ignored);
}

// On the public network itself (the calling process's namespace), in a table of its own.
bool nat_lab_t::drop_udp_to(unsigned short port, std::string& why) {
    return run_all({{"nft", "add", "table", "ip", "silent"},
                    {"nft", "add", "chain", "ip", "silent", "in", "{", "type", "filter", "hook",
                     "input", "priority", "0", ";", "}"},
                    {"nft", "add", "rule", "ip", "silent", "in", "ip", "daddr", public_address(),
                     "udp", "dport", std::to_string(port), "drop"}},
                   why);
}

void nat_lab_t::pass_udp_to() {
    std::string ignored;
    run({"nft", "delete", "table", "ip", "silent"}, ignored);
}

bool nat_lab_t::build(std::string& why) {
    remove_stale_namespaces();
    const std::string tag = kPrefix + std::to_string(getpid());
    // The rest of the internet: what goes anywhere else leaves through "world" towards a
    // gateway that answers nothing. A relay sending to a private address it cannot reach sees
    // its datagram go, as on a real network (an unreachable network would end its allocation).
    if (!run_all({{"ip", "link", "set", "lo", "up"},
                  {"ip", "addr", "add", std::string(public_address()) + "/32", "dev", "lo"},
                  {"sysctl", "-qw", "net.ipv4.ip_forward=1"},
                  {"ip", "link", "add", "world", "type", "veth", "peer", "name", "edge"},
                  {"ip", "link", "set", "world", "up"},
                  {"ip", "link", "set", "edge", "up"},
                  {"ip", "route", "add", "default", "via", "192.0.2.254", "dev", "world", "onlink"},
                  {"ip", "neigh", "add", "192.0.2.254", "lladdr", "02:00:00:00:00:01", "dev",
                   "world", "nud", "permanent"}},
                 why))
        return false;
    for (int h = 0; h < kHomes; ++h) {
        const std::string n = std::to_string(h);
        home_[h] = tag + "h" + n;
        router_[h] = tag + "r" + n;
        for (const std::string& ns : {router_[h], home_[h]}) {
            if (!run({"ip", "netns", "add", ns}, why)) return false;
            namespaces_.push_back(ns);
        }
        const std::string wan = "wan" + n;  // the public side's end of the router's line
        const std::string gateway = "198.51.100." + std::to_string(4 * h + 1);
        const std::string lan_gateway = "10." + std::to_string(h + 1) + ".0.1";
        const std::string r = router_[h];
        const std::string home = home_[h];
        if (!run_all(
                {{"ip", "link", "add", wan, "type", "veth", "peer", "name", "isp", "netns", r},
                 {"ip", "addr", "add", gateway + "/30", "dev", wan},
                 {"ip", "link", "set", wan, "up"},
                 {"ip", "-n", r, "link", "set", "lo", "up"},
                 {"ip", "-n", r, "addr", "add", router_address(h) + "/30", "dev", "isp"},
                 {"ip", "-n", r, "link", "set", "isp", "up"},
                 {"ip", "-n", r, "route", "add", "default", "via", gateway},
                 {"ip", "-n", r, "link", "add", "lan", "type", "veth", "peer", "name", "eth0",
                  "netns", home},
                 {"ip", "-n", r, "addr", "add", lan_gateway + "/24", "dev", "lan"},
                 {"ip", "-n", r, "link", "set", "lan", "up"},
                 {"ip", "-n", home, "link", "set", "lo", "up"},
                 {"ip", "-n", home, "addr", "add", home_address(h) + "/24", "dev", "eth0"},
                 {"ip", "-n", home, "link", "set", "eth0", "up"},
                 {"ip", "-n", home, "route", "add", "default", "via", lan_gateway},
                 {"ip", "netns", "exec", r, "sysctl", "-qw", "net.ipv4.ip_forward=1"},
                 {"ip", "netns", "exec", r, "nft", "add", "table", "ip", "nat"},
                 {"ip", "netns", "exec", r, "nft", "add", "chain", "ip", "nat", "out", "{", "type",
                  "nat", "hook", "postrouting", "priority", "100", ";", "}"},
                 // Per destination: a fresh random port for every new destination, so what
                 // one server sees of a home tells nothing of what another party would
                 // reach. Otherwise the home's own port is kept (nothing else behind the
                 // router could take it), the same for every destination.
                 mapping(h) == mapping_t::per_destination
                     ? std::vector<std::string>{"ip", "netns", "exec", r, "nft", "add", "rule",
                                                "ip", "nat", "out", "oifname", "isp", "masquerade",
                                                "fully-random"}
                     : std::vector<std::string>{"ip", "netns", "exec", r, "nft", "add", "rule",
                                                "ip", "nat", "out", "oifname", "isp", "masquerade"},
                 // Nothing unasked gets in, and it is dropped without a word (as home routers
                 // do: an ICMP error would tell a relay to give up its allocation).
                 {"ip", "netns", "exec", r, "nft", "add", "table", "ip", "guard"},
                 {"ip", "netns", "exec", r, "nft", "add", "chain", "ip", "guard", "in", "{", "type",
                  "filter", "hook", "input", "priority", "0", ";", "}"},
                 {"ip", "netns", "exec", r, "nft", "add", "chain", "ip", "guard", "through", "{",
                  "type", "filter", "hook", "forward", "priority", "0", ";", "}"},
                 {"ip", "netns", "exec", r, "nft", "add", "rule", "ip", "guard", "in", "iifname",
                  "isp", "ct", "state", "new,invalid", "drop"},
                 {"ip", "netns", "exec", r, "nft", "add", "rule", "ip", "guard", "through",
                  "iifname", "isp", "ct", "state", "new,invalid", "drop"}},
                why))
            return false;
    }
    return true;
}

}  // namespace kx::test
