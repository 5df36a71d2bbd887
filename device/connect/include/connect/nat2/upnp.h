#pragma once
// UPnP port mapping for the peer-to-peer way: a worker thread ("upnp_proc") finds the local
// Internet gateway, opens a listening socket, maps a random external TCP port to it, checks the
// mapping every 30 s and keeps the gateway's external address and the mapped port in a small
// cache, which the control link sends as its UPnP address. A device that connects to the mapped
// port sends its serial number first; each such connection is read on an "upnp_read_sn" thread
// and handed to the incoming callback.
//
// One module per process. upnp_stop ends the worker, deletes the mapping on the gateway and
// waits for the readers; the module can then be started again.
#include <string>

#include "pj/ioqueue.h"
#include "pj/pool.h"
#include "pj/types.h"

// An incoming connection on the mapped port that sent up to 32 bytes (its serial, not
// terminated; n bytes). Runs on an "upnp_read_sn" thread. The receiver owns the descriptor.
using upnp_incoming_cb = void (*)(void* user, pj_sock_t sock, const char* sn, pj_size_t n);

// Where the gateway search is sent: empty leaves the interface to the system; an IPv4 address or
// an interface name keeps the search there (tests keep it on loopback, off the machine's network).
// Read when a search starts.
struct upnp_settings_t {
    std::string search_interface;
};
upnp_settings_t& upnp_settings();

// At most this many incoming connections are read at once; further ones are closed at once.
constexpr int upnp_max_readers = 8;

// Starts the module: pools from the factory, the listening socket on the I/O queue (polled by the
// traversal client's event thread), and with worker set the "upnp_proc" thread. 0, or -1 when
// an argument is missing, the module already runs, or its lock or thread cannot be made.
int upnp_start(pj_pool_factory* factory, pj_ioqueue_t* ioqueue, upnp_incoming_cb incoming,
               void* user, int worker);
// Stops the worker (waking its waits), deletes the mapping, closes the listening socket, waits
// for the readers and resets the cache. 0, or -1 when the module does not run.
int upnp_stop();

// The cached external address (at least 46 bytes) and port (host order): "0.0.0.0" and 0 while
// no mapping is confirmed. -1 when an argument is null.
int upnp_get_extern_addr(char* addr, pj_uint16_t* port);
// Sets the cache (address cut to 45 characters, port text to 5). -1 when an argument is null.
int upnp_set_extern_addr(const char* addr, const char* port);
