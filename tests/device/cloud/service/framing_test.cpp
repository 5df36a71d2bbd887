// The transport's framing against the scripted raw peer: split replies, early closes, stalls,
// HTML pages, the exact request head and the cookie lines.
#include <gtest/gtest.h>

#include <string>

#include "cloud/cloud_codes.h"
#include "cloud/web_service.h"
#include "cloud_test_support.h"
#include "sim/raw_http_sim.h"

namespace {

using namespace cloud_test;
using namespace kx::sim;

const std::string k_result = raw_soap_envelope("<OpResponse><OpResult>7</OpResult></OpResponse>");

// Each test gets its own client and its own scripted peer, so cookies and kept connections from
// one test cannot reach another. Within a test every exchange goes through the same client, and
// the cookie and kept connection tests depend on that.
class CloudFraming : public cloud_fixture {
protected:
    void SetUp() override {
        cloud_fixture::SetUp();
        server_ = server_r(bio_new);
        server_.set_addr("http://127.0.0.1", peer_.port());
    }
    // The client's handle is dropped here, before the members are destroyed, so the peer still
    // exists while the client lets go.
    void TearDown() override { server_.reset(); }

    // Runs one request to its end. The script is queued before the message is sent, so the peer
    // has its answer ready when the request arrives. If no result comes, the code is ~0u without
    // text, which also fails a caller's check for 0.
    raw_result_t exchange(raw_script_t script,
                          const std::string& request_body = soap_request("Op")) {
        peer_.push(std::move(script));
        raw_results_t results;
        server_.send_message("Op", body(request_body), results.callback().get());
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with
        // a result cannot do.
        EXPECT_TRUE(results.wait_for(1));
        return results.size() ? results.at(0) : raw_result_t{~0u, false, ""};
    }

    raw_http_sim_t peer_;
    server_r server_;
};

// With a length, the reply needs its whole body: a close before that is malformed, silence is a
// timeout. Without one, the blank line ends the reply, so a later close or silence is no error.
TEST_F(CloudFraming, ReplyShapes) {
    struct case_t {
        const char* name;
        raw_script_t script;
        unsigned int code;
        const char* body;  // expected text (null: the envelope)
        // Without a length the reply ends at its blank line: the text is what had come by then,
        // the line end and a part of the body, however the reads fell.
        bool up_to_blank_line = false;
    };
    // The cases keep only a pointer into this string, so it must outlive them.
    const std::string partial = "\r\n<partial>";
    const std::string whole = raw_http_reply(k_result);
    // In the last case the digits of "1 2" are joined to 12, the size of "abcdefghijkl". In the
    // cases of a larger length, 50 announced bytes never come.
    case_t cases[] = {
        {"split reply with length",
         {raw_send(whole.substr(0, 40)), raw_pause(20ms), raw_send(whole.substr(40))},
         0,
         nullptr},
        {"dribbled envelope without length",
         {raw_send(raw_http_reply(k_result, -1), true)},
         0,
         nullptr,
         true},
        {"close with nothing", {raw_close()}, cloud_err_malformed, nullptr},
        {"close after half a reply",
         {raw_send(whole.substr(0, whole.size() / 2)), raw_close()},
         cloud_err_malformed,
         nullptr},
        {"close in the header",
         {raw_send("HTTP/1.1 200 OK\r\nContent-"), raw_close()},
         cloud_err_malformed,
         nullptr},
        {"envelope end before a larger length, then close",
         {raw_send(raw_http_reply(k_result, static_cast<long>(k_result.size()) + 50)), raw_close()},
         cloud_err_malformed,
         nullptr},
        {"envelope end before a larger length, then silence",
         {raw_send(raw_http_reply(k_result, static_cast<long>(k_result.size()) + 50)), raw_stall()},
         cloud_err_timeout,
         nullptr},
        {"no length, a body without end, then close",
         {raw_send(raw_http_reply("<partial>", -1)), raw_close()},
         0,
         partial.c_str(),
         true},
        {"no length, a body without end, then silence",
         {raw_send(raw_http_reply("<partial>", -1)), raw_stall()},
         0,
         partial.c_str(),
         true},
        {"stall", {raw_stall()}, cloud_err_timeout, nullptr},
        {"html page ending in </html> CR LF, no length",
         {raw_send(raw_http_reply("<html><body>gone</body></html>\r\n", -1, "404 Not Found"))},
         cloud_err_http_status,
         nullptr},
        {"header only with length 0", {raw_send(raw_http_reply("", 0))}, 0, "\r\n"},
        {"length read from scattered digits",
         {raw_send(raw_http_reply("abcdefghijkl", -1, "200 OK", "Content-Length: 1 2\r\n"))},
         0,
         "\r\nabcdefghijkl"},
    };
    // All cases share one client, so a case that fails must leave it usable for the next.
    for (auto& c : cases) {
        // The whole reply's limit: short where it must end the request, the usual one where the
        // reply must arrive whole (a dribbled reply on a loaded sanitizer run takes a while).
        kx::timing().cloud_reply_timeout_ms =
            c.code == cloud_err_timeout ? 300 : kx::timing_t{}.cloud_reply_timeout_ms;
        raw_result_t r = exchange(c.script);
        EXPECT_EQ(r.code, c.code) << c.name;
        if (c.code == 0) {
            const std::string expected = c.body ? c.body : "\r\n" + k_result;
            if (c.up_to_blank_line) {
                EXPECT_EQ(r.text.rfind("\r\n", 0), 0u) << c.name;
                // The operands are swapped on purpose: the text must be a beginning of what is
                // expected. "\r\n<par" passes for "\r\n<partial>", while any byte beyond or beside
                // it fails.
                EXPECT_EQ(expected.rfind(r.text, 0), 0u) << c.name << ": " << r.text;
            } else {
                EXPECT_EQ(r.text, expected) << c.name;
            }
        } else {
            // A failed request hands over no text, not even the part that had come.
            EXPECT_FALSE(r.has_text) << c.name;
        }
    }
}

TEST_F(CloudFraming, TheRequestHeadIsExact) {
    // 500 bytes of UTF-8 text in fewer characters.
    std::string text = soap_request("Op", "<Name>" + std::string(30, 'a') + "店铺巡检</Name>");
    // Without this check a longer text would make the unsigned subtraction below wrap around.
    ASSERT_LT(text.size(), 500u);
    text += std::string(500 - text.size(), ' ');
    exchange({raw_send(raw_http_reply(k_result))}, text);
    ASSERT_TRUE(peer_.wait_requests(1, k_wait));
    // Compared as one string, so header order and spacing count too. The four Chinese characters
    // take 12 bytes, so a length counted in characters would be 8 short of 500. Host carries no
    // port, though the client was given one.
    std::string expected_head =
        "POST /Service/Clientex.asmx HTTP/1.1\r\n"
        "Content-Type: text/xml; charset=utf-8\r\n"
        "Host: 127.0.0.1\r\n"
        "Content-Length: 500\r\n"
        "SOAPAction: \"http://www.lanterix.com/service/Op\"\r\n"
        "User-Agent:   \r\n\r\n";  // no platform words: two more spaces
    EXPECT_EQ(peer_.requests().at(0), expected_head + text);
}

TEST_F(CloudFraming, CookieLinesAsTheServiceSetThem) {
    exchange({raw_send(raw_http_reply(k_result, -2, "200 OK",
                                      "Set-Cookie: ASP.NET_SessionId=s1; path=/; HttpOnly\r\n"))});
    raw_result_t r = exchange({raw_send(raw_http_reply(
        k_result, -2, "200 OK", "Set-Cookie: a=1\r\nSet-Cookie: token=abc; path=/\r\n"))});
    EXPECT_EQ(r.code, 0u);
    exchange({raw_send(raw_http_reply(k_result))});
    ASSERT_TRUE(peer_.wait_requests(3, k_wait));
    auto requests = peer_.requests();
    // The session cookie set by the first reply is not sent back.
    EXPECT_EQ(requests[1].find("Cookie:"), std::string::npos) << requests[1];
    // The line set last comes first, and its path attribute is sent along with it.
    EXPECT_NE(requests[2].find("User-Agent:   \r\nCookie:  token=abc; path=/; a=1\r\n\r\n"),
              std::string::npos)
        << requests[2];
}

TEST_F(CloudFraming, APeerThatClosedAKeptConnectionFailsOneRequestOnly) {
    server_.set_keep_time(60);
    raw_result_t first = exchange({raw_send(raw_http_reply(k_result)), raw_close()});
    EXPECT_EQ(first.code, 0u);
    // Without this wait the second request could go out before the peer's close and the outcome
    // would depend on timing.
    ASSERT_TRUE(peer_.wait_closed(1, k_wait));
    raw_result_t second = exchange({raw_send(raw_http_reply(k_result))});
    raw_result_t third = exchange({raw_send(raw_http_reply(k_result))});
    // The request is not repeated on a new connection; its caller sees the failure, whose exact
    // code is left open. The third request must then succeed.
    EXPECT_NE(second.code, 0u);
    EXPECT_EQ(third.code, 0u);
}

}  // namespace
