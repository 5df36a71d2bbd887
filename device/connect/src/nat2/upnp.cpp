/*
 * Keeps a TCP port mapping on a UPnP gateway and passes connections arriving on the mapped port to
 * a callback. upnp_start sets up one process-wide module and, if asked, a worker that finds a
 * gateway, opens a listener on the caller's I/O queue, maps an external port to it and publishes
 * the external address in a cache. An accepted connection gets a short-lived reader thread that
 * waits for its serial. upnp_stop ends the worker first, then waits for the readers and only then
 * frees the lock and pool, so the factory and I/O queue must outlive that call.
 */
#include "connect/nat2/upnp.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "pj/activesock.h"
#include "pj/errno.h"
#include "pj/log.h"
#include "pj/os.h"
#include "pj/sock.h"
#include "runtime/timing.h"

upnp_settings_t& upnp_settings() {
    static upnp_settings_t settings;
    return settings;
}

namespace {

constexpr const char* k_sender = "upnp";

// The cache the control link reads; guarded by "upnp_lock" while the module runs (and by the
// process-wide mutex below before the first start, when no pj lock exists yet).
struct cache_t {
    char address[46] = "0.0.0.0";
    char port[6] = "0";
};

// control guards running, stopping and readers, while cache_guard covers the cache and the life of
// lock. The fields from factory to user are set by upnp_start before the worker exists, and the
// threads then read them without locking.
struct module_t {
    // Start and stop, the worker's waits and the reader count.
    std::mutex control;
    // Signalled both for a stop and for a finished reader, so a waiter tests its own condition and
    // notify_all is needed to reach the right one.
    std::condition_variable wake;
    bool running = false;
    bool stopping = false;
    int readers = 0;

    pj_pool_factory* factory = nullptr;
    pj_ioqueue_t* ioqueue = nullptr;
    upnp_incoming_cb incoming = nullptr;
    void* user = nullptr;
    pj_pool_t* pool = nullptr;
    pj_lock_t* lock = nullptr;  // "upnp_lock"
    pj_thread_t* worker = nullptr;

    std::mutex cache_guard;  // beneath "upnp_lock", so the cache is readable before any start
    cache_t cache;
};

module_t& module() {
    static module_t m;
    return m;
}

// cache_guard is held while m.lock is tested and used, so upnp_stop cannot destroy the lock in
// between. Longer text is cut to 45 characters of address and 5 of port.
void set_cache(const char* address, const char* port) {
    module_t& m = module();
    std::lock_guard guard(m.cache_guard);
    if (m.lock) pj_lock_acquire(m.lock);
    std::snprintf(m.cache.address, sizeof(m.cache.address), "%s", address);
    std::snprintf(m.cache.port, sizeof(m.cache.port), "%s", port);
    if (m.lock) pj_lock_release(m.lock);
}

// Waits up to ms or until the module stops; true when it stops.
bool wait_or_stop(int64_t ms) {
    module_t& m = module();
    std::unique_lock lock(m.control);
    // The predicate is tested before sleeping, so an earlier stop returns true at once, and a
    // wake-up from reader_done does not cut the wait short.
    return m.wake.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                           [&] { return m.stopping; });
}

bool stopping() {
    module_t& m = module();
    std::lock_guard lock(m.control);
    return m.stopping;
}

// Reading the serial of one incoming connection.

struct reader_t {
    pj_sock_t sock;
    pj_pool_t* pool;
    pj_thread_t* thread;
};

// Must be the reader's last use of the module: at zero upnp_stop goes on to free the pool, and its
// caller may then destroy the factory.
void reader_done() {
    module_t& m = module();
    std::lock_guard lock(m.control);
    --m.readers;
    m.wake.notify_all();
}

int upnp_read_sn_thread(void* arg) {
    auto* r = static_cast<reader_t*>(arg);
    pj_thread_detach(r->thread);
    const pj_sock_t sock = r->sock;
    char sn[32];
    // Starting at -1 sends a timeout or failed poll down the same closing path as a receive error
    // or a peer that hung up.
    ssize_t n = -1;
    // A peer that connects and stays silent is dropped after the limit.
    pollfd p{static_cast<int>(sock), POLLIN, 0};
    // Clamped before use because poll takes a negative timeout as endless, which would also keep
    // upnp_stop waiting for this reader.
    const int64_t wait = kx::timing().upnp_read_sn_wait_ms;
    if (::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(wait, 0, 3600000))) == 1)
        n = ::recv(static_cast<int>(sock), sn, sizeof(sn), MSG_DONTWAIT);
    module_t& m = module();
    if (n <= 0) {
        pj_sock_close(sock);
    } else if (m.incoming) {
        // The bytes go over as received, at most 32, with a length and no terminator. From here
        // the callback owns the descriptor, so this thread must not close it.
        m.incoming(m.user, sock, sn, static_cast<pj_size_t>(n));
    } else {
        pj_sock_close(sock);
    }
    pj_pool_release(r->pool);  // the reader's record and thread record with it
    reader_done();
    return 0;
}

// Runs on the thread that polls the I/O queue, so waiting for the serial is left to a thread of
// its own. PJ_TRUE keeps the listener accepting, even after a connection was dropped.
pj_bool_t upnp_on_accept(pj_activesock_t*, pj_sock_t sock, const pj_sockaddr_t*, int) {
    module_t& m = module();
    {
        // upnp_stop sets stopping under this same lock, so no reader can be added afterwards and a
        // count of zero is final.
        std::lock_guard lock(m.control);
        if (m.stopping || m.readers >= upnp_max_readers) {
            pj_sock_close(sock);
            return PJ_TRUE;
        }
        ++m.readers;
    }
    pj_pool_t* pool = pj_pool_create(m.factory, "upnp_read_sn", 1024, 1024, nullptr);
    auto* r = pool ? PJ_POOL_ZALLOC_T(pool, reader_t) : nullptr;
    if (!r) {
        pj_pool_release(pool);
        pj_sock_close(sock);
        reader_done();
        return PJ_TRUE;
    }
    r->sock = sock;
    r->pool = pool;
    if (pj_status_t s =
            pj_thread_create(pool, "upnp_read_sn", &upnp_read_sn_thread, r, 0, 0, &r->thread);
        s != PJ_SUCCESS) {
        PJ_LOG(1, (k_sender, "%s:%s", "pj_thread_create upnp_read_sn", pj_status_text(s).text));
        pj_pool_release(pool);
        pj_sock_close(sock);
        // Gives back the place counted above; otherwise upnp_stop would wait for a reader that
        // never ran.
        reader_done();
    }
    return PJ_TRUE;
}

// The listening socket on 0.0.0.0, a random port of 1024..2047.
pj_activesock_t* upnp_listen_open(pj_pool_t* pool, pj_ioqueue_t* ioqueue, pj_uint16_t* port) {
    pj_sock_t sock;
    if (pj_sock_socket(pj_AF_INET(), pj_SOCK_STREAM(), 0, &sock) != PJ_SUCCESS) {
        PJ_LOG(1, (k_sender, "%s:%s", "pj_sock_socket", "fail"));
        return nullptr;
    }
    pj_sockaddr addr;
    pj_sockaddr_init(pj_AF_INET(), &addr, nullptr, 1024);
    if (pj_sock_bind_random(sock, &addr, 1024, 10) != PJ_SUCCESS) {
        PJ_LOG(1, (k_sender, "%s:%s", "pj_sock_bind_random", "fail"));
        pj_sock_close(sock);
        return nullptr;
    }
    if (pj_sock_listen(sock, 100) != PJ_SUCCESS) {
        PJ_LOG(1, (k_sender, "%s:%s", "pj_sock_listen", "fail"));
        pj_sock_close(sock);
        return nullptr;
    }
    pj_activesock_cb cb{};
    cb.on_accept_complete = &upnp_on_accept;
    pj_activesock_t* asock = nullptr;
    if (pj_activesock_create(pool, sock, pj_SOCK_STREAM(), nullptr, ioqueue, &cb, nullptr,
                             &asock) != PJ_SUCCESS) {
        PJ_LOG(1, (k_sender, "%s:%s", "pj_activesock_create", "fail"));
        pj_sock_close(sock);
        return nullptr;
    }
    // PJ_EPENDING is a normal result here: the accept is queued and connections arrive later
    // through the callback. The port was drawn at random, so it is read back for use as the
    // internal end of the mapping.
    const pj_status_t s = pj_activesock_start_accept(asock, pool);
    int len = sizeof(addr.ipv4);
    if ((s != PJ_SUCCESS && s != PJ_EPENDING) ||
        pj_sock_getsockname(sock, &addr, &len) != PJ_SUCCESS) {
        PJ_LOG(1, (k_sender, "%s:%s", "pj_activesock_start_accept", "fail"));
        // The active socket owns the descriptor by now, so closing it closes both.
        pj_activesock_close(asock);
        return nullptr;
    }
    *port = pj_sockaddr_get_port(&addr);
    return asock;
}

// The worker.

struct igd_t {
    UPNPDev* devices = nullptr;
    UPNPUrls urls{};
    IGDdatas data{};
    bool found = false;
    char lan_address[64] = "";

    // The URLs are freed only after a gateway was accepted, since they are not filled before that.
    // Resetting both fields makes a second call harmless, as when the worker ends right after a
    // failed pass.
    void release() {
        if (found) FreeUPNPUrls(&urls);
        found = false;
        if (devices) freeUPNPDevlist(devices);
        devices = nullptr;
    }
};

// An external port for the mapping: 1024..32767 (ports below are privileged and 0 is a wildcard
// on the gateway).
void draw_port(std::minstd_rand& rng, char (&text)[6]) {
    // For example, a draw of 100000 leaves 4768 modulo 31744 and gives port 5792.
    std::snprintf(text, sizeof(text), "%u", 1024 + static_cast<unsigned>(rng() % (32768 - 1024)));
}

// The gateway takes the lease in whole seconds: 3600000 ms becomes "3600".
void lease_text(char (&text)[24]) {
    std::snprintf(text, sizeof(text), "%lld",
                  static_cast<long long>(kx::timing().upnp_lease_ms / 1000));
}

// Maps the external port to the listener and keeps checking it until the mapping fails in a way
// that ends this pass (false) or the module stops (true). mapped is set while a mapping we made
// may exist on the gateway.
bool map_and_check(igd_t& igd, std::minstd_rand& rng, char (&ext_port)[6], const char* int_port,
                   bool& mapped) {
    const char* control = igd.urls.controlURL;
    const char* service = igd.data.first.servicetype;
    // Each round asks for the external address and adds the mapping again, because leaving the
    // inner loop means that the old entry is gone, taken or could not be renewed.
    while (!stopping()) {
        char ext_ip[40] = "";
        if (int r = UPNP_GetExternalIPAddress(control, service, ext_ip); r != 0) {
            PJ_LOG(1, (k_sender, "UPNP_GetExternalIPAddress fail:%d", r));
            return false;
        }
        if (ext_ip[0] == '\0') {
            PJ_LOG(2, (k_sender, "no extern_ip next"));
            return false;
        }
        char lease[24];
        lease_text(lease);
        const int added = UPNP_AddPortMapping(control, service, ext_port, int_port, igd.lan_address,
                                              nullptr, "TCP", nullptr, lease);
        PJ_LOG(2, (k_sender, "UPNP  UPNP_AddPortMapping(ext:%s,local:%s:%s,) ret:%d", ext_port,
                   igd.lan_address, int_port, added));
        // The gateway reports the external port as in use, so another is drawn and tried after a
        // pause, with the same gateway and listener.
        if (added == 718) {
            draw_port(rng, ext_port);
            PJ_LOG(1, (k_sender, "INFO: add upnp port mapping (%s, %s, %s) conflict", ext_port,
                       igd.lan_address, int_port));
            if (wait_or_stop(kx::timing().upnp_conflict_wait_ms)) return true;
            continue;
        }
        if (added != 0) {
            PJ_LOG(1, (k_sender, "UPNP_AddPortMapping fail:%s",
                       strupnperror(added) ? strupnperror(added) : "?"));
            return false;
        }
        mapped = true;
        auto renewed = std::chrono::steady_clock::now();
        for (;;) {
            // The entry must still be there and still point at this host's listener.
            char client[40] = "", port[8] = "", desc[80] = "", enabled[8] = "", duration[16] = "";
            const int r = UPNP_GetSpecificPortMappingEntry(
                control, service, ext_port, "TCP", nullptr, client, port, desc, enabled, duration);
            const bool ours = r == 0 && std::strcmp(client, igd.lan_address) == 0 &&
                              std::strcmp(port, int_port) == 0;
            if (!ours) {
                PJ_LOG(1, (k_sender, "INFO: add upnp port mapping (%s, %s, %s) conflict", ext_port,
                           igd.lan_address, int_port));
                // Withdrawn before the next attempt, so readers are not given an address whose
                // mapping no longer leads here.
                set_cache("0.0.0.0", "0");
                // Taken by another host: that port is lost to us, so another one is tried.
                if (r == 0) draw_port(rng, ext_port);
                break;
            }
            PJ_LOG(2, (k_sender, "UPNP IP:%s,port:%s", ext_ip, ext_port));
            set_cache(ext_ip, ext_port);
            if (wait_or_stop(kx::timing().upnp_check_interval_ms)) return true;
            // Renewal falls on the first check after half the lease, leaving the other half for a
            // late check: a lease of 3600000 ms is renewed once 1800000 ms have passed. A lease of
            // zero is not renewed.
            const auto half_lease = std::chrono::milliseconds(kx::timing().upnp_lease_ms / 2);
            if (kx::timing().upnp_lease_ms > 0 &&
                std::chrono::steady_clock::now() - renewed >= half_lease) {
                lease_text(lease);
                if (UPNP_AddPortMapping(control, service, ext_port, int_port, igd.lan_address,
                                        nullptr, "TCP", nullptr, lease) != 0) {
                    set_cache("0.0.0.0", "0");
                    break;
                }
                renewed = std::chrono::steady_clock::now();
            }
        }
    }
    return true;
}

int jupnp_thread(void*) {
    module_t& m = module();
    std::minstd_rand rng(
        static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count()));
    igd_t igd;
    pj_activesock_t* listener = nullptr;
    char ext_port[6] = "0";
    char int_port[6] = "0";
    bool mapped = false;
    int64_t backoff = kx::timing().upnp_discover_backoff_first_ms;
    while (!stopping()) {
        // A device list left over means the last pass found devices but then failed. Its resources
        // go first, and the pause keeps a failing gateway from being queried without rest.
        if (igd.devices) {
            igd.release();
            if (wait_or_stop(kx::timing().upnp_failed_pass_wait_ms)) break;
            if (listener) pj_activesock_close(listener);
            listener = nullptr;
        }
        int error = 0;
        // Read anew for each search; the local copy keeps the text alive during the blocking call.
        // With no interface named, the library chooses.
        const std::string search_if = upnp_settings().search_interface;
        igd.devices =
            upnpDiscover(static_cast<int>(kx::timing().upnp_discover_wait_ms),
                         search_if.empty() ? nullptr : search_if.c_str(), "", 0, 0, 2, &error);
        if (!igd.devices) {
            PJ_LOG(1, (k_sender, "upnpDiscover:%s", "fail"));
            // Nobody answered: wait longer each time, so a network without a gateway is not
            // searched without pause.
            if (wait_or_stop(backoff)) break;
            // With a first wait of 1000 ms and a maximum of 5000, the waits run 1000, 2000, 4000,
            // 5000, 5000. An answer resets them.
            backoff = std::min(backoff * 2, kx::timing().upnp_discover_backoff_max_ms);
            continue;
        }
        backoff = kx::timing().upnp_discover_backoff_first_ms;
        const int valid = UPNP_GetValidIGD(igd.devices, &igd.urls, &igd.data, igd.lan_address,
                                           static_cast<int>(sizeof(igd.lan_address)));
        if (valid <= 0) {
            PJ_LOG(1, (k_sender, "UPNP_GetValidIGD:%s", "fail"));
            // igd.devices is still set, so the next round releases it and pauses before searching
            // again.
            continue;
        }
        igd.found = true;
        pj_uint16_t port = 0;
        listener = upnp_listen_open(m.pool, m.ioqueue, &port);
        // Without a listener the worker ends instead of trying another pass; the module still
        // counts as running until upnp_stop.
        if (!listener) break;
        std::snprintf(int_port, sizeof(int_port), "%u", port);
        draw_port(rng, ext_port);
        if (map_and_check(igd, rng, ext_port, int_port, mapped)) break;
    }
    if (igd.found && mapped)
        UPNP_DeletePortMapping(igd.urls.controlURL, igd.data.first.servicetype, ext_port, "TCP",
                               nullptr);
    igd.release();
    if (listener) pj_activesock_close(listener);
    set_cache("0.0.0.0", "0");
    return 0;
}

}  // namespace

// Returns -1 for a null factory or queue, a module already running or a failed step. With worker 0
// no gateway is searched and the cache changes only through upnp_set_extern_addr.
int upnp_start(pj_pool_factory* factory, pj_ioqueue_t* ioqueue, upnp_incoming_cb incoming,
               void* user, int worker) {
    if (!factory || !ioqueue) return -1;
    module_t& m = module();
    std::lock_guard lock(m.control);
    if (m.running) return -1;
    m.factory = factory;
    m.ioqueue = ioqueue;
    m.incoming = incoming;
    m.user = user;
    // Left true by an earlier upnp_stop; uncleared, it would end the new worker at once.
    m.stopping = false;
    m.pool = pj_pool_create(factory, "upnp", 10240, 1024, nullptr);
    if (!m.pool) return -1;
    {
        std::lock_guard guard(m.cache_guard);
        m.cache = cache_t{};
        if (pj_lock_create_simple_mutex(m.pool, "upnp_lock", &m.lock) != PJ_SUCCESS) {
            PJ_LOG(1, (k_sender, "%s:%s", "pj_lock_create_simple_mutex", "fail!"));
            m.lock = nullptr;
            pj_pool_release(m.pool);
            m.pool = nullptr;
            return -1;
        }
    }
    if (worker && pj_thread_create(m.pool, "upnp_proc", &jupnp_thread, nullptr, 16384, 0,
                                   &m.worker) != PJ_SUCCESS) {
        PJ_LOG(1, (k_sender, "%s:%s", "pj_thread_create jupnp_thread", "fail!"));
        std::lock_guard guard(m.cache_guard);
        pj_lock_destroy(m.lock);
        m.lock = nullptr;
        pj_pool_release(m.pool);
        m.pool = nullptr;
        return -1;
    }
    m.running = true;
    return 0;
}

// Must not be called from the incoming callback: that runs on a reader thread, and this call waits
// for that reader to finish.
int upnp_stop() {
    module_t& m = module();
    pj_thread_t* worker;
    {
        std::lock_guard lock(m.control);
        if (!m.running || m.stopping) return -1;
        m.stopping = true;
        worker = m.worker;
        m.wake.notify_all();
    }
    // Joined without holding control, which the worker needs to see the stop. The worker closes
    // the listener on its way out, so it goes before the readers are awaited.
    if (worker) pj_thread_join(worker);
    {
        std::unique_lock lock(m.control);
        m.wake.wait(lock,
                    [&] { return m.readers == 0; });  // each reader ends within its read limit
        m.running = false;
        m.worker = nullptr;
    }
    // Held through the teardown so that a concurrent cache call sees either a live lock or null.
    std::lock_guard guard(m.cache_guard);
    m.cache = cache_t{};
    pj_lock_destroy(m.lock);
    m.lock = nullptr;
    pj_pool_release(m.pool);
    m.pool = nullptr;
    return 0;
}

int upnp_get_extern_addr(char* addr, pj_uint16_t* port) {
    if (!addr || !port) return -1;
    module_t& m = module();
    std::lock_guard guard(m.cache_guard);
    if (m.lock) pj_lock_acquire(m.lock);
    // Copies the whole 46-byte field whatever the text length, so addr needs room for all of it.
    std::memcpy(addr, m.cache.address, sizeof(m.cache.address));
    *port = static_cast<pj_uint16_t>(std::strtoul(m.cache.port, nullptr, 10));
    if (m.lock) pj_lock_release(m.lock);
    return 0;
}

// Writes the same cache as the worker, whose next successful check replaces the values.
int upnp_set_extern_addr(const char* addr, const char* port) {
    if (!addr || !port) return -1;
    set_cache(addr, port);
    return 0;
}
