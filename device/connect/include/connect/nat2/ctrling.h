#pragma once
// The NAT server control link: over one TCP connection the phone learns its public address twice
// (port prediction on P, then P+2 from the same local port), tells the server how the device can
// reach it (NOTIFY-CONTROLLED), keeps the registration alive, and waits for the device's
// addresses (CTRLLED-INFO), which start the hole punching. A report link sends the outcome of an
// attempt to the same server afterwards. Every callback runs on the client's event thread.
//
//   connecter* c = ctrling_new(client, nullptr, &server, kx::timing().nat_link_timeout_ms);
//   connecter_set_user_data(c, owner); connecter_set_sn(c, sn);
//   connecter_set_relay_addr(c, "127.0.0.1", 9768, policy);
//   connecter_connect(c);   // the result comes once through the client's result callback
#include <cstdint>

#include "connect/nat2/xstun_client.h"

connecter* ctrling_new(xstun_client* client, const pj_sockaddr_in* bind_addr,
                       const pj_sockaddr_in* server, int64_t timeout_ms);

connecter* ctrling_report_new(xstun_client* client, const pj_sockaddr_in* server,
                              int64_t timeout_ms, const char* sn, const char* text1,
                              const char* text2, int32_t own_delta, int32_t peer_delta,
                              uint32_t elapsed_ms, uint32_t one, uint32_t status);

// One received record: 1 to keep reading, 0 to stop (the link reported, moved or ended).
int ctrling_hand_msg(const xstun_msg* msg, connecter* c);
