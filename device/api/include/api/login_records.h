#pragma once
// Records of the device session calls: what pu_login takes, and the device description that
// pu_get_device_info hands back.
#include "api/record_layout.h"

#pragma pack(push, 1)

// The device to log in to. The caller zero-fills the record; only these members are read.
typedef struct _DEVICE_LOGIN_INFO {
    char* sn;           // serial number, at most 13 characters
    char* uri;          // Internet address "scheme://host:port"
    char* ethernetUri;  // optional: LAN address, same form
    char* loginKey;     // optional: replaces the serial number as the login's secret
} _DEVICE_LOGIN_INFO;

// The device's NAT traversal and relay servers (hosts optional, at most 99 characters each).
typedef struct _TRANSFER_SERVER_INFO {
    char* nat_server_ip1;
    int32_t nat_server_port1;  // a 16-bit port
    char* nat_server_ip2;
    int32_t nat_server_port2;
    char* relay_server_ip;
    int32_t relay_server_port;
} _TRANSFER_SERVER_INFO;

typedef struct _LOGIN_OPTION {
    int32_t auth_type;  // handed to the session's authentication settings (the app passes 0)
    int32_t policy;     // 1, 2: default policy; 3: relay first; other: default (the app passes 4)
    int32_t way_mask;   // 1 direct TCP, 2 peer-to-peer, 4 relay; 0 means all three (app: 5)
} _LOGIN_OPTION;

// One channel of a device; allocated by the device side, freed by the caller with sdk_free.
typedef struct _CHANNEL_CAPACITY {
    char name[260];
    char video_name[260];
    bool video;
    bool listen;
    bool talk;
    bool ptz;
    int32_t audio_type;  // codec type of the channel's audio
    int32_t sample_rate;
    int32_t audio_channels;
} _CHANNEL_CAPACITY;

enum { k_device_info_max_channels = 20 };

typedef struct _DEVICE_INFO {
    char name[260];
    char device_type[64];
    char sn[14];
    int32_t channel_count;
    int32_t alarm_in_count;
    int32_t alarm_out_count;
    int32_t sensor_count;
    // One record per channel up to channel_count (at most 20); later entries are left untouched.
    _CHANNEL_CAPACITY* channels[k_device_info_max_channels];
} _DEVICE_INFO;

#pragma pack(pop)

kx_record_check(sizeof(_DEVICE_LOGIN_INFO) == 32);
kx_record_check(offsetof(_DEVICE_LOGIN_INFO, sn) == 0);
kx_record_check(offsetof(_DEVICE_LOGIN_INFO, uri) == 8);
kx_record_check(offsetof(_DEVICE_LOGIN_INFO, ethernetUri) == 16);
kx_record_check(offsetof(_DEVICE_LOGIN_INFO, loginKey) == 24);

kx_record_check(sizeof(_TRANSFER_SERVER_INFO) == 36);
kx_record_check(offsetof(_TRANSFER_SERVER_INFO, nat_server_ip1) == 0);
kx_record_check(offsetof(_TRANSFER_SERVER_INFO, nat_server_port1) == 8);
kx_record_check(offsetof(_TRANSFER_SERVER_INFO, nat_server_ip2) == 12);
kx_record_check(offsetof(_TRANSFER_SERVER_INFO, nat_server_port2) == 20);
kx_record_check(offsetof(_TRANSFER_SERVER_INFO, relay_server_ip) == 24);
kx_record_check(offsetof(_TRANSFER_SERVER_INFO, relay_server_port) == 32);

kx_record_check(sizeof(_LOGIN_OPTION) == 12);
kx_record_check(offsetof(_LOGIN_OPTION, auth_type) == 0);
kx_record_check(offsetof(_LOGIN_OPTION, policy) == 4);
kx_record_check(offsetof(_LOGIN_OPTION, way_mask) == 8);

kx_record_check(sizeof(_CHANNEL_CAPACITY) == 536);
kx_record_check(offsetof(_CHANNEL_CAPACITY, name) == 0);
kx_record_check(offsetof(_CHANNEL_CAPACITY, video_name) == 260);
kx_record_check(offsetof(_CHANNEL_CAPACITY, video) == 520);
kx_record_check(offsetof(_CHANNEL_CAPACITY, listen) == 521);
kx_record_check(offsetof(_CHANNEL_CAPACITY, talk) == 522);
kx_record_check(offsetof(_CHANNEL_CAPACITY, ptz) == 523);
kx_record_check(offsetof(_CHANNEL_CAPACITY, audio_type) == 524);
kx_record_check(offsetof(_CHANNEL_CAPACITY, sample_rate) == 528);
kx_record_check(offsetof(_CHANNEL_CAPACITY, audio_channels) == 532);

kx_record_check(sizeof(_DEVICE_INFO) == 514);
kx_record_check(offsetof(_DEVICE_INFO, name) == 0);
kx_record_check(offsetof(_DEVICE_INFO, device_type) == 260);
kx_record_check(offsetof(_DEVICE_INFO, sn) == 324);
kx_record_check(offsetof(_DEVICE_INFO, channel_count) == 338);
kx_record_check(offsetof(_DEVICE_INFO, alarm_in_count) == 342);
kx_record_check(offsetof(_DEVICE_INFO, alarm_out_count) == 346);
kx_record_check(offsetof(_DEVICE_INFO, sensor_count) == 350);
kx_record_check(offsetof(_DEVICE_INFO, channels) == 354);
