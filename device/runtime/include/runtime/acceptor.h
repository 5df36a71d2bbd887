#pragma once
// Acceptor ("uid.impl.bas.net.acceptor"): listens on a TCP address and port and hands every
// accepted connection to its hook (bas::callback<void(socket_r)>). It has no client handle;
// callers look its table up by id. Order of use: create; open(strand) (makes the listening
// endpoint); hook_on_accept; start; ... stop; close; release.
// The hook receives the socket with a reference held for the duration of its call (also when
// the call is posted to the hook's own strand); a hook that keeps the socket retains it.
#include "runtime/active_object.h"
#include "runtime/callback.h"

inline constexpr const char bio_acceptor_uid[] = "uid.impl.bas.net.acceptor";

struct acceptor_intf_t : bio_interface_t {
    // Port 0, an address that does not resolve, or a failing open, bind or listen: false.
    bool (*start)(void* obj, const char* address, unsigned short port);
    void (*stop)(void* obj);
    callback_m* (*hook_on_accept)(void* obj, callback_m* cb);
};
