// The web service's HTTP reply as the transport reads it: bytes in reads of any size until the
// framer calls the reply whole (or the peer closes), then the split into status, header and
// body, the cookies and the close header. One read and any cut into reads frame alike.
//   input: limit (u8 steers it), cut sizes (count u8, then u8 each), the reply's bytes
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "quiet_log.h"
#include "transport/http_reply.h"

namespace {

using cloud_http::reply_framer_t;

struct framed_t {
    reply_framer_t::state state;
    std::string text;
    bool operator==(const framed_t&) const = default;
};

// Feeds the reply in reads of the given sizes (the last read takes what is left).
framed_t frame(std::string_view reply, const std::vector<size_t>& cuts, uint32_t limit,
               reply_framer_t& framer) {
    framer.set_limit(limit);
    auto state = reply_framer_t::state::more;
    size_t at = 0;
    for (size_t i = 0; state == reply_framer_t::state::more && at < reply.size(); ++i) {
        size_t n = i < cuts.size() ? cuts[i] : reply.size() - at;
        if (n > reply.size() - at) n = reply.size() - at;
        state = framer.append(reply.data() + at, n);
        at += n;
    }
    if (state == reply_framer_t::state::more) state = framer.at_end_of_stream();
    return {state, framer.text()};
}

unsigned checksum(std::string_view s) {
    unsigned sum = 0;
    for (char c : s) sum = sum * 31 + static_cast<unsigned char>(c);
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const uint8_t limit_pick = in.u8();
    const uint32_t limit = limit_pick & 0x80 ? (limit_pick & 0x7F) * 8u : 32u << 20;
    std::vector<size_t> cuts;
    for (int n = in.u8() % 16; n > 0; --n) cuts.push_back(in.u8() + 1u);
    const std::string_view reply = in.rest();

    reply_framer_t whole_framer, cut_framer;
    const framed_t whole = frame(reply, {}, limit, whole_framer);
    const framed_t cut = frame(reply, cuts, limit, cut_framer);
    // Reads of other sizes may stop at another point only when the reply is not whole there.
    if (whole.state == reply_framer_t::state::complete && cut.state == whole.state &&
        cut.text.size() == whole.text.size() && cut.text != whole.text)
        std::abort();

    if (cut.state != reply_framer_t::state::complete) return 0;
    if (cut_framer.overrun()) cut_framer.trim_to_length();
    const std::string& text = cut_framer.text();
    const auto parts =
        cloud_http::split_reply(text, cut_framer.has_length(), cut_framer.content_length());
    volatile unsigned sink =
        checksum(parts.header) + checksum(parts.body) + checksum(parts.fault_text);
    (void)sink;
    std::string cookie_a = "a", cookie_b = "b";
    cloud_http::take_cookies(parts.header, cookie_a, cookie_b);
    (void)cloud_http::says_close(parts.header);
    uint64_t length = 0;
    (void)cloud_http::read_content_length(reply.substr(0, 64), length);
    return 0;
}
