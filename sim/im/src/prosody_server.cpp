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

#include "child_process.h"
#include "sim/cloud_certs.h"

extern char** environ;

namespace kx::sim {
namespace {

using detail::free_port;
using detail::spawn;
using detail::tail_of;
using detail::wait_bounded;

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
    detail::make_server_folder(options_.folder, "prosody", folder_, own_folder_);
    if (!lua_string_ok(folder_))
        throw std::runtime_error("unusable folder for prosody: " + folder_);
    if (!prosody_name_ok(options_.address))
        throw std::runtime_error("bad chat server address: " + options_.address);
    if (!options_.turn_host.empty() &&
        (!prosody_name_ok(options_.turn_host) || options_.turn_port == 0 ||
         (options_.turn_relay && !prosody_name_ok(options_.turn_secret))))
        throw std::runtime_error("bad TURN server settings for prosody");
    std::filesystem::create_directories(folder_ + "/data");

    try {
        port_ = options_.port ? options_.port : free_port(options_.address);
        http_port_ = options_.http_port ? options_.http_port : free_port();
        if (http_port_ == port_) http_port_ = free_port();
        if (options_.tls) {
            std::filesystem::create_directories(folder_ + "/tls");
            const cloud_certs_t certs = make_cloud_certs(
                folder_ + "/tls",
                options_.domain + ",127.0.0.1,localhost" +
                    (options_.address == "127.0.0.1" ? std::string() : "," + options_.address));
            ca_file_ = certs.ca_file;
            cert_file_ = certs.cert_file;
            key_file_ = certs.key_file;
            if (!lua_string_ok(cert_file_) || !lua_string_ok(key_file_))
                throw std::runtime_error("unusable certificate path for prosody");
        }
        write_config();
        for (const prosody_account_t& a : options_.accounts) add_account(a);
        run();
    } catch (...) {
        stop();
        throw;
    }
}

prosody_server_t::~prosody_server_t() {
    stop();
}

void prosody_server_t::run() {
    pid_ = spawn({"prosody", "--config", config_file()}, folder_ + "/prosody.out");
    // Ready when every way in answers: the clients' port, the file share's and the admin
    // socket, which each come up on their own as the server loads its modules (a room added
    // through the shell right after the start found no socket on a loaded machine).
    const std::string admin_socket = folder_ + "/data/prosody.sock";
    detail::wait_ready(pid_,
                       [&] {
                           return detail::accepts(options_.address, port_) &&
                                  detail::accepts("127.0.0.1", http_port_) &&
                                  detail::accepts_local(admin_socket);
                       },
                       options_.start_timeout, "prosody", {folder_ + "/prosody.out", log_file()});
}

void prosody_server_t::restart() {
    if (pid_ <= 0) throw std::runtime_error("prosody is not running");
    detail::end_child(pid_, options_.stop_timeout);
    pid_ = -1;
    run();
}

void prosody_server_t::end_sessions(const std::string& account) {
    if (!prosody_name_ok(account)) throw std::runtime_error("bad chat account name: " + account);
    (void)run_shell({"c2s", "close", lower_case(account) + "@" + options_.domain},
                    "sessions closed");
}

std::string prosody_server_t::turn_settings() const {
    if (options_.turn_host.empty()) return {};
    std::ostringstream c;
    if (!options_.turn_relay) {
        c << "external_services = { { type = \"stun\", transport = \"udp\", host = \""
          << options_.turn_host << "\", port = " << options_.turn_port << " } }\n";
        return c.str();
    }
    // Announced as STUN and TURN over UDP (external service discovery); the credentials of a
    // TURN entry are made from the secret the TURN server shares.
    c << "turn_external_host = \"" << options_.turn_host << "\"\n"
      << "turn_external_port = " << options_.turn_port << "\n"
      << "turn_external_secret = \"" << options_.turn_secret << "\"\n";
    if (options_.turn_credential_seconds > 0)
        c << "turn_external_ttl = " << options_.turn_credential_seconds << "\n";
    return c.str();
}

void prosody_server_t::write_config() const {
    std::ostringstream c;
    if (!options_.extra_module.empty() || !options_.room_extra_module.empty()) {
        const std::string plugins = folder_ + "/plugins";
        std::filesystem::create_directories(plugins);
        for (const auto& [name, text] :
             {std::pair{std::string("kx_extra"), &options_.extra_module},
              std::pair{std::string("kx_room_extra"), &options_.room_extra_module}}) {
            if (text->empty()) continue;
            const std::string file = plugins + "/mod_" + name + ".lua";
            std::ofstream module(file, std::ios::trunc);
            module << *text;
            if (!module) throw std::runtime_error("cannot write " + file);
        }
        c << "plugin_paths = { \"" << plugins << "\" }\n";
    }
    const std::string room_modules =
        options_.room_extra_module.empty() ? "\"muc_mam\"" : "\"muc_mam\", \"kx_room_extra\"";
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
      << (options_.turn_host.empty() ? ""
          : options_.turn_relay      ? "\"turn_external\", "
                                     : "\"external_services\", ")
      << (options_.tls ? "\"tls\", " : "")
      << (options_.extra_module.empty() ? "" : "\"kx_extra\", ") <<
        // The admin socket (in the data folder): accounts removed while the server runs.
        "\"admin_shell\" }\n"
      << "modules_disabled = { \"s2s\", \"posix\" }\n"
      << "c2s_ports = { " << port_ << " }\n"
      << "c2s_interfaces = { \"" << options_.address << "\" }\n"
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
      // The app reads what came while it was away from the archive alone: an account's archive
      // holds far more than a day of its traffic (the server's own default keeps its latest
      // 10,000 items, less than a busy day of invitations and group traffic).
      << "storage_archive_item_limit = " << options_.archive_item_limit
      << "\n"
      // A lost session is kept for a resumption, with what comes for it meanwhile: the app
      // resumes it instead of signing in afresh (which takes the old session out of every room).
      << "smacks_hibernation_time = " << options_.resume_timeout.count() << "\n"
      << "smacks_max_queue_size = 2000\n"
      << "http_file_share_size_limit = " << options_.upload_limit << "\n"
      << "http_file_share_daily_quota = " << options_.upload_limit * 64
      << "\n"
      // Clients authenticate with SCRAM, which never sends the password itself, inside TLS
      // (unless the case asked for a server without it).
      << "c2s_require_encryption = " << (options_.tls ? "true" : "false") << "\n"
      << "authentication = \"internal_hashed\"\n"
      << (options_.archives_in_memory
              ? "storage = { archive = \"memory\", muc_log = \"memory\" }\ndefault_storage = "
                "\"internal\"\n"
              : "storage = \"internal\"\n")
      << "log = { { levels = { min = \"info\" }, to = \"file\", filename = \"" << log_file()
      << "\" } }\n"
      << turn_settings() << "VirtualHost \"" << options_.domain << "\"\n"
      << "Component \"upload." << options_.domain << "\" \"http_file_share\"\n"
      << "  http_host = \"127.0.0.1\"\n"
      // The group service: any account may make rooms; a room keeps its latest messages for
      // the members who join later (what a member missed while signed out), and an archive of
      // all of them.
      << "Component \"" << muc_service() << "\" \"muc\"\n"
      << "  modules_enabled = { " << room_modules << " }\n"
      << "  muc_log_expires_after = \"never\"\n"
      << "  restrict_room_creation = false\n"
      << "  max_history_messages = 100\n"
      << "  muc_room_default_history_length = 100\n"
      << "  muc_room_locking = false\n"
      << "  muc_tombstones = false\n"
      << (options_.muc_room_cache_size > 0
              ? "  muc_room_cache_size = " + std::to_string(options_.muc_room_cache_size) + "\n"
              : std::string())
      // The chat-room service: open rooms anyone joins and leaves (the app makes none; tests
      // and administrators do). Its rooms show the occupants' accounts, and keep their latest
      // messages for the occupants who come back, and an archive of all of them.
      << "Component \"" << chatroom_service() << "\" \"muc\"\n"
      << "  modules_enabled = { " << room_modules << " }\n"
      << "  muc_log_expires_after = \"never\"\n"
      << "  restrict_room_creation = false\n"
      << "  muc_room_default_public_jids = true\n"
      << "  max_history_messages = 100\n"
      << "  muc_room_default_history_length = 100\n"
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
    write_store_file(
        "accounts", account.name,
        "return {\n\t[\"password\"] = \"" + lua_quoted(account.password) + "\";\n};\n");
}

void prosody_server_t::set_contacts(const std::string& account,
                                    const std::vector<prosody_contact_t>& contacts) {
    if (!prosody_name_ok(account)) throw std::runtime_error("bad chat account name: " + account);
    std::ostringstream list;
    list << "return {\n";
    for (const prosody_contact_t& c : contacts) {
        if (!prosody_name_ok(c.name)) throw std::runtime_error("bad chat contact name: " + c.name);
        if (c.subscription != "none" && c.subscription != "to" && c.subscription != "from" &&
            c.subscription != "both")
            throw std::runtime_error("bad subscription: " + c.subscription);
        list << "\t[\"" << lower_case(c.name) << "@" << options_.domain
             << "\"] = { subscription = \"" << c.subscription << "\"; name = \""
             << lua_quoted(c.nickname) << "\"; groups = { ";
        if (!c.group.empty()) list << "[\"" << lua_quoted(c.group) << "\"] = true; ";
        list << "}; };\n";
    }
    list << "};\n";
    write_store_file("roster", account, list.str());
}

void prosody_server_t::write_store_file(const std::string& store, const std::string& account,
                                        const std::string& text) const {
    const std::string folder = folder_ + "/data/" + store_name(options_.domain) + "/" + store;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot make " + folder + ": " + ec.message());
    const std::string file = folder + "/" + store_name(lower_case(account)) + ".dat";
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + temporary);
    }
    std::filesystem::rename(temporary, file, ec);
    if (ec) throw std::runtime_error("cannot write " + file + ": " + ec.message());
}

void prosody_server_t::remove_account(const std::string& name) {
    if (!prosody_name_ok(name)) throw std::runtime_error("bad chat account name: " + name);
    // Through the running server, so that it ends the account's sessions as removed.
    (void)run_shell({"user", "delete", name + "@" + options_.domain}, "OK");
}

void prosody_server_t::add_room(const std::string& service, const prosody_room_t& room) {
    if (service != muc_service() && service != chatroom_service())
        throw std::runtime_error("no room service " + service);
    if (!prosody_name_ok(room.id) || (!room.owner.empty() && !prosody_name_ok(room.owner)))
        throw std::runtime_error("bad room: " + room.id);
    for (const std::string* text : {&room.name, &room.description})
        if (text->find_first_of("\n\r") != std::string::npos)
            throw std::runtime_error("a line break in the room's texts: " + room.id);
    // Lua run by the server itself ("> " code of its shell): the room's settings through the
    // room's own calls, and saved, as the room's owner would configure it.
    const std::string jid = room.id + "@" + service;
    const std::string done = "room " + jid + " ready";
    std::ostringstream lua;
    lua << ">local muc = prosody.hosts[\"" << lua_quoted(service) << "\"].modules.muc; "
        << "local jid = \"" << lua_quoted(jid) << "\"; "
        << "local room = muc.get_room_from_jid(jid) or assert(muc.create_room(jid)); "
        << "room:set_name(\"" << lua_quoted(room.name) << "\"); "
        << "room:set_description(\"" << lua_quoted(room.description) << "\"); "
        << "room:set_persistent(true); room:set_public(true); "
        << "room:set_members_only(" << (room.members_only ? "true" : "false") << "); "
        << "room:set_whois(\"anyone\"); ";
    if (!room.owner.empty())
        lua << "room:set_affiliation(true, \"" << lua_quoted(room.owner + "@" + options_.domain)
            << "\", \"owner\"); ";
    lua << "room:save(true); return \"" << lua_quoted(done) << "\"";
    (void)run_shell({lua.str()}, done);
}

std::string prosody_server_t::run_lua(const std::string& code, const std::string& expected) const {
    return run_shell({">" + code}, expected);
}

std::string prosody_server_t::run_shell(const std::vector<std::string>& command,
                                        const std::string& expected) const {
    if (pid_ <= 0) throw std::runtime_error("prosody is not running");
    const std::string output = folder_ + "/prosodyctl-shell.out";
    std::error_code ec;
    std::filesystem::remove(output, ec);
    std::vector<std::string> argv{"prosodyctl", "--config", config_file(), "shell"};
    argv.insert(argv.end(), command.begin(), command.end());
    const pid_t pid = spawn(argv, output);
    const int status = wait_bounded(pid, options_.start_timeout);
    const std::string said = tail_of(output);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        said.find(expected) == std::string::npos)
        throw std::runtime_error("the server's shell refused " + command.front().substr(0, 60) +
                                 ":\n" + said);
    return said;
}

void prosody_server_t::stop() {
    detail::stop_server(pid_, options_.stop_timeout, folder_, own_folder_);
}

}  // namespace kx::sim
