#include "sim/prosody_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sim/cloud_certs.h"

extern char** environ;

namespace kx::sim {
namespace {

using clock_type = std::chrono::steady_clock;

// The child's output goes to `output`; returns its pid or throws.
pid_t spawn(const std::vector<std::string>& args, const std::string& output) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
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
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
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
        if (r < 0 && errno != EINTR) return -1;
        if (clock_type::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("no socket for a free port");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    if (port == 0) throw std::runtime_error("no free port on 127.0.0.1");
    return port;
}

bool accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::string tail_of(const std::string& file, std::size_t max_bytes = 2000) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > max_bytes ? text.substr(text.size() - max_bytes) : text;
}

// A path put into a Lua string of the configuration.
bool lua_string_ok(const std::string& text) {
    return text.find_first_of("\"\\\n\r") == std::string::npos;
}

// A name as the server's file store spells it in paths: every byte that is not a letter or a
// digit as "%" and two lower-case hex digits.
std::string store_name(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte)) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

// Account names are case-insensitive: the server looks them up in lower case.
std::string lower_case(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The inside of a Lua string literal holding `text` byte for byte: anything but a letter or a
// digit as a decimal escape, so that no password can end the literal.
std::string lua_quoted(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte)) {
            out += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03u", unsigned(byte));
            out += escape;
        }
    }
    return out;
}

}  // namespace

bool prosody_name_ok(const std::string& text) {
    if (text.empty() || text.size() > 255) return false;
    for (const char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

prosody_server_t::prosody_server_t(prosody_options_t options) : options_(std::move(options)) {
    if (!prosody_name_ok(options_.domain))
        throw std::runtime_error("bad chat domain: " + options_.domain);
    for (const prosody_account_t& a : options_.accounts)
        if (!prosody_name_ok(a.name)) throw std::runtime_error("bad chat account name: " + a.name);
    if (options_.folder.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kx-prosody-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder for prosody");
        folder_ = tmpl;
        own_folder_ = true;
    } else {
        folder_ = options_.folder;
        std::filesystem::create_directories(folder_);
    }
    if (!lua_string_ok(folder_))
        throw std::runtime_error("unusable folder for prosody: " + folder_);
    std::filesystem::create_directories(folder_ + "/data");

    try {
        port_ = options_.port ? options_.port : free_port();
        http_port_ = options_.http_port ? options_.http_port : free_port();
        if (http_port_ == port_) http_port_ = free_port();
        if (options_.tls) {
            std::filesystem::create_directories(folder_ + "/tls");
            const cloud_certs_t certs =
                make_cloud_certs(folder_ + "/tls", options_.domain + ",127.0.0.1,localhost");
            ca_file_ = certs.ca_file;
            cert_file_ = certs.cert_file;
            key_file_ = certs.key_file;
            if (!lua_string_ok(cert_file_) || !lua_string_ok(key_file_))
                throw std::runtime_error("unusable certificate path for prosody");
        }
        write_config();
        for (const prosody_account_t& a : options_.accounts) add_account(a);
        pid_ = spawn({"prosody", "--config", config_file()}, folder_ + "/prosody.out");
        const auto deadline = clock_type::now() + options_.start_timeout;
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("prosody ended at start:\n" +
                                         tail_of(folder_ + "/prosody.out") + tail_of(log_file()));
            }
            if (accepts(port_)) break;
            if (clock_type::now() >= deadline)
                throw std::runtime_error("prosody did not listen in time:\n" + tail_of(log_file()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (...) {
        stop();
        throw;
    }
}

prosody_server_t::~prosody_server_t() {
    stop();
}

void prosody_server_t::write_config() const {
    std::ostringstream c;
    // Running as root is refused by prosody unless said so; it is said only then.
    if (geteuid() == 0) c << "run_as_root = true\n";
    // Global (before the hosts and components).
    if (options_.tls)
        c << "ssl = { certificate = \"" << cert_file_ << "\", key = \"" << key_file_ << "\" }\n";
    if (options_.stanza_size_limit > 0)
        c << "c2s_stanza_size_limit = " << options_.stanza_size_limit << "\n";
    c << "daemonize = false\n"
      << "data_path = \"" << folder_ << "/data\"\n"
      << "certificates = \"" << folder_ << "\"\n"
      << "modules_enabled = { \"roster\", \"saslauth\", \"disco\", \"ping\", \"presence\", "
         "\"message\", \"iq\", \"vcard\", \"private\", \"blocklist\", "
         "\"smacks\", \"mam\", \"carbons\", "
      << (options_.tls ? "\"tls\", " : "") <<
        // The admin socket (in the data folder): accounts removed while the server runs.
        "\"admin_shell\" }\n"
      << "modules_disabled = { \"s2s\", \"posix\" }\n"
      << "c2s_ports = { " << port_ << " }\n"
      << "c2s_interfaces = { \"127.0.0.1\" }\n"
      << "c2s_direct_tls_ports = {}\nlegacy_ssl_ports = {}\n"
      << "s2s_ports = {}\nhttps_ports = {}\n"
      << "http_ports = { " << http_port_ << " }\n"
      << "http_interfaces = { \"127.0.0.1\" }\n"
      << "http_external_url = \"http://127.0.0.1:" << http_port_
      << "/\"\n"
      // Every message is archived (not only for clients that asked), so that a client's first
      // catch-up finds what reached it before.
      << "default_archive_policy = true\n"
      << "archive_expires_after = \"never\"\n"
      << "smacks_hibernation_time = " << options_.resume_timeout.count() << "\n"
      << "http_file_share_size_limit = " << options_.upload_limit << "\n"
      << "http_file_share_daily_quota = " << options_.upload_limit * 64
      << "\n"
      // Clients authenticate with SCRAM, which never sends the password itself, inside TLS
      // (unless the case asked for a server without it).
      << "c2s_require_encryption = " << (options_.tls ? "true" : "false") << "\n"
      << "authentication = \"internal_hashed\"\n"
      << "storage = \"internal\"\n"
      << "log = { { levels = { min = \"info\" }, to = \"file\", filename = \"" << log_file()
      << "\" } }\n"
      << "VirtualHost \"" << options_.domain << "\"\n"
      << "Component \"upload." << options_.domain << "\" \"http_file_share\"\n"
      << "  http_host = \"127.0.0.1\"\n"
      // The group service: any account may make rooms; a room keeps its latest messages for
      // the members who join later (what a member missed while signed out).
      << "Component \"" << muc_service() << "\" \"muc\"\n"
      << "  restrict_room_creation = false\n"
      << "  max_history_messages = 100\n"
      << "  muc_room_default_history_length = 100\n"
      << "  muc_room_locking = false\n"
      << "  muc_tombstones = false\n"
      // The chat-room service: open rooms anyone joins and leaves (the app makes none; tests
      // and administrators do).
      << "Component \"" << chatroom_service() << "\" \"muc\"\n"
      << "  restrict_room_creation = false\n"
      << "  muc_room_locking = false\n"
      << "  muc_tombstones = false\n";
    std::ofstream out(config_file(), std::ios::trunc);
    out << c.str();
    if (!out) throw std::runtime_error("cannot write " + config_file());
}

void prosody_server_t::add_account(const prosody_account_t& account) {
    if (!prosody_name_ok(account.name))
        throw std::runtime_error("bad chat account name: " + account.name);
    // Written straight into the server's account store, as its own registration would, which
    // costs no process start: tests make fresh accounts for every case. The password goes in
    // plain; the server keeps only its salted hash from the first sign-in on. The store reads
    // the file at each look-up, so this works while the server runs.
    const std::string folder = folder_ + "/data/" + store_name(options_.domain) + "/accounts";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot make " + folder + ": " + ec.message());
    const std::string file = folder + "/" + store_name(lower_case(account.name)) + ".dat";
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "return {\n\t[\"password\"] = \"" << lua_quoted(account.password) << "\";\n};\n";
        if (!out.flush()) throw std::runtime_error("cannot write " + temporary);
    }
    std::filesystem::rename(temporary, file, ec);
    if (ec) throw std::runtime_error("cannot register " + account.name + ": " + ec.message());
}

void prosody_server_t::remove_account(const std::string& name) {
    if (!prosody_name_ok(name)) throw std::runtime_error("bad chat account name: " + name);
    if (pid_ <= 0) throw std::runtime_error("prosody is not running");
    // Through the running server, so that it ends the account's sessions as removed.
    const std::string output = folder_ + "/prosodyctl-shell.out";
    std::error_code ec;
    std::filesystem::remove(output, ec);
    const pid_t pid = spawn({"prosodyctl", "--config", config_file(), "shell", "user", "delete",
                             name + "@" + options_.domain},
                            output);
    const int status = wait_bounded(pid, options_.start_timeout);
    const std::string said = tail_of(output);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        said.find("OK") == std::string::npos)
        throw std::runtime_error("cannot remove " + name + ":\n" + said);
}

void prosody_server_t::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (wait_bounded(pid_, options_.stop_timeout) < 0) {
            // wait_bounded killed it
        }
        pid_ = -1;
    }
    if (own_folder_ && !folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        own_folder_ = false;
    }
}

}  // namespace kx::sim
