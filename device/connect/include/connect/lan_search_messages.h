#pragma once
// The XML documents of the LAN device search, one per UDP datagram: the requests the search
// sends (search, reset of a device's IP settings, configuration) and the answer a device sends
// back, read into a _DEVICE_SEARCH_RES_INL record.
#include <cstddef>
#include <string>

#include "connect/device_search.h"
#include "connect/local_net_info.h"

// Request kinds.
inline constexpr unsigned lan_request_search = 0;
inline constexpr unsigned lan_request_reset_ip = 3;
inline constexpr unsigned lan_request_config = 4;

// Endpoint kinds (which search document an endpoint sends).
inline constexpr int lan_server_broadcast = 1;
inline constexpr int lan_server_multicast = 2;

// The longest answer text read; longer datagrams are cut to it.
inline constexpr size_t lan_answer_text_max = 2047;

// Builds the request of `kind` for an endpoint of `server_type` on the network `net`. reset and
// config are read by kinds 3 and 4 (null: their elements are empty). time_text is the 14-digit
// time of a configuration request. An unknown kind gives an empty text.
std::string build_lan_request(unsigned kind, int server_type, const _LOCAL_NET_INFO& net,
                              const _RESET_IP_INL* reset, const _CONFIG_SN_LOT_UPDATE_INFO* config,
                              const std::string& time_text);

// The local time as 14 digits, "yyyyMMddHHmmss".
std::string make_time_text();

// The key of a configuration request: upper-case hexadecimal MD5 of ip, salt and time text.
std::string make_search_key(const char* ip, const std::string& salt, const std::string& time_text);

// The text an answer datagram is read from: at most lan_answer_text_max bytes of it (up to its
// first NUL), with its last space removed, wherever it stands (as the devices' answers are
// read: one space, not every trailing one, and not only at the end).
std::string lan_answer_text(const char* data, size_t length);

// Reads one answer document into rec (zeroed first). Every text gives a record: what is not an
// answer leaves it empty.
void parse_search_answer(const char* text, _DEVICE_SEARCH_RES_INL& rec);
