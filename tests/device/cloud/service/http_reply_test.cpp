// Framing and splitting of replies, and the cookies taken from them, without a socket.
#include "transport/http_reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cloud/cloud_settings.h"
#include "sim/cloud_company.h"

namespace {

using cloud_http::reply_framer_t;
using state = reply_framer_t::state;

// Builds a 200 reply around a body. The length line has to bring its own line end or be empty:
// with an empty one the blank line follows the Content-Type line at once and the header, blank
// line included, is 43 bytes long.
std::string reply(const std::string& body, const std::string& length_line) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n" + length_line + "\r\n" + body;
}

// This text is 43 bytes long, the number written in the Content-Length lines below; a change to it
// has to change those lines too.
const std::string k_envelope = "<soap:Envelope><soap:Body/></soap:Envelope>";

// The value is what follows the colon, leading space included. Characters that are no digits are
// passed over, so " 1 2" reads as 12 and a value without digits as 0, which still counts as read.
// The eleven digits of the last case are refused.
TEST(CloudReplyFraming, LengthValuesAreReadDigitByDigit) {
    struct case_t {
        const char* value;
        uint64_t length;
        bool ok;
    } cases[] = {{" 300", 300, true},
                 {" 1 2", 12, true},
                 {" none", 0, true},
                 {"", 0, true},
                 {" 12345678901", 0, false}};
    for (const auto& c : cases) {
        // No case expects 99, so a call that reports success without storing a length is noticed.
        uint64_t length = 99;
        EXPECT_EQ(cloud_http::read_content_length(c.value, length), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(length, c.length) << c.value;
        }
    }
}

// Each text arrives in at most two pieces. The state at close is compared only in rows that still
// wait for more: the 43-byte envelope announced as 400 bytes, and the half header. Both turn
// malformed when the peer closes.
TEST(CloudReplyFraming, WholeRepliesAndCutOnes) {
    struct case_t {
        const char* name;
        std::string text;
        std::size_t split;  // bytes of the first piece; the rest follows in a second append
        state after_all;    // after every byte arrived
        state at_close;     // when the peer then closes
    } cases[] = {
        {"length", reply(k_envelope, "Content-Length: 43\r\n"), 20, state::complete,
         state::complete},
        {"envelope without length", reply(k_envelope, ""), 50, state::complete, state::complete},
        {"envelope before a larger length", reply(k_envelope, "Content-Length: 400\r\n"), 30,
         state::more, state::malformed},
        {"html page without length", "HTTP/1.1 404 Not Found\r\n\r\n<html></html>\r\n", 10,
         state::complete, state::complete},
        {"body without length or end", reply("<partial", ""), 10, state::complete, state::complete},
        {"header only, no length", "HTTP/1.1 200 OK\r\n\r\n", 5, state::complete, state::complete},
        {"half a header", "HTTP/1.1 200 OK\r\nContent-Le", 5, state::more, state::malformed},
        {"length 0 of no digits", reply("", "Content-Length: x\r\n"), 3, state::complete,
         state::complete},
    };
    for (const auto& c : cases) {
        reply_framer_t framer;
        std::size_t first = std::min(c.split, c.text.size());
        state s = framer.append(c.text.data(), first);
        // The rest is sent only while the framer asks for it, so a state reached by the first
        // piece alone is the one compared.
        if (s == state::more) s = framer.append(c.text.data() + first, c.text.size() - first);
        EXPECT_EQ(s, c.after_all) << c.name;
        if (s == state::more) {
            EXPECT_EQ(framer.at_end_of_stream(), c.at_close) << c.name;
        }
    }
}

TEST(CloudReplyFraming, ByteByByteReplyWithoutLengthCompletesAtItsBlankLine) {
    // No length: the expected size is the header alone, so the blank line ends the reply.
    std::string text = reply(k_envelope, "");
    // The 4 steps over both line ends, which makes this the size of the header with its blank
    // line.
    const std::size_t blank = text.find("\r\n\r\n") + 4;
    reply_framer_t framer;
    for (std::size_t i = 0; i < blank; ++i) {
        state s = framer.append(&text[i], 1);
        // After byte i the framer holds i + 1 bytes, so completion is due at exactly the last byte
        // of the blank line and not one earlier.
        EXPECT_EQ(s, i + 1 == blank ? state::complete : state::more) << i;
    }
    auto parts = cloud_http::split_reply(framer.text(), framer.has_length(), 0);
    EXPECT_EQ(parts.kind, cloud_http::reply_parts_t::ok);
    // The body starts at the blank line's own line end, so a reply that is all header has a body
    // of two bytes, not an empty one.
    EXPECT_EQ(parts.body, "\r\n");

    // With a length the blank line does not end it.
    std::string with_length = reply(k_envelope, "Content-Length: 43\r\n");
    // Here the header takes 63 bytes and the reply 106: the blank line passes at 63 and the framer
    // has to go on asking for the 43 bytes announced.
    reply_framer_t counted;
    for (std::size_t i = 0; i < with_length.size(); ++i) {
        state s = counted.append(&with_length[i], 1);
        EXPECT_EQ(s, i + 1 == with_length.size() ? state::complete : state::more) << i;
    }
}

TEST(CloudReplyFraming, LimitsAndOverruns) {
    // The 143 bytes come in one append and pass the limit of 64. That decides, although without a
    // length the header's 43 bytes would have ended the reply.
    reply_framer_t small(64);
    std::string big = reply(std::string(100, 'x'), "");
    EXPECT_EQ(small.append(big.data(), big.size()), state::malformed);

    // The header is 63 bytes and fits the limit of 64 by itself; the announced body of 65 does
    // not, and it is refused before any of it arrives.
    reply_framer_t announced(64);
    std::string text = reply("", "Content-Length: 65\r\n");
    EXPECT_EQ(announced.append(text.data(), text.size()), state::malformed);

    // Five bytes more than announced still make a complete reply. The overrun is reported apart,
    // and the caller trims the text before splitting it, which leaves "abcd" behind the blank
    // line.
    reply_framer_t framer;
    std::string extra = reply("abcdEXTRA", "Content-Length: 4\r\n");
    EXPECT_EQ(framer.append(extra.data(), extra.size()), state::complete);
    EXPECT_TRUE(framer.overrun());
    framer.trim_to_length();
    auto parts = cloud_http::split_reply(framer.text(), true, 4);
    EXPECT_EQ(parts.body, "\r\nabcd");
}

TEST(CloudReplyFraming, AReplyWithItsLengthGrowsInOneBufferThatAResetGivesBack) {
    const std::string body(1u << 20, 'x');
    const std::string text = reply(body, "Content-Length: " + std::to_string(body.size()) + "\r\n");
    reply_framer_t framer;
    const std::size_t header = text.size() - body.size();
    // One byte past the header is enough for the framer to know the whole size, so the buffer must
    // already have room for all of it.
    ASSERT_EQ(framer.append(text.data(), header + 1), state::more);
    // The address is kept to be compared after the last piece: a string that had to grow in
    // between would have moved to another one.
    const char* buffer = framer.text().data();
    EXPECT_GE(framer.text().capacity(), text.size());
    for (std::size_t at = header + 1; at < text.size(); at += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, text.size() - at);
        EXPECT_EQ(framer.append(text.data() + at, n),
                  at + n == text.size() ? state::complete : state::more);
    }
    EXPECT_EQ(framer.text().data(), buffer) << "the reply was copied while it grew";
    EXPECT_EQ(framer.text(), text);
    framer.reset();
    // Clearing a string commonly leaves its capacity in place, so an empty text would not show
    // that the megabyte was given back; the capacity does.
    EXPECT_LT(framer.text().capacity(), body.size());
}

TEST(CloudReplyFraming, TheLimitHoldsExactlyAsSet) {
    // The limit counts header and body together: 64 bytes of header and 100 of body make 164,
    // which a limit of 164 takes and one of 163 refuses.
    const std::string text = reply(std::string(100, 'x'), "Content-Length: 100\r\n");
    reply_framer_t at_limit(uint32_t(text.size()));
    EXPECT_EQ(at_limit.append(text.data(), text.size()), state::complete);
    reply_framer_t one_below(uint32_t(text.size() - 1));
    EXPECT_EQ(one_below.append(text.data(), text.size()), state::malformed);
    // Pieces that would pass the limit together are refused, however they are cut.
    reply_framer_t pieces(uint32_t(text.size() - 1));
    // The first 60 bytes end inside the 64-byte header, so no length is known yet and nothing is
    // over the limit; the second piece has to be refused.
    EXPECT_EQ(pieces.append(text.data(), 60), state::more);
    EXPECT_EQ(pieces.append(text.data() + 60, text.size() - 60), state::malformed);
}

TEST(CloudReplyFraming, TheDefaultLimitHoldsTheDeviceListOfTheLargestAccount) {
    // The device list of a generated 20 000-device company, ten times over, in its envelope.
    kx::sim::cloud_company_spec_t spec;
    spec.devices = 20000;
    kx::sim::cloud_model_t company = kx::sim::make_company(spec);
    const std::size_t list = company.answer("GetDeviceList", {}).size();
    const std::size_t envelope = 1024;
    // A floor of 6,000,000 bytes, so that the next check cannot pass merely because the generated
    // list came out short.
    EXPECT_GT(list, std::size_t(spec.devices) * 300);  // about half a KiB a device
    EXPECT_LE(list * 10 + envelope, kx::cloud_settings_t{}.reply_limit);
    EXPECT_EQ(kx::cloud_settings_t{}.reply_limit, kx::k_default_cloud_reply_limit);
    EXPECT_EQ(reply_framer_t{}.text().size(), 0u);
}

TEST(CloudReplyFraming, StatusDecidesTheKind) {
    const std::string ok_text = reply("<x/>", "Content-Length: 4\r\n");
    auto ok = cloud_http::split_reply(ok_text, true, 4);
    EXPECT_EQ(ok.kind, cloud_http::reply_parts_t::ok);
    EXPECT_EQ(ok.body, "\r\n<x/>");
    EXPECT_EQ(ok.header, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n");

    // The fault text begins two bytes earlier than a body does: it also holds the line end of the
    // last header line.
    auto fault = cloud_http::split_reply(
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\n<f>", true, 3);
    EXPECT_EQ(fault.kind, cloud_http::reply_parts_t::fault);
    EXPECT_EQ(fault.fault_text, "\r\n\r\n<f>");

    EXPECT_EQ(cloud_http::split_reply("HTTP/1.1 404 Not Found\r\n\r\n", false, 0).kind,
              cloud_http::reply_parts_t::status_error);
    // A status of 200 is not enough: without a blank line there is no end of header to split at,
    // and the reply counts as a status error.
    EXPECT_EQ(cloud_http::split_reply("HTTP/1.1 200 OK\r\nno blank line", false, 0).kind,
              cloud_http::reply_parts_t::status_error);
    EXPECT_EQ(cloud_http::split_reply("", false, 0).kind, cloud_http::reply_parts_t::empty);
}

TEST(CloudReplyCookies, LastTwoCookiesAreKeptAndTheSessionCookieNever) {
    // Both strings pass through all the calls below, so each call starts from what the one before
    // it left; the order of the calls matters.
    std::string a, b;
    cloud_http::take_cookies("HTTP/1.1 200 OK\r\nSet-Cookie: ASP.NET_SessionId=s1; path=/\r\n", a,
                             b);
    EXPECT_EQ(a, "");
    EXPECT_EQ(b, "");

    // What is kept is all that follows the colon, with the leading space and the attributes.
    cloud_http::take_cookies("HTTP/1.1 200 OK\r\nSet-Cookie: token=abc; path=/\r\n", a, b);
    EXPECT_EQ(a, " token=abc; path=/");
    EXPECT_EQ(b, "");

    // The last cookie of a reply lands in the first string and the one before it in the second;
    // the earlier token is then in neither.
    cloud_http::take_cookies(
        "HTTP/1.1 200 OK\r\nSet-Cookie: one=1\r\nSet-Cookie: two=2; HttpOnly\r\n", a, b);
    EXPECT_EQ(a, " two=2; HttpOnly");
    EXPECT_EQ(b, " one=1");

    // A reply without cookies replaces nothing.
    cloud_http::take_cookies("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", a, b);
    EXPECT_EQ(a, " two=2; HttpOnly");
}

TEST(CloudReplyCookies, ConnectionClose) {
    // Neither the case of name and value nor extra spaces before the value may matter.
    EXPECT_TRUE(cloud_http::says_close("HTTP/1.1 200 OK\r\nconnection:  Close\r\n"));
    EXPECT_FALSE(cloud_http::says_close("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"));
}

}  // namespace
