/*
 * Builds the update request, carries it over one connection and turns the answer into an
 * _KXUpdateInfo. A check runs as a chain of completions: connect, send, then receive after receive
 * until the announced body length is in, and i_end hands the result to the callback. The steps
 * share the request, the reply so far and the check number; each completion brings the number it
 * was started with, and a stale one returns at once. The body is delivered as raw text, and
 * read_update_info parses it separately. Parameters must be set before start, because the request
 * is built when the check begins.
 */
#include "update/update_check.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cloud/cloud_codes.h"
#include "cloud/cloud_settings.h"
#include "digest/md5.h"
#include "protocol/xml_cursor.h"
#include "runtime/memory.h"
#include "runtime/timing.h"
#include "service/field_reading.h"
#include "service/list_reply.h"
#include "service/reply_budget.h"

namespace update_request {

// A null version counts as empty, so type 3 without a version hashes "3--" followed by the word.
std::string hash(int32_t ctype, const char* version, const std::string& word) {
    std::string input = std::to_string(ctype) + "-" + (version ? version : "") + "-" + word;
    unsigned char digest[16];
    CMD5Crypt md5;
    md5.digest(digest, reinterpret_cast<const unsigned char*>(input.data()),
               static_cast<unsigned int>(input.size()));
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : digest) {
        // The high half of the byte goes first: 0x3A becomes "3A".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string percent_encode(const char* text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        // The unsigned value matters twice: isalnum is undefined for negative characters, and the
        // shifts below index digits with it. A space (0x20) comes out as "%20".
        auto c = static_cast<unsigned char>(*p);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string build(const std::string& host, uint16_t port, int32_t ctype, const char* version,
                  const char* os, const std::string& word) {
    // The version goes out percent-encoded (a raw space or line end would break the request
    // line), and the hash is taken over exactly the text that goes out, as the server reads it.
    const std::string sent_version = percent_encode(version);
    std::string r = "GET /Update.aspx?ctype=" + std::to_string(ctype);
    r += "&version=" + sent_version;
    // The os is left out when null or empty, and the hash does not cover it.
    if (os && *os) r += "&os=" + percent_encode(os);
    r += "&hash=" + hash(ctype, sent_version.c_str(), word) + " HTTP/1.1\r\n";
    r += "Host:" + host + ":" + std::to_string(port) + "\r\n";
    r += "Accept:*/*\r\nConnection:Keep-Alive\r\n\r\n";
    return r;
}

}  // namespace update_request

int read_update_info(const char* body, _KXUpdateInfo& info) {
    // A body that would cost too much as a document is refused before it is read into one.
    if (body && !cloud_reply::document_fits(body)) return cloud_err_malformed;
    xml_cursor doc;
    // The comma expression calls root() for its effect first, and only then asks whether the
    // cursor stands on a node.
    if (!body || doc.decode(body) != 0 || (doc.root(), !doc.node())) {
        // Not XML: the service's number at the start of the body; without one the answer is
        // malformed (never an empty success).
        const char* p = body ? body : "";
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        // Text that doesn't start with a number gives 0, and so does a literal "0"; both end as
        // malformed.
        long number = std::strtol(p, nullptr, 10);
        return number != 0 ? static_cast<int>(number) : cloud_err_malformed;
    }
    using cloud_fields::text;
    text(doc, "Name", info.Name);
    text(doc, "Version", info.Version);
    info.Importance = cloud_fields::number(doc, "Importance", 0, -1);
    info.PackageType = cloud_fields::number(doc, "PackageType", 0, -1);
    {
        // first_child moves the cursor, so the search runs on a copy and doc stays where the later
        // fields are looked up.
        xml_cursor at = doc;
        if (at.first_child("ForceUpdate")) {
            char* t = at.get_string();
            // Only the exact lower-case "true" sets the flag; "True" or "1" clears it. Without the
            // element the field keeps its value.
            info.ForceUpdate = t && std::strcmp(t, "true") == 0;
            mem_free(t);
        }
    }
    text(doc, "ReleaseDate", info.ReleaseDate);
    text(doc, "ReleaseNotes", info.ReleaseNotes);
    text(doc, "License", info.License);
    text(doc, "Message", info.Message);
    xml_cursor files = doc;
    // An answer without "Files" is a success, and the file list stays untouched; a "Files" element
    // with no children is malformed.
    if (!files.first_child("Files")) return cloud_ok;
    int read = read_update_files(files, cloud_reply::count_entries(files, nullptr),
                                 std::strlen(body), info);
    // The fields read above are dropped too, so a failed answer leaves no half-filled info.
    if (read != cloud_ok) info = _KXUpdateInfo();
    return read;
}

// The cursor is taken by value, so the caller's stays on "Files". Each failure returns before
// info's list is touched.
int read_update_files(xml_cursor files, std::size_t count, std::size_t reply_bytes,
                      _KXUpdateInfo& info) {
    if (count == 0 || !files.first_element()) return cloud_err_malformed;
    cloud_reply::reply_budget_t budget(reply_bytes);
    // FileCount is an int32_t, so a larger count could not be stored. The budget is charged before
    // the block is allocated, so that a small reply can't claim a large one.
    if (count > static_cast<std::size_t>(INT32_MAX) ||
        !budget.take(count, sizeof(_UpdateFileInfo), "Update files"))
        return cloud_err_over_budget;
    // The zeroed block ends each name: at most sizeof f.Name - 1 bytes are copied, and the last
    // one stays 0.
    auto* block =
        static_cast<_UpdateFileInfo*>(mem_alloc_zero_array(count, sizeof(_UpdateFileInfo)));
    if (!block) return bio_err_not_created;
    // The old list goes only once the new block exists.
    mem_free(info.Files);
    info.Files = block;
    std::size_t filled = 0;
    while (filled < count) {
        _UpdateFileInfo& f = block[filled++];
        if (char* name = files.get_attribute("Name")) {
            std::size_t n = std::min(std::strlen(name), sizeof f.Name - 1);
            std::memcpy(f.Name, name, n);
            mem_free(name);
        }
        cloud_fields::copy_text(files, f.Text);
        // The elements may run out before count does: with a count of 5 and 3 elements, FileCount
        // becomes 3 and the other two entries stay zeroed.
        if (!files.next_element()) break;
    }
    info.FileCount = static_cast<int32_t>(filled);
    return cloud_ok;
}

UpdateServer::UpdateServer() : connector_(bio_new), socket_(bio_new), timer_(bio_new) {
    strand_r strand = get_strand();
    connector_.open(strand);
    socket_.set_strand(strand);
}

void UpdateServer::set_params(const char* host, uint16_t port, int32_t ctype, const char* version,
                              const char* os) {
    // Posted, so that a check under way never sees them change.
    bas::post_call(
        this, &UpdateServer::i_set_params,
        std::optional<std::string>(host ? std::optional<std::string>(host) : std::nullopt), port,
        ctype, version ? std::optional<std::string>(version) : std::nullopt,
        os ? std::optional<std::string>(os) : std::nullopt);
}

void UpdateServer::i_set_params(std::optional<std::string> host, uint16_t port, int32_t ctype,
                                std::optional<std::string> version, std::optional<std::string> os) {
    if (host) host_ = *host;
    if (version) {
        version_ = *version;
        have_version_ = true;
    }
    if (os) os_ = *os;
    port_ = port;
    ctype_ = ctype;
}

void UpdateServer::start(bas::callback<void(int, const char*)> done) {
    bas::post_call(this, &UpdateServer::i_start, std::move(done), 0u);
}

void UpdateServer::i_start(bas::callback<void(int, const char*)> done, uint32_t) {
    // This must come before done_ is replaced, or the earlier caller would never get its result.
    if (done_.valid()) i_end(cloud_err_io, nullptr);  // a new check ends the one under way
    socket_.close_socket();
    done_ = std::move(done);
    // From here on, completions of the earlier check carry an older number and are ignored.
    uint32_t check = ++check_;
    timed_out_ = false;
    request_ =
        update_request::build(host_, port_, ctype_, have_version_ ? version_.c_str() : nullptr,
                              os_.c_str(), kx::cloud_settings().update_word);
    reply_.clear();
    // A header length of 0 means that the end of the header hasn't been found yet.
    header_length_ = content_length_ = 0;
    bas::callback<void()> expire(
        bas::bind_member(make_retained(this), &UpdateServer::on_timeout, check));
    expire.set_strand(get_strand());
    // One timer covers the whole check; the reads don't restart it.
    timer_.wait(static_cast<int>(kx::timing().cloud_reply_timeout_ms), expire.get());
    bas::callback<void(int, socket_r)> connected(
        bas::bind_member(make_retained(this), &UpdateServer::on_connect, check));
    connector_.connect(socket_, host_.c_str(), port_, connected.get());
}

void UpdateServer::close_connection() {
    bas::post_call(this, &UpdateServer::i_close_connection);
}

void UpdateServer::i_close_connection() {
    // The result goes out before the socket closes, so a completion caused by closing finds no
    // callback and returns.
    if (done_.valid()) i_end(cloud_err_io, nullptr);
    socket_.close_socket();
}

void UpdateServer::on_timeout(uint32_t check) {
    if (check != check_ || !done_.valid()) return;
    // Nothing is delivered here: when the pending step then completes with an error, this flag
    // turns its code into cloud_err_timeout.
    timed_out_ = true;
    socket_.close_socket();
}

void UpdateServer::on_connect(uint32_t check, int error, socket_r) {
    if (check != check_ || !done_.valid()) return;
    if (error) {
        i_end(timed_out_ ? cloud_err_timeout : cloud_err_io, nullptr);
        return;
    }
    socket_done_t sent = step(&UpdateServer::on_send, check);
    // The request is a member, so its bytes outlive this call while the send is under way.
    socket_.send(request_.data(), static_cast<unsigned int>(request_.size()), sent.get());
}

socket_done_t UpdateServer::step(void (UpdateServer::*member)(uint32_t, int, int), uint32_t check) {
    // The socket calls a done record as (unsigned int, unsigned int); the steps read int.
    return socket_done_t(
        [self = make_retained(this), member, check](unsigned int error, unsigned int bytes) {
            (self.get()->*member)(check, static_cast<int>(error), static_cast<int>(bytes));
        });
}

void UpdateServer::on_send(uint32_t check, int error, int) {
    if (check != check_ || !done_.valid()) return;
    if (error) {
        i_end(timed_out_ ? cloud_err_timeout : cloud_err_io, nullptr);
        return;
    }
    i_read();
}

void UpdateServer::i_read() {
    std::memset(buffer_, 0, sizeof buffer_);
    socket_done_t got = step(&UpdateServer::on_recv, check_);
    // Only a finished send or receive leads here, so a check has one receive at a time using the
    // buffer.
    socket_.recv_some(buffer_, sizeof buffer_ - 1, got.get());
}

void UpdateServer::on_recv(uint32_t check, int error, int bytes) {
    if (check != check_ || !done_.valid()) return;
    // Zero bytes before the body is complete count as a failure, not as the end of the reply.
    if (error || bytes <= 0) {
        i_end(timed_out_ ? cloud_err_timeout : cloud_err_io, nullptr);
        return;
    }
    uint32_t limit = kx::cloud_settings().reply_limit;
    // The limit covers header and body together and is tested before the bytes are added.
    if (reply_.size() + static_cast<std::size_t>(bytes) > limit) {
        i_end(cloud_err_malformed, nullptr);
        return;
    }
    reply_.append(buffer_, static_cast<std::size_t>(bytes));
    if (header_length_ == 0) {
        std::size_t name = reply_.find("Content-Length");
        // The blank line is sought from the length field onwards; until it has arrived, reading
        // goes on.
        std::size_t end = name == std::string::npos ? name : reply_.find("\r\n\r\n", name);
        if (end != std::string::npos) {
            // 14 characters of name plus a colon and a space. In "Content-Length:" followed
            // directly by the blank line, the end lies at 15, before the value, and the reply is
            // refused.
            std::size_t value = name + 16;
            if (end <= value) {
                i_end(cloud_err_malformed, nullptr);
                return;
            }
            // The length: digits only, at least one, within the reply limit.
            std::size_t length = 0;
            std::size_t digits = 0;
            for (std::size_t i = value;
                 i < reply_.size() && std::isdigit(static_cast<unsigned char>(reply_[i])); ++i) {
                // An eleventh digit stops the loop before it is added to the length.
                if (++digits > 10) break;
                length = length * 10 + static_cast<std::size_t>(reply_[i] - '0');
            }
            if (digits == 0 || digits > 10 || length > limit) {
                i_end(cloud_err_malformed, nullptr);
                return;
            }
            content_length_ = length;
            header_length_ = end + 4;
            std::size_t space = reply_.find(' ');
            // In "HTTP/1.1 200 OK" the number after the first space is 200.
            int status = space == std::string::npos ? 0 : std::atoi(reply_.c_str() + space + 1);
            // Another status is itself the code delivered, without waiting for the body.
            if (status != 200) {
                i_end(status, nullptr);
                return;
            }
        }
    }
    // With a header of 120 bytes and a length of 300, reading goes on until 420 bytes are in.
    if (header_length_ == 0 || reply_.size() < header_length_ + content_length_) {
        i_read();
        return;
    }
    std::string body = reply_.substr(header_length_, content_length_);
    // The text belongs to the local body, so the callback may use it only during the call.
    i_end(cloud_ok, body.c_str());
}

void UpdateServer::i_end(int code, const char* text) {
    timer_.cancel();
    // The callback is moved out and done_ emptied before the call, so whatever ends the check
    // again finds nothing to deliver.
    bas::callback<void(int, const char*)> done = std::move(done_);
    done_.reset();
    if (done.valid()) done.i_call(code, text);
}

void UpdateServer::on_clean() {
    timer_.cancel();
    timer_.reset();
    connector_.close();
    connector_.reset();
    socket_.close_socket();
    socket_.reset();
    // The callback is dropped here without being called.
    done_.reset();
}
