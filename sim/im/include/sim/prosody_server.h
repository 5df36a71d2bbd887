#pragma once
// A prosody chat server on loopback for tests and the main job: its own configuration file, its
// data and log in a folder of its own (a fresh temporary one unless given), one virtual host,
// client connections on a free port of 127.0.0.1 or of a given address (TLS required, see
// `tls`), and HTTP on another free loopback port for the file-share component "upload.<domain>",
// and the group service "conference.<domain>" (nothing else: no server-to-server). The host keeps
// stream management (a lost session kept for a resumption for `resume_timeout`, with up to 2,000
// stanzas that come for it meanwhile), the message archive, message carbons and the block list;
// messages to an offline account are kept for it as well (clients drop what they already have by
// id). Accounts are registered before it starts and may be added while it runs. Runs as a child
// process until stop() or destruction; every wait is bounded.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kx::sim {

struct prosody_account_t {
    std::string name;
    std::string password;
};

// An entry of an account's contact list: another account of the host.
struct prosody_contact_t {
    std::string name;      // the account
    std::string nickname;  // as the list names it (any text without line breaks)
    std::string group;     // empty: none
    // Whose presence goes to whom: "none" (nobody's), "to" (the contact's to the account),
    // "from" (the account's to the contact) or "both".
    std::string subscription = "none";
};

// A room the server holds from its making on, as an administrator would make it: lasting,
// listed by its service, showing its occupants' accounts.
struct prosody_room_t {
    std::string id;           // the room's name on its service (a node: no "@" or "/")
    std::string name;         // as the service lists it (any text without line breaks)
    std::string description;  // any text without line breaks
    std::string owner;        // an account of the host owning the room; empty: none
    bool members_only = false;
};

struct prosody_options_t {
    std::string domain;  // the virtual host, e.g. "store.kxdemo"
    std::vector<prosody_account_t> accounts;
    std::string folder;  // empty: a new temporary folder, removed when the server stops
    // Where client connections are taken (an IPv4 address of this machine); the certificate
    // names it besides 127.0.0.1.
    std::string address = "127.0.0.1";
    uint16_t port = 0;       // 0: a free one
    uint16_t http_port = 0;  // the file share's; 0: a free one
    // Client connections must be encrypted (STARTTLS) with a certificate for the domain and
    // 127.0.0.1 issued by a throw-away authority made at start (`ca_file()`). Off: no TLS at
    // all (for the case of a server that offers none).
    bool tls = true;
    // Largest stanza the server takes from a client; 0: the server's default (256 KiB). A
    // client that sends a larger one has its stream ended ("policy-violation").
    std::size_t stanza_size_limit = 0;
    // Largest file the share accepts.
    std::size_t upload_limit = 16 * 1024 * 1024;
    // The items an account's message archive keeps: past it, the oldest are dropped. Far more
    // than a day of an account's traffic by default (a test may make it small).
    std::size_t archive_item_limit = 1000000;
    // Where the server keeps the message archives: false, in its files (which it reads whole
    // for every page asked of an archive); true, in its memory (lost when it stops), where a
    // page costs about what the page holds.
    bool archives_in_memory = false;
    // A module of the caller's own (its Lua source) the host loads besides its own: a test's
    // server that misbehaves in one way. Empty: none.
    std::string extra_module;
    // The same for the group and chat-room services (loaded on both): a room's archive that
    // misbehaves. Empty: none.
    std::string room_extra_module;
    // Rooms of the group service the server keeps in its memory (0: its default, 100). Past it,
    // the server writes a room out and reads another in for every presence to a room not in
    // memory, each write with its list of every room: a session's end in 1,000 groups then holds
    // up the whole server for minutes. The tests' accounts are in thousands of groups.
    std::size_t muc_room_cache_size = 20000;
    // How long a session that lost its connection may be resumed (stream management).
    std::chrono::seconds resume_timeout{60};
    // A TURN (and STUN) server the host announces to its clients through external service
    // discovery, with short-lived credentials made from the shared secret; none when the host
    // is empty. Without `turn_relay` it is announced as a STUN server alone (no secret needed).
    std::string turn_host;
    uint16_t turn_port = 0;
    std::string turn_secret;
    bool turn_relay = true;
    // How long the TURN credentials it hands out stay good, in seconds; 0: the server's default
    // (a day).
    int turn_credential_seconds = 0;
    std::chrono::milliseconds start_timeout{15000};
    std::chrono::milliseconds stop_timeout{5000};
};

class prosody_server_t {
public:
    // Starts the server and returns once its clients' port, its file share and its admin socket
    // accept connections. Throws std::runtime_error with the reason (and the end of prosody's
    // log) when it cannot.
    explicit prosody_server_t(prosody_options_t options);
    ~prosody_server_t();
    prosody_server_t(const prosody_server_t&) = delete;
    prosody_server_t& operator=(const prosody_server_t&) = delete;

    uint16_t port() const { return port_; }
    uint16_t http_port() const { return http_port_; }
    // The file-share component's address ("upload." and the domain).
    std::string upload_service() const { return "upload." + options_.domain; }
    // The group (multi-user chat) component's address ("conference." and the domain).
    std::string muc_service() const { return "conference." + options_.domain; }
    std::string chatroom_service() const { return "chatrooms." + options_.domain; }
    const std::string& domain() const { return options_.domain; }
    const std::string& folder() const { return folder_; }
    std::string log_file() const { return folder_ + "/prosody.log"; }
    // The PEM file of the authority that issued the server's certificate (what a client trusts);
    // empty without TLS.
    const std::string& ca_file() const { return ca_file_; }

    // Registers (or re-keys) an account; works while the server runs. Throws on failure.
    void add_account(const prosody_account_t& account);
    // Writes the contact list of `account` straight into the server's store, as the server
    // itself keeps it: for an account that has not signed in since the server started. A
    // contact's subscription is as given ("none" unless said: the server then sends nothing to or
    // for them at a sign-in). Throws on failure.
    void set_contacts(const std::string& account, const std::vector<prosody_contact_t>& contacts);
    // Removes an account from the running server, which ends its sessions ("not-authorized").
    // Throws on failure.
    void remove_account(const std::string& name);
    // Ends every session of the account, one kept for a resumption after its connection was
    // lost included (as the end of the time it is kept does): a client asking to resume it is
    // refused. Throws on failure.
    void end_sessions(const std::string& account);
    // Ends the server and starts it again on the same port, data and certificates: every
    // session is gone, what the server stores is kept. Throws when it does not come back.
    void restart();
    // Makes a room on the running server's group service (`muc_service()`) or chat-room
    // service (`chatroom_service()`), or gives an existing one the settings; it lasts until
    // destroyed. Throws on failure.
    void add_room(const std::string& service, const prosody_room_t& room);
    // Runs Lua in the running server (its administration shell's "> " code, whose value it
    // prints) and returns what the shell said; throws when it fails or does not say `expected`.
    // How a test steers a module of its own (`extra_module`, `room_extra_module`).
    std::string run_lua(const std::string& code, const std::string& expected) const;
    // Ends the server (SIGTERM, then SIGKILL after the stop time-out). Idempotent.
    void stop();

private:
    // Starts the process on the written configuration and waits until every way in answers.
    void run();
    void write_config() const;
    std::string turn_settings() const;
    // Writes `text` as the account's file of the store named `store` ("accounts", "roster"), in
    // one step (a reader sees the old file or the new one).
    void write_store_file(const std::string& store, const std::string& account,
                          const std::string& text) const;
    std::string config_file() const { return folder_ + "/prosody.cfg.lua"; }
    // Runs one command in the running server's administration shell and returns what it said;
    // throws when it fails or does not say `expected`.
    std::string run_shell(const std::vector<std::string>& command,
                          const std::string& expected) const;

    prosody_options_t options_;
    std::string folder_;
    bool own_folder_ = false;
    uint16_t port_ = 0;
    uint16_t http_port_ = 0;
    std::string ca_file_, cert_file_, key_file_;
    pid_t pid_ = -1;
};

// Whether the names are safe to put into prosody's configuration (letters, digits, ".", "-",
// "_"); the server refuses others.
bool prosody_name_ok(const std::string& text);

}  // namespace kx::sim
