// Where a chat screen may fetch a peer's attachment without the user's tap: any address out on
// the internet, and the account's chat server's own; no other loopback, private, shared,
// link-local, unique local, multicast or unspecified address, however it is written.
#include "im/unasked_fetch_rule.h"

#include <gtest/gtest.h>

using namespace kx::app;

namespace {

TEST(UnaskedFetchRule, OnlyTheInternetAndTheChatServersOwnAddress) {
    struct Case {
        const char* address;
        const char* host;  // the name the address was reached by
        const char* server;
        bool reached;
    };
    const Case cases[] = {
        {"203.0.113.7", "files.example.org", "127.0.0.1", true},
        {"2001:db8::7", "files.example.org", "127.0.0.1", true},
        {"8.8.8.8", "8.8.8.8", "chat.example.org", true},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1", true},
        {"::ffff:127.0.0.1", "localhost", "127.0.0.1", true},
        {"127.0.0.2", "127.0.0.2", "127.0.0.1", false},
        {"127.0.0.1", "localhost", "10.0.0.5", false},
        {"::1", "localhost", "127.0.0.1", false},
        {"0.0.0.0", "0.0.0.0", "127.0.0.1", false},
        {"::", "::", "127.0.0.1", false},
        {"10.1.2.3", "10.1.2.3", "127.0.0.1", false},
        {"10.1.2.3", "10.1.2.3", "10.1.2.3", true},
        {"172.16.0.1", "printer.lan", "127.0.0.1", false},
        {"172.31.255.255", "x", "127.0.0.1", false},
        {"172.32.0.1", "x", "127.0.0.1", true},
        {"192.168.1.1", "router", "127.0.0.1", false},
        {"100.64.0.1", "x", "127.0.0.1", false},
        {"169.254.169.254", "metadata", "127.0.0.1", false},
        {"fe80::1", "x", "127.0.0.1", false},
        {"fd00::1", "x", "127.0.0.1", false},
        {"224.0.0.1", "x", "127.0.0.1", false},
        {"255.255.255.255", "x", "127.0.0.1", false},
        {"::ffff:192.168.1.1", "x", "127.0.0.1", false},
        // IPv4 carried in IPv6 by the network's translators and relays (a phone on an IPv6-only
        // network reaches IPv4 through NAT64): judged as the IPv4 address it reaches.
        {"64:ff9b::7f00:1", "x", "203.0.113.9", false},
        {"64:ff9b::a00:5", "x", "127.0.0.1", false},
        {"64:ff9b::c0a8:101", "x", "10.0.0.5", false},
        {"64:ff9b::cb00:7107", "x", "127.0.0.1", true},
        {"64:ff9b:1::a00:5", "x", "127.0.0.1", false},
        {"2002:7f00:1::1", "x", "203.0.113.9", false},
        {"2002:c0a8:101::1", "x", "127.0.0.1", false},
        {"2002:cb00:7107::1", "x", "127.0.0.1", true},
        {"::127.0.0.1", "x", "203.0.113.9", false},
        // A server named by its name: that name reaches it wherever it is.
        {"10.0.0.5", "chat.corp.example", "chat.corp.example", true},
        {"10.0.0.5", "CHAT.corp.example", "chat.corp.example", true},
        {"10.0.0.5", "evil.example", "chat.corp.example", false},
        {"", "x", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " as " + c.host + ", server " + c.server);
        EXPECT_EQ(
            im::unaskedFetchMayReach(QHostAddress(QString::fromLatin1(c.address)),
                                     QString::fromLatin1(c.host), QString::fromLatin1(c.server)),
            c.reached);
    }
}

}  // namespace
