#pragma once
// The update check: one HTTP GET of "/Update.aspx" on a connection of its own, its reply framed by
// Content-Length (bounded), read into an _KXUpdateInfo. Every step runs on the check's strand and
// the whole check has a time limit; the result reaches the caller exactly once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cloud/web_records.h"
#include "protocol/xml_cursor.h"
#include "runtime/active_object.h"
#include "runtime/callback.h"
#include "runtime/connector.h"
#include "runtime/socket.h"
#include "runtime/timer.h"

// The hash word and the request, for the check and its tests.
namespace update_request {
// 32 upper-case hex digits of MD5("<ctype>-<version>-<word>"); build passes the version as it is
// sent (percent-encoded).
std::string hash(int32_t ctype, const char* version, const std::string& word);
// Unreserved characters as they are, every other byte as %XX.
std::string percent_encode(const char* text);
std::string build(const std::string& host, uint16_t port, int32_t ctype, const char* version,
                  const char* os, const std::string& word);
}  // namespace update_request

// Reads an update answer; code 0 or the code to deliver.
int read_update_info(const char* text, _KXUpdateInfo& info);
// Reads the child elements of the answer's "Files" element (files stands on it) into info's file
// list: count of them at most (the element's child element count, or a count a test stamps in),
// from a block the answer's size must pay for (reply_bytes, see reply_budget_t). Code 0 or the
// code to deliver.
int read_update_files(xml_cursor files, std::size_t count, std::size_t reply_bytes,
                      _KXUpdateInfo& info);

class UpdateServer : public bas::active_object_tt<UpdateServer> {
public:
    UpdateServer();
    // Host, version and os replace the kept ones only when not null.
    void set_params(const char* host, uint16_t port, int32_t ctype, const char* version,
                    const char* os);
    // Starts a check (ending one under way with 0x40800001); done gets (code, body or null).
    void start(bas::callback<void(int, const char*)> done);
    // Ends a check under way (it delivers 0x40800001); posted.
    void close_connection();
    void i_close_connection();

    void i_set_params(std::optional<std::string> host, uint16_t port, int32_t ctype,
                      std::optional<std::string> version, std::optional<std::string> os);
    void i_start(bas::callback<void(int, const char*)> done, uint32_t check);
    void on_connect(uint32_t check, int error, socket_r socket);
    void on_send(uint32_t check, int error, int bytes);
    void on_recv(uint32_t check, int error, int bytes);
    void on_timeout(uint32_t check);
    void on_clean();

private:
    void i_end(int code, const char* text);
    void i_read();
    // A done record for the socket that calls member on this check (held by it).
    socket_done_t step(void (UpdateServer::*member)(uint32_t, int, int), uint32_t check);

    connector_r connector_;
    socket_r socket_;
    timer_r timer_;
    std::string host_;
    uint16_t port_ = 0;
    int32_t ctype_ = 0;
    std::string version_;
    std::string os_;
    bool have_version_ = false;
    std::string request_;
    std::string reply_;
    char buffer_[1024];
    std::size_t header_length_ = 0;
    std::size_t content_length_ = 0;
    uint32_t check_ = 0;  // number of the check under way; stale completions carry an older one
    bool timed_out_ = false;
    bas::callback<void(int, const char*)> done_;
};
