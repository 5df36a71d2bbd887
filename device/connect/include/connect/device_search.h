#pragma once
// The search for devices on the local network ("uid.impl.utility.device_search"), reached through
// device_search_r. One search object serves one screen:
//
//   device_search_r s(bio_new);
//   _DEVICE_SEARCH_PARAM_INL p{};            // p.search_type = 3: broadcast and multicast
//   p.result = cb.get();                     // void(_DEVICE_SEARCH_RES_INL, int status)
//   s.init(p);                               // finds the local network, makes the endpoints
//   s.search();                              // one round; the broadcast endpoint then resends
//   s.uninit(); s.reset();                   // no answer is reported once uninit returns
//
// Answers arrive on the search's strand, one record per datagram (duplicates included).
#include <cstdint>

#include "runtime/handle.h"

struct callback_m;

inline constexpr const char bio_device_search_uid[] = "uid.impl.utility.device_search";

// Results of the search's operations.
inline constexpr int device_search_ok = 0;
inline constexpr int device_search_not_ready = 1;  // init twice, or an operation before init
inline constexpr int device_search_err_no_network = 0x40B0000D;  // local network unknown

#pragma pack(push, 4)

// Argument of init. The three texts and `value`'s neighbours are not read: the search finds the
// local address, mask and gateway itself.
struct _DEVICE_SEARCH_PARAM_INL {
    uint32_t search_type;  // 1 broadcast only, 2 multicast only, anything else both
    char* address;
    char* mask;
    char* gateway;
    uint32_t interval;   // seconds between broadcast resends; 0 means the default (5 s)
    callback_m* result;  // void(_DEVICE_SEARCH_RES_INL record, int status)
};

// Argument of reset_ip: each a text or null.
struct _RESET_IP_INL {
    char* sn;
    char* conflict_ip;
    char* set_ip;
    char* set_mask;
    char* set_gateway;
};

// Argument of config_info.
struct _CONFIG_SN_LOT_UPDATE_INFO {
    char* ip;  // also the first part of the request's key
    char* mac;
    char* wifi_mac;
    int kind;  // 0 SN and device key, 1 "Lot" text, 2 firmware update
    char* sn;
    char* dev_key;
    char* lot;
    int update_type;
    char* update_file;
    char* md5;
};

#pragma pack(pop)

#pragma pack(push, 1)

// One answer. Every text is NUL-terminated within its field.
struct _DEVICE_SEARCH_RES_INL {
    uint16_t port;  // "Url": the number between its last ':' and its last '/'
    char host[32];  // "Url": from two characters after its first '/' up to its last ':'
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
    char ip[32];  // the sender of the datagram
};

#pragma pack(pop)

static_assert(sizeof(_DEVICE_SEARCH_PARAM_INL) == 40);
static_assert(sizeof(_DEVICE_SEARCH_RES_INL) == 794);

struct device_search_intf_t : bio_interface_t {
    int (*init)(void* obj, _DEVICE_SEARCH_PARAM_INL param);
    int (*search)(void* obj);
    int (*reset_ip)(void* obj, _RESET_IP_INL param);
    int (*config_info)(void* obj, _CONFIG_SN_LOT_UPDATE_INFO param);
    int (*uninit)(void* obj);
};

class device_search_r : public bio_handle_tt<device_search_intf_t, "uid.impl.utility.device_search",
                                             bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;
    int init(const _DEVICE_SEARCH_PARAM_INL& p) const {
        return call_slot(&device_search_intf_t::init, bio_err_no_object, p);
    }
    int search() const { return call_slot(&device_search_intf_t::search, bio_err_no_object); }
    int reset_ip(const _RESET_IP_INL& p) const {
        return call_slot(&device_search_intf_t::reset_ip, bio_err_no_object, p);
    }
    int config_info(const _CONFIG_SN_LOT_UPDATE_INFO& p) const {
        return call_slot(&device_search_intf_t::config_info, bio_err_no_object, p);
    }
    int uninit() const { return call_slot(&device_search_intf_t::uninit, bio_err_no_object); }
};

// Fills and registers the search class (at program load, and again at start-up).
void bio_register_device_search();
