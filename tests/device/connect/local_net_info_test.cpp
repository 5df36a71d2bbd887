// Which address, mask and gateway the LAN search takes from the interface and route tables.
#include "connect/local_net_info.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// Destination 0 and the gateway flag together make this a default route; the rejected rows of
// SelectionRules each break one of the two.
kx::ipv4_route_t default_route(const char* iface, const char* gateway) {
    return {iface, 0, ip(gateway), true};
}

// wlan0 sits in the middle, so taking simply the first or the last entry gives a wrong address.
// ppp0 and en0 are absent because the failing rows need names that match nothing.
const std::vector<kx::ipv4_interface_t> k_interfaces = {
    {"lo", ip("127.0.0.1"), ip("255.0.0.0")},
    {"wlan0", ip("192.168.1.23"), ip("255.255.255.0")},
    {"docker0", ip("172.17.0.1"), ip("255.255.0.0")},
};

TEST(LocalNetInfo, AddressAndMaskComeFromTheDefaultRoutesInterface) {
    _LOCAL_NET_INFO info{};
    ASSERT_TRUE(
        kx::select_local_net_info(k_interfaces, {default_route("wlan0", "192.168.1.1")}, "", info));
    EXPECT_STREQ(info.ip, "192.168.1.23");
    EXPECT_STREQ(info.mask, "255.255.255.0");  // not the last interface's
    EXPECT_STREQ(info.gateway, "192.168.1.1");
}

TEST(LocalNetInfo, SelectionRules) {
    struct row {
        const char* what;
        std::vector<kx::ipv4_route_t> routes;
        std::string name;
        bool found;
        const char* ip;
        const char* gateway;
    };
    // Both gateways lie inside 192.168/16, so these rows can fail only for the non-zero
    // destination or the missing flag, not for the gateway's range.
    const kx::ipv4_route_t not_default{"wlan0", ip("192.168.1.0"), ip("192.168.1.1"), true};
    const kx::ipv4_route_t no_gateway_flag{"wlan0", 0, ip("192.168.1.1"), false};
    const row rows[] = {
        {"no routes", {}, "", false, "", ""},
        {"gateway outside 192.168/16", {default_route("wlan0", "10.0.0.1")}, "", false, "", ""},
        {"not a default route", {not_default}, "", false, "", ""},
        {"no gateway flag", {no_gateway_flag}, "", false, "", ""},
        {"last default route wins",
         {default_route("wlan0", "192.168.1.1"), default_route("wlan0", "192.168.1.254")},
         "",
         true,
         "192.168.1.23",
         "192.168.1.254"},
        {"named interface",
         {default_route("wlan0", "192.168.1.1")},
         "lo",
         true,
         "127.0.0.1",
         "192.168.1.1"},
        {"named interface missing", {default_route("wlan0", "192.168.1.1")}, "en0", false, "", ""},
        {"route on an interface without IPv4",
         {default_route("ppp0", "192.168.9.1")},
         "",
         false,
         "",
         ""},
    };
    for (const row& r : rows) {
        // A fresh zeroed record for each row keeps the text of an earlier match from satisfying a
        // later one.
        _LOCAL_NET_INFO info{};
        EXPECT_EQ(kx::select_local_net_info(k_interfaces, r.routes, r.name, info), r.found)
            << r.what;
        if (!r.found) continue;
        EXPECT_STREQ(info.ip, r.ip) << r.what;
        EXPECT_STREQ(info.gateway, r.gateway) << r.what;
    }
}

TEST(LocalNetInfo, ProcRouteTextIsRead) {
    // Addresses are hex words as a little-endian machine prints them: 0101A8C0 holds the bytes C0
    // A8 01 01, which is 192.168.1.1. In the flags, 2 is the gateway bit, so 0003 has it and 0001
    // does not.
    const std::string text =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
        "broken line\n"
        "eth0\tZZ\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
    auto routes = kx::parse_proc_net_route(text);
    // The header, the line without columns and the row whose destination is not hex are dropped
    // without failing the rest.
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].interface, "wlan0");
    EXPECT_EQ(routes[0].destination, 0u);
    EXPECT_EQ(routes[0].gateway, ip("192.168.1.1"));
    EXPECT_TRUE(routes[0].has_gateway);
    EXPECT_FALSE(routes[1].has_gateway);
    _LOCAL_NET_INFO info{};
    EXPECT_TRUE(kx::select_local_net_info(k_interfaces, routes, "", info));
    EXPECT_STREQ(info.gateway, "192.168.1.1");
}

TEST(LocalNetInfo, FixedRecordReplacesTheMachines) {
    kx::lan_search_settings().fixed_net_info =
        kx::make_local_net_info("127.0.0.1", "255.0.0.0", "127.0.0.1");
    _LOCAL_NET_INFO info{};
    ASSERT_TRUE(kx::read_local_net_info(info));
    EXPECT_STREQ(info.ip, "127.0.0.1");
    EXPECT_STREQ(info.mask, "255.0.0.0");
    // The settings outlive this test, so a record left here would answer later reads in the same
    // process.
    kx::lan_search_settings().fixed_net_info.reset();
}

}  // namespace
