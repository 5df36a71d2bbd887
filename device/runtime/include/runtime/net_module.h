#pragma once
// Registration of the network classes (socket, UDP socket, connector, acceptor). It runs while
// the program loads; the SDK's start-up runs it again, which changes nothing.
#include <cstdint>

int bio_register_bas_net();

// Live objects of each network class (for tests and diagnostics).
struct net_live_counts_t {
    int64_t sockets = 0;
    int64_t udp_sockets = 0;
    int64_t connectors = 0;
    int64_t acceptors = 0;

    bool none() const { return !sockets && !udp_sockets && !connectors && !acceptors; }
};
net_live_counts_t net_live_counts();
