#pragma once
// The web-service transport's reading of an HTTP reply: framing the bytes as they arrive,
// splitting status, header and body, and taking the service's cookies. Pure functions over text,
// so that the fuzz target and the tests drive them without a socket.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/cloud_settings.h"

namespace cloud_http {

// Accumulates one reply and tells when it is whole.
//  - With a Content-Length, the reply is whole once the header, the blank line and that many body
//    bytes have arrived; an end marker earlier in the stream does not end it.
//  - Without one, it is whole as soon as its header and blank line have arrived (the body is
//    what came with them), or earlier when the text ends in ":Envelope>" or in "</html>" /
//    "</HTML>" and two more characters (the end of a SOAP envelope or of an HTML error page).
//  - A reply that grows past the limit, or announces a length past it, is malformed.
//  - The text is one buffer: with a Content-Length it is sized once for the whole reply, so a
//    large reply is never copied while it grows.
class reply_framer_t {
public:
    enum class state { more, complete, malformed };

    explicit reply_framer_t(uint32_t limit = kx::k_default_cloud_reply_limit) : limit_(limit) {}
    void set_limit(uint32_t limit) { limit_ = limit; }
    // Forgets the reply (keeps the text's memory).
    void reset();
    state append(const char* data, std::size_t n);
    // The peer closed the connection: complete when what arrived is a whole reply, malformed when
    // nothing arrived, the header is cut short, the body is shorter than its Content-Length, or a
    // body without a length ends without its end marker.
    state at_end_of_stream() const;

    const std::string& text() const { return text_; }
    bool header_found() const { return header_end_ != npos; }
    bool has_length() const { return has_length_; }
    uint64_t content_length() const { return content_length_; }
    // Position of the "\r\n\r\n" that ends the header.
    std::size_t header_end() const { return header_end_; }
    // More bytes arrived than the reply announced: the connection is out of step.
    bool overrun() const;
    // Drops the bytes past the announced length (after an overrun).
    void trim_to_length();

    static constexpr std::size_t npos = std::string::npos;

private:
    state check();

    uint32_t limit_;
    std::string text_;
    std::size_t header_end_ = npos;
    bool has_length_ = false;
    uint64_t content_length_ = 0;
};

// Reads a Content-Length value as the service's peers write it: every digit counts, right to
// left, and every other character is skipped ("1 2" is 12, no digit is 0). False when the value
// has more digits than any length the transport accepts.
bool read_content_length(std::string_view value, uint64_t& out);

// A whole reply split for the transport.
struct reply_parts_t {
    enum kind_t { empty, ok, fault, status_error } kind = empty;
    std::string_view header;      // up to and including the CR LF of the last header line
    std::string_view body;        // from that CR LF's end: "\r\n" then the payload
    std::string_view fault_text;  // for a 500 fault: from the blank line on
};
reply_parts_t split_reply(std::string_view reply, bool has_length, uint64_t content_length);

// Takes the cookies that the header sets into cookie_a (the last one) and cookie_b (the one
// before it); the ASP.NET session cookie is never taken, and a cookie is only ever replaced.
void take_cookies(std::string_view header, std::string& cookie_a, std::string& cookie_b);

// The header line "Connection: close" (any case): the service ends the connection after this
// reply, so it cannot carry another.
bool says_close(std::string_view header);

}  // namespace cloud_http
