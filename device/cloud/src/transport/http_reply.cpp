/*
 * Frames an HTTP reply from the bytes as they arrive, then splits it and reads its cookies and its
 * Connection line. append finds the header once and notes where it ends and what length it
 * announces; check, at_end_of_stream and overrun judge by those notes, so reset has to run before
 * the next reply. The views that split_reply returns point into the text it was given and end when
 * that text changes.
 */
#include "transport/http_reply.h"

#include <algorithm>
#include <cctype>

namespace cloud_http {
namespace {

constexpr std::string_view k_blank = "\r\n\r\n";
constexpr std::string_view k_length_header = "\r\nContent-Length:";
constexpr std::string_view k_envelope_end = ":Envelope>";
// Enough for any length under the 32-bit limits the transport works with.
constexpr std::size_t k_max_length_digits = 10;
// What a reset keeps of the text's memory.
constexpr std::size_t k_kept_capacity = 64u << 10;

bool ends_with_marker(std::string_view t) {
    // The closing tag only: an opening "<soap:Envelope>" that happens to end a read is no end.
    if (t.size() >= k_envelope_end.size() && t.ends_with(k_envelope_end)) {
        std::size_t open = t.rfind('<');
        return open != std::string_view::npos && open + 1 < t.size() && t[open + 1] == '/';
    }
    if (t.size() >= 9) {
        // Seven characters of the tag and two after it, which are not looked at: "</html>\r\n"
        // gives "</html>". A text that stops right at the tag does not match.
        std::string_view tail = t.substr(t.size() - 9, 7);
        if (tail == "</html>" || tail == "</HTML>") return true;
    }
    return false;
}

std::string_view status_line(std::string_view reply) {
    // With no CR or LF yet, find_first_of gives npos and the whole text counts as the status line.
    return reply.substr(0, reply.find_first_of("\r\n"));
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for a negative char, which a byte above 127 can be, hence
               // the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The text of a cookie header from just after "Cookie:" to the end of its line.
std::string cookie_text(std::string_view header, std::size_t at) {
    // Seven is the length of "Cookie:". The space after the colon stays in the text, so "Cookie:
    // a=1" gives " a=1".
    std::size_t from = at + 7;
    std::size_t to = header.find_first_of("\r\n", from);
    return std::string(header.substr(from, to == std::string_view::npos ? to : to - from));
}

}  // namespace

bool read_content_length(std::string_view value, uint64_t& out) {
    uint64_t length = 0;
    uint64_t scale = 1;
    std::size_t digits = 0;
    // From the right each digit has ten times the weight of the one before: "120" adds 0, then 2 *
    // 10, then 1 * 100. An eleventh digit fails, leading zeros included, and leaves out untouched;
    // ten digits fit easily in 64 bits.
    for (auto it = value.rbegin(); it != value.rend(); ++it) {
        if (*it < '0' || *it > '9') continue;
        if (++digits > k_max_length_digits) return false;
        length += static_cast<uint64_t>(*it - '0') * scale;
        scale *= 10;
    }
    out = length;
    return true;
}

void reply_framer_t::reset() {
    // The memory of an ordinary reply is kept for the next one; a large one's is given back.
    if (text_.capacity() > k_kept_capacity)
        std::string().swap(text_);
    else
        text_.clear();
    header_end_ = npos;
    has_length_ = false;
    content_length_ = 0;
}

reply_framer_t::state reply_framer_t::append(const char* data, std::size_t n) {
    // Compared by subtraction so that no sum can overflow: with a limit of 100 and 90 bytes held,
    // 11 more fail because 90 > 89. The first test keeps limit_ - n from wrapping.
    if (n > limit_ || text_.size() > limit_ - n) return state::malformed;
    std::size_t before = text_.size();
    text_.append(data, n);
    if (header_end_ == npos) {
        // The blank line may be split between reads. Up to three of its four bytes can be in the
        // earlier text, so the search starts that far back instead of at the beginning.
        std::size_t from = before >= 3 ? before - 3 : 0;
        std::size_t end = text_.find(k_blank, from);
        if (end != npos && end > 0) {
            header_end_ = end;
            // The view keeps the CR LF of the last header line, so that a Content-Length standing
            // there still has an end for value_to to find.
            std::string_view header(text_.data(), end + 2);
            std::size_t at = header.find(k_length_header);
            if (at != std::string_view::npos) {
                std::size_t value_from = at + k_length_header.size();
                std::size_t value_to = header.find("\r\n", value_from);
                if (!read_content_length(header.substr(value_from, value_to - value_from),
                                         content_length_) ||
                    content_length_ > limit_)
                    return state::malformed;
                has_length_ = true;
                // Both parts are within the limit: the sum fits.
                text_.reserve(header_end_ + 4 + std::size_t(content_length_));
            }
        }
    }
    return check();
}

reply_framer_t::state reply_framer_t::check() {
    if (has_length_) {
        // The 4 is the blank line itself: with the header ending at 100 and a length of 50 the
        // reply is whole at 154 bytes.
        return text_.size() >= header_end_ + 4 + content_length_ ? state::complete : state::more;
    }
    // Without a length the expected size is the header alone: the reply is whole once its blank
    // line has arrived, with whatever of the body came in the same reads.
    if (ends_with_marker(text_) || header_end_ != npos) return state::complete;
    return state::more;
}

reply_framer_t::state reply_framer_t::at_end_of_stream() const {
    if (text_.empty() || header_end_ == npos) return state::malformed;
    // Cannot go below zero, since header_end_ is set only once all four bytes of the blank line
    // are in the text.
    std::size_t body = text_.size() - (header_end_ + 4);
    if (has_length_) return body >= content_length_ ? state::complete : state::malformed;
    if (body == 0 || ends_with_marker(text_)) return state::complete;
    return state::malformed;
}

bool reply_framer_t::overrun() const {
    return has_length_ && header_end_ != npos && text_.size() > header_end_ + 4 + content_length_;
}

void reply_framer_t::trim_to_length() {
    if (overrun()) text_.resize(header_end_ + 4 + content_length_);
}

reply_parts_t split_reply(std::string_view reply, bool has_length, uint64_t content_length) {
    reply_parts_t parts;
    if (reply.empty()) return parts;
    std::string_view status = status_line(reply);
    std::size_t ok = status.find("200 OK");
    std::size_t end = reply.find(k_blank);
    if (ok == std::string_view::npos || end == std::string_view::npos) {
        std::size_t fault = status.find("500 Internal Server Error");
        if (fault != std::string_view::npos && fault > 0 && end != std::string_view::npos) {
            parts.kind = reply_parts_t::fault;
            parts.fault_text = reply.substr(end);
            if (has_length) parts.fault_text = parts.fault_text.substr(0, 4 + content_length);
        } else {
            parts.kind = reply_parts_t::status_error;
        }
        return parts;
    }
    parts.kind = reply_parts_t::ok;
    parts.header = reply.substr(0, end + 2);
    parts.body = reply.substr(end + 2);
    // The body starts at the second CR LF of the blank line, hence 2 here, while the fault text
    // starts at the first and needs 4. A length of 5 leaves 7 characters.
    if (has_length) parts.body = parts.body.substr(0, 2 + content_length);
    return parts;
}

void take_cookies(std::string_view header, std::string& cookie_a, std::string& cookie_b) {
    auto take = [&](std::size_t at, std::string& into) {
        if (at == std::string_view::npos || at == 0) return;
        if (header.find("ASP.NET_SessionId", at) != std::string_view::npos) return;
        into = cookie_text(header, at);
    };
    // Finds "Set-Cookie:" as well, because the search text is its tail.
    std::size_t a = header.rfind("Cookie:");
    if (a == std::string_view::npos || a == 0) return;
    take(a, cookie_a);
    // Searching only the text before the last cookie gives the one ahead of it. With a single
    // cookie this is npos, and take leaves cookie_b as it was.
    std::size_t b = header.substr(0, a).rfind("Cookie:");
    take(b, cookie_b);
}

bool says_close(std::string_view header) {
    std::size_t from = 0;
    while (from < header.size()) {
        std::size_t to = header.find("\r\n", from);
        // A last line without CR LF runs to the end of the header; from then passes the size and
        // the loop stops.
        if (to == std::string_view::npos) to = header.size();
        std::string_view line = header.substr(from, to - from);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), "Connection") &&
            iequals(trim(line.substr(colon + 1)), "close"))
            return true;
        from = to + 2;
    }
    return false;
}

}  // namespace cloud_http
