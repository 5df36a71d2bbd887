#pragma once
// Homes behind NAT routers of their own, as phones on different networks meet: the calling
// process's network namespace is the public network (its own, after enter_private_network), with
// `public_address()` on it for the servers. Each home is a named namespace with one private
// address (10.<home + 1>.0.2) whose only way out is its router, another named namespace that
// masquerades everything it forwards and lets in only the answers to what went out (to the
// address and port it went to). Homes 0 and 1 map with a fresh random port for every new
// destination (endpoint-dependent mapping, the NAT two parties cannot punch through); homes 2
// to 5 keep a home's port for every destination, as ordinary home routers do
// (endpoint-independent mapping: the address a STUN server saw is the one another party reaches,
// once the home has sent to that party). The public network forwards between the routers; no
// route leads to a private address. Everything is removed when the lab ends.
//
//   std::string why;
//   if (!kx::test::enter_private_network(why)) GTEST_SKIP() << why;
//   auto lab = kx::test::nat_lab_t::make(why);
//   if (!lab) GTEST_SKIP() << why;
//   QProcess::start of lab->in_home(0, {program, args...})
#include <memory>
#include <string>
#include <vector>

namespace kx::test {

class nat_lab_t {
public:
    static constexpr int kHomes = 6;

    enum class mapping_t { per_destination, same_for_every_destination };
    static mapping_t mapping(int home) {
        return home < 2 ? mapping_t::per_destination : mapping_t::same_for_every_destination;
    }
    // What block_udp stops: what the home sends, or what reaches it.
    enum class way_t { out, in };

    // Null, with the reason, when the namespaces or the NAT cannot be made (no privilege, no
    // `ip` or `nft` tool, a kernel without NAT).
    static std::unique_ptr<nat_lab_t> make(std::string& why);
    ~nat_lab_t();
    nat_lab_t(const nat_lab_t&) = delete;
    nat_lab_t& operator=(const nat_lab_t&) = delete;

    // The address the servers listen on, on the public network.
    static const char* public_address() { return "203.0.113.1"; }
    // Home `home`'s own (private) address and router's public address.
    static std::string home_address(int home);
    static std::string router_address(int home);
    // The command line that runs `command` inside home `home` (0 to kHomes - 1).
    std::vector<std::string> in_home(int home, const std::vector<std::string>& command) const;
    // Home `home`'s router lets no UDP out (a network that allows only TCP, as some offices and
    // hotels do), or none in (what was sent to the home is lost on the way), until `allow_udp`;
    // false, with the reason, when the rule cannot be set.
    bool block_udp(int home, std::string& why, way_t way = way_t::out);
    void allow_udp(int home);
    // UDP sent to `port` of the public address is dropped (a server whose UDP is down while its
    // TCP works), until `pass_udp_to`; false, with the reason, when the rule cannot be set.
    bool drop_udp_to(unsigned short port, std::string& why);
    void pass_udp_to();
    // Nothing passes between home `home` and the rest of the network any more, either way (its
    // network went, as a phone's does in a lift or a tunnel; its connections stay open, nothing
    // tells them), until `reconnect`; false, with the reason, when the rule cannot be set.
    bool isolate(int home, std::string& why);
    void reconnect(int home);

private:
    nat_lab_t() = default;
    bool build(std::string& why);

    std::vector<std::string> namespaces_;  // made so far, removed in reverse
    std::string home_[kHomes];
    std::string router_[kHomes];
};

}  // namespace kx::test
