#pragma once
// Records of the search for devices on the local network.
#include "api/record_layout.h"

typedef struct _LAN_DEVICE_SEARCH_RES _LAN_DEVICE_SEARCH_RES;

// The search result callback: status 0 for a parsed answer of a device. The record is valid only
// during the call.
typedef void (*lan_search_result_fn_t)(void* user, _LAN_DEVICE_SEARCH_RES* result, int status);

#pragma pack(push, 1)

typedef struct _LAN_DEVICE_SEARCH_PARAM {
    uint32_t search_type;  // 1 broadcast, 2 multicast (the app passes 3)
    char* text1;           // optional texts of at most 31 characters for the search component
    char* text2;
    char* text3;
    uint32_t value;
    lan_search_result_fn_t result_fn;
    void* user;
} _LAN_DEVICE_SEARCH_PARAM;

// One device found, filled from the elements of its answer.
typedef struct _LAN_DEVICE_SEARCH_RES {
    uint16_t port;  // "Url": the number between the last ':' and the last '/'
    char ip[32];    // "Url": the text after "//" up to the last ':'
    uint32_t video_channels;
    int32_t ip_status;
    uint32_t update;
    char dev_name[64];
    char dev_type[64];
    char sn[64];
    char mac[20];
    char wifi_mac[20];
    char lot[40];
    char ver[40];
    char m_url[40];
    char upnp[40];
    char channel_name[260];
    char key[64];
    char source[32];  // added by the search component for the answer it received
} _LAN_DEVICE_SEARCH_RES;

#pragma pack(pop)

kx_record_check(sizeof(_LAN_DEVICE_SEARCH_PARAM) == 48);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_PARAM, search_type) == 0);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_PARAM, text1) == 4);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_PARAM, text2) == 12);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_PARAM, text3) == 20);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_PARAM, value) == 28);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_PARAM, result_fn) == 32);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_PARAM, user) == 40);

kx_record_check(sizeof(_LAN_DEVICE_SEARCH_RES) == 794);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, port) == 0);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, ip) == 2);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, video_channels) == 34);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, ip_status) == 38);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, update) == 42);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, dev_name) == 46);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, dev_type) == 110);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, sn) == 174);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, mac) == 238);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, wifi_mac) == 258);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, lot) == 278);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, ver) == 318);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, m_url) == 358);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, upnp) == 398);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, channel_name) == 438);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, key) == 698);
kx_record_check(offsetof(_LAN_DEVICE_SEARCH_RES, source) == 762);
