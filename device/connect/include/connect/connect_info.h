#pragma once
// The session's connection parameters: where the device, its NAT servers and its relay server
// are, which ways may be tried and under which policy. Copied whole from the session into the
// connection manager, so it stays a plain fixed-size record.
#include <cstdint>
#include <cstring>

// One address: host text (at most 99 characters, empty when the record holds no such address)
// and port.
struct connect_address_t {
    char addr[100];
    uint16_t port;

    bool is_set() const { return addr[0] != '\0'; }
};

// Way-mask bits and connect types (ct) of the three ways.
enum : int {
    way_bit_direct = 1,
    way_bit_p2p = 2,
    way_bit_relay = 4,
};
enum : int {
    ct_timeout = 0,  // the attempt's own time-out record
    ct_direct = 1,
    ct_p2p = 2,
    ct_relay = 3,
};

struct connect_info_t {
    connect_address_t internet;
    connect_address_t lan;
    connect_address_t nat_server1;
    connect_address_t nat_server2;
    connect_address_t relay_server;
    char sn[14];
    int policy;        // 1 or 2 default policy, 3 relay first, anything else default
    int connect_mode;  // manager kind given to create_connect_manager
    int way_mask;      // way_bit_* ; 7 after construction

    connect_info_t() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        way_mask = 7;
    }
};

// Copies text into a fixed field; false (field left untouched) when it does not fit.
template <size_t N>
bool copy_text_field(char (&field)[N], const char* text) {
    if (!text) return false;
    size_t n = std::strlen(text);
    if (n >= N) return false;
    std::memcpy(field, text, n + 1);
    return true;
}
