// The chat server fixture: starts on a free loopback port with its own folder, answers an XMPP
// stream for its domain, refuses names it cannot put into its configuration, and leaves nothing
// behind when it stops.
#include "sim/prosody_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Hands back a connected socket that the caller must close, or -1 once the socket has been closed
// here. The cleanup test also relies on the -1 to see that nothing listens on the port any more.
int connect_to(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Five seconds bound each single read, not the whole exchange. A server that says nothing
    // makes read return -1 instead of blocking the test run.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Opens a client stream to `domain` and returns what the server answers first.
std::string open_stream(uint16_t port, const std::string& domain) {
    const int fd = connect_to(port);
    if (fd < 0) return {};
    const std::string hello =
        "<?xml version='1.0'?><stream:stream to='" + domain +
        "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
        "version='1.0'>";
    (void)!write(fd, hello.data(), hello.size());
    std::string reply;
    char buf[4096];
    // The whole reply is searched after each read, so an end tag split across two reads is still
    // found. A refused stream carries no features element, so that case leaves the loop through
    // the break below.
    while (reply.find("</stream:features>") == std::string::npos) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // Zero means the server closed the stream, and a negative value is an error or the time
        // limit. Both end the reading, and whatever arrived before is still returned for the
        // checks.
        if (n <= 0) break;
        reply.append(buf, size_t(n));
    }
    close(fd);
    return reply;
}

// Sets just the domain and the accounts. Other settings, TLS among them, keep their defaults,
// which the first test depends on and the second one overrides.
kx::sim::prosody_options_t options(const std::string& domain,
                                   std::vector<kx::sim::prosody_account_t> accounts) {
    kx::sim::prosody_options_t o;
    o.domain = domain;
    o.accounts = std::move(accounts);
    return o;
}

}  // namespace

TEST(ProsodyServer, ServesItsDomainOnAFreePortAndCleansUp) {
    // Both values are declared outside the inner block because they are needed after the server's
    // destructor has run at its closing brace.
    std::string folder;
    uint16_t port = 0;
    {
        kx::sim::prosody_server_t server(options("store.kxinspect", {{"alice", "pw-alice"}}));
        folder = server.folder();
        port = server.port();
        EXPECT_NE(port, 0);
        EXPECT_TRUE(std::filesystem::exists(folder + "/data"));
        const std::string reply = open_stream(port, "store.kxinspect");
        EXPECT_NE(reply.find("from='store.kxinspect'"), std::string::npos) << reply;
        // Encryption first: nothing else is offered before it.
        EXPECT_NE(reply.find("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"),
                  std::string::npos)
            << reply;
        // Seeing a sign-in mechanism at this point would mean that a password exchange could start
        // before encryption.
        EXPECT_EQ(reply.find("SCRAM-SHA-1"), std::string::npos) << reply;
        EXPECT_TRUE(std::filesystem::exists(server.ca_file()));
        // An account added while it runs.
        EXPECT_NO_THROW(server.add_account({"carol", "pw-carol"}));
        // A domain it does not serve is refused.
        const std::string other = open_stream(port, "other.example");
        EXPECT_NE(other.find("host-unknown"), std::string::npos) << other;
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    // The same port accepted connections inside the block, so a failed connect here shows that the
    // listener went away with the server object.
    EXPECT_EQ(connect_to(port), -1);
}

TEST(ProsodyServer, WithoutTlsOffersTheSignInInThePlain) {
    // No account is needed, because the mechanisms are announced in the stream features before
    // anyone signs in.
    kx::sim::prosody_options_t o = options("store.kxinspect", {});
    o.tls = false;
    kx::sim::prosody_server_t server(o);
    EXPECT_TRUE(server.ca_file().empty());
    const std::string reply = open_stream(server.port(), "store.kxinspect");
    EXPECT_EQ(reply.find("starttls"), std::string::npos) << reply;
    EXPECT_NE(reply.find("SCRAM-SHA-1"), std::string::npos) << reply;
}

TEST(ProsodyServer, RefusesNamesItCannotConfigure) {
    // Besides the empty name, a blank and a line break, the list holds a quote, which would end a
    // quoted string in a Lua configuration. The last entry also closes a table and starts a
    // comment.
    const char* bad_domains[] = {"", "a\"b", "a b", "x\n", "evil\"}--"};
    for (const char* d : bad_domains)
        EXPECT_THROW(kx::sim::prosody_server_t(options(d, {})), std::runtime_error) << d;
    // The domain is one that the other tests start with, so the throw can be put down to the
    // account name: first one with a blank, then an empty one.
    EXPECT_THROW(kx::sim::prosody_server_t(options("store.kxinspect", {{"al ice", "pw"}})),
                 std::runtime_error);
    EXPECT_THROW(kx::sim::prosody_server_t(options("store.kxinspect", {{"", "pw"}})),
                 std::runtime_error);
}
