#pragma once
// Searching the local network for devices (the add-device screen):
//
//   _LAN_DEVICE_SEARCH_PARAM p{};
//   p.search_type = 3;                       // broadcast and multicast
//   p.result_fn = on_device; p.user = me;    // on a device-side thread, one call per answer
//   void* search = nullptr;
//   lan_search_start(&p, &search);
//   lan_search_send(search);                 // as often as wanted; broadcasts repeat by themselves
//   lan_search_stop(search);                 // answers not yet handed on are dropped
#include "api/records.h"
#include "api/result_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Creates and initialises a search. 0 and a search handle; 0x1000003 for a null argument;
// the search's own code, unchanged, when it cannot start (0x40B0000D: the local network is
// unknown).
int lan_search_start(const _LAN_DEVICE_SEARCH_PARAM* param, void** out_search);

// Sends one search round. 0; the search's code with the top four bits cleared; 0x1000003; -1.
int lan_search_send(void* search);

// Ends the search and empties the handle. 0; the search's code with the top four bits cleared;
// 0x1000003; -1 (a stopped search).
int lan_search_stop(void* search);
#ifdef __cplusplus
}
#endif
