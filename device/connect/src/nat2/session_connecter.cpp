// The traversal client (pools, I/O queue, timer heap, "event_thread") and the connecter.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "connect/nat2/nat_log.h"
#include "connect/nat2/upnp.h"
#include "connect/nat2/xstun_client.h"
#include "runtime/timing.h"
#include "trav_link.h"

namespace {

constexpr const char* k_client = "xstun_client";
constexpr const char* k_sender = "session_connecter";

const char* err_text(pj_status_t s) {
    static thread_local pj_status_text_t text;
    text = pj_status_text(s);
    return text.text;
}

int event_thread(void* arg) {
    auto* client = static_cast<xstun_client*>(arg);
    const pj_time_val limit{0, static_cast<long>(kx::timing().nat_event_wait_ms)};
    while (client->quit.load() == 0) client_handle_events(client, &limit);
    return 0;
}

// A stream or datagram IPv4 socket with port reuse and no delay; bound when bind_addr is given.
pj_status_t open_socket(int type, const pj_sockaddr_in* bind_addr, pj_sock_t* out) {
    pj_sock_t s = PJ_INVALID_SOCKET;
    pj_status_t st = pj_sock_socket(pj_AF_INET(), type, 0, &s);
    if (st != PJ_SUCCESS) {
        nat_log(3, k_sender, "%-4d: func pj_sock_socket err %s", __LINE__, err_text(st));
        return st;
    }
    sock_set_reuseport(s, 1);
    if (type == pj_SOCK_STREAM()) sock_set_nodelay(s, 1);
    // Address reuse on every link socket, bound or not: the second prediction binds a new
    // socket to the first one's local port while the first may still linger (TIME_WAIT), and a
    // port the system bound at connect time refuses that unless the first socket allowed it.
    int one = 1;
    st = pj_sock_setsockopt(s, pj_SOL_SOCKET(), pj_SO_REUSEADDR(), &one, sizeof(one));
    if (st != PJ_SUCCESS) {
        nat_log(3, k_sender, "%-4d: func pj_sock_setsockopt err:%s ", __LINE__, err_text(st));
        pj_sock_close(s);
        return st;
    }
    if (bind_addr) {
        st = pj_sock_bind(s, bind_addr, sizeof(*bind_addr));
        if (st != PJ_SUCCESS) {
            nat_log(3, k_sender, "%-4d: func pj_sock_bind err:%s ", __LINE__, err_text(st));
            pj_sock_close(s);
            return st;
        }
    }
    *out = s;
    return PJ_SUCCESS;
}

// A connection on the UPnP-mapped port that sent its serial: a record with only its own pool
// and the serial, handed to the result callback with the descriptor (the receiver owns both).
void on_upnp_incoming(void* user, pj_sock_t sock, const char* sn, pj_size_t n) {
    auto* client = static_cast<xstun_client*>(user);
    pj_pool_t* pool = pj_pool_create(client->factory, "con_upnp", 1024, 1024, nullptr);
    auto* c = pool ? PJ_POOL_ZALLOC_T(pool, connecter) : nullptr;
    if (!c) {
        nat_log(3, k_sender, "%-4d: no memory for an incoming UPnP connection", __LINE__);
        if (pool) pj_pool_release(pool);
        pj_sock_close(sock);
        return;
    }
    c->pool = pool;
    c->sock = PJ_INVALID_SOCKET;
    std::memcpy(c->sn, sn, n < static_cast<pj_size_t>(xstun_max_sn) ? n : xstun_max_sn);
    client->cb(c, sock, trav_upnp_incoming, client->user_data);
}

}  // namespace

// ---- once-only result guard ----

trav_link_t* trav_link_new(connecter* c) {
    auto* link = new (std::nothrow) trav_link_t;
    if (link) link->c = c;
    return link;
}

void trav_link_retain(trav_link_t* link) {
    link->refs.fetch_add(1);
}

void trav_link_release(trav_link_t* link) {
    if (link && link->refs.fetch_sub(1) == 1) delete link;
}

bool trav_link_report(trav_link_t* link, long sock, trav_status_t status) {
    connecter* c = nullptr;
    {
        std::lock_guard<std::mutex> lk(link->mx);
        if (!link->c || link->reported) return false;
        link->reported = true;
        c = link->c;
    }
    // Only the owner's destroy (after this very result) ends the connecter from here on.
    xstun_client* client = c->client;
    client->cb(c, sock, status, client->user_data);
    return true;
}

void trav_link_detach(trav_link_t* link) {
    std::lock_guard<std::mutex> lk(link->mx);
    link->c = nullptr;
}

// ---- socket options ----

int _jsocket_set_nonblocking(long fd) {
    int flags = fcntl(static_cast<int>(fd), F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl(static_cast<int>(fd), F_SETFL, flags | O_NONBLOCK);
}

int sock_set_reuseport(long fd, int value) {
    return setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_REUSEPORT, &value, sizeof(value));
}

int sock_set_nodelay(long fd, int value) {
    int on = value == 1 ? 1 : 0;
    return setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// ---- traversal client ----

xstun_client* xstun_client_create(xstun_result_cb cb, void* user_data, int upnp_flag) {
    pj_status_t st = pj_init();
    nat_log(2, k_client, "======pj_status====%d", st);
    auto* client = new (std::nothrow) xstun_client();
    if (!client) return nullptr;
    pj_caching_pool_init(&client->cp, nullptr, 409600);
    client->factory = &client->cp.factory;
    client->pool = pj_pool_create(client->factory, "xstun_client", 20480, 1024, nullptr);
    if (!client->pool) {
        delete client;
        return nullptr;
    }
    client->cb = cb;
    client->user_data = user_data;
    bool made =
        pj_ioqueue_create(client->pool, 1024, &client->ioqueue) == PJ_SUCCESS &&
        pj_timer_heap_create(client->pool, 1024, &client->timer_heap) == PJ_SUCCESS &&
        pj_lock_create_recursive_mutex(client->pool, "xstun_client", &client->lock) == PJ_SUCCESS;
    if (made) {
        made =
            pj_thread_create(client->pool, "event_thread", &event_thread, client,
                             PJ_THREAD_DEFAULT_STACK_SIZE, 0, &client->event_thread) == PJ_SUCCESS;
    }
    // One UPnP module per process: a second client goes without (its result is not checked).
    if (made)
        client->upnp_started =
            upnp_start(client->factory, client->ioqueue, &on_upnp_incoming, client, upnp_flag) == 0;
    if (!made) {
        if (client->lock) pj_lock_destroy(client->lock);
        if (client->timer_heap) pj_timer_heap_destroy(client->timer_heap);
        if (client->ioqueue) pj_ioqueue_destroy(client->ioqueue);
        pj_pool_release(client->pool);
        pj_caching_pool_destroy(&client->cp);
        delete client;
        return nullptr;
    }
    return client;
}

void xstun_client_destroy(xstun_client* client) {
    if (!client) return;
    // The UPnP listener sits on this client's I/O queue and its readers call back into it.
    if (client->upnp_started) upnp_stop();
    client->quit.store(1);
    pj_thread_join(client->event_thread);
    pj_thread_destroy(client->event_thread);
    pj_lock_destroy(client->lock);
    pj_timer_heap_destroy(client->timer_heap);
    pj_ioqueue_destroy(client->ioqueue);
    pj_pool_release(client->pool);
    pj_caching_pool_destroy(&client->cp);
    delete client;
}

int client_handle_events(xstun_client* client, const pj_time_val* max_timeout) {
    pj_time_val limit = max_timeout ? *max_timeout : pj_time_val{0, 100};
    pj_time_val wait{0, 0};
    pj_timer_heap_poll(client->timer_heap, &wait);
    if (wait.sec > 0) wait = {0, 999};  // the next timer is at least a second away
    if (wait.msec > 999) wait.msec = 999;
    if (PJ_TIME_VAL_GT(wait, limit)) wait = limit;
    int count = 0;
    int n = pj_ioqueue_poll(client->ioqueue, &wait);
    if (n < 0) {
        pj_thread_sleep(static_cast<unsigned>(PJ_TIME_VAL_MSEC(wait)));
        return n;
    }
    pj_time_val none{0, 0};
    while (n > 0 && count < 1024) {
        count += n;
        n = pj_ioqueue_poll(client->ioqueue, &none);
    }
    return count;
}

// ---- connecter ----

connecter* connecter_new(xstun_client* client, const char* name, const pj_sockaddr_in* remote,
                         const pj_sockaddr_in* bind_addr, int sock_type,
                         const pj_activesock_cb* cb) {
    pj_pool_t* pool = pj_pool_create(client->factory, "connecter%p", 4096, 1024, nullptr);
    if (!pool) return nullptr;
    auto* c = PJ_POOL_ZALLOC_T(pool, connecter);
    if (!c) {
        pj_pool_release(pool);
        return nullptr;
    }
    nat_log(2, k_sender, "connecter_new ");
    c->pool = pool;
    std::snprintf(c->name, sizeof(c->name), "%s", name ? name : "");
    c->sock = PJ_INVALID_SOCKET;
    c->client = client;
    c->sock_type = sock_type;
    c->cb = *cb;
    pj_timer_entry_init(&c->timer, 0, c, nullptr);
    if (remote) c->remote_addr = *remote;
    pj_status_t st = open_socket(sock_type, bind_addr, &c->sock);
    if (st != PJ_SUCCESS) {
        pj_pool_release(pool);
        return nullptr;
    }
    pj_activesock_cfg cfg;
    pj_activesock_cfg_default(&cfg);
    st =
        pj_activesock_create(pool, c->sock, sock_type, &cfg, client->ioqueue, &c->cb, c, &c->asock);
    if (st != PJ_SUCCESS) {
        nat_log(3, k_sender, "%-4d: func pj_activesock_create err %s", __LINE__, err_text(st));
        pj_sock_close(c->sock);
        pj_pool_release(pool);
        return nullptr;
    }
    c->link = trav_link_new(c);
    if (!c->link) {
        pj_activesock_close(c->asock);
        pj_pool_release(pool);
        return nullptr;
    }
    pj_ioqueue_op_key_init(&c->send_key, sizeof(c->send_key));
    return c;
}

void connecter_close_socket(connecter* c) {
    if (c->asock) {
        pj_activesock_close(c->asock);  // closes the descriptor with it
        c->asock = nullptr;
        c->sock = PJ_INVALID_SOCKET;
    }
}

void connecter_destroy(connecter* c) {
    if (!c) return;
    if (c->link) {
        trav_link_detach(c->link);
        trav_link_release(c->link);
        c->link = nullptr;
    }
    // A record made elsewhere (an incoming UPnP connection) has neither client nor socket.
    if (c->client) pj_timer_heap_cancel(c->client->timer_heap, &c->timer);
    connecter_close_socket(c);
    pj_pool_release(c->pool);
}

pj_status_t connecter_connect(connecter* c) {
    pj_gettimeofday(&c->connect_start);
    // Once the connect is under way the link belongs to the event thread, which may end it at
    // any moment (a report link runs to its end by itself): nothing here touches c afterwards.
    // The local address is read back when the connect completes.
    pj_status_t st =
        pj_activesock_start_connect(c->asock, c->pool, &c->remote_addr, sizeof(c->remote_addr));
    if (st != PJ_SUCCESS && st != PJ_EPENDING) {
        nat_log(3, k_sender, "%-4d: func pj_sock_getsockname err %s", __LINE__, err_text(st));
        return st;
    }
    return PJ_SUCCESS;
}

void connecter_read_local_addr(connecter* c) {
    int len = sizeof(c->local_addr);
    pj_status_t st = pj_sock_getsockname(c->sock, &c->local_addr, &len);
    if (st != PJ_SUCCESS)
        nat_log(3, k_sender, "%-4d: func pj_sock_getsockname err %s", __LINE__, err_text(st));
}

int connecter_reconnect(connecter* c, const pj_activesock_cb* cb) {
    connecter_close_socket(c);
    pj_sockaddr_in local = c->local_addr;
    pj_status_t st = open_socket(c->sock_type, &local, &c->sock);
    if (st != PJ_SUCCESS) {
        c->sock = PJ_INVALID_SOCKET;
        return -1;
    }
    c->cb = *cb;
    pj_activesock_cfg cfg;
    pj_activesock_cfg_default(&cfg);
    st = pj_activesock_create(c->pool, c->sock, c->sock_type, &cfg, c->client->ioqueue, &c->cb, c,
                              &c->asock);
    if (st != PJ_SUCCESS) {
        nat_log(3, k_sender, "%-4d: func pj_activesock_create err:%s ", __LINE__, err_text(st));
        pj_sock_close(c->sock);
        c->sock = PJ_INVALID_SOCKET;
        c->asock = nullptr;
        return -1;
    }
    return connecter_connect(c) == PJ_SUCCESS ? 0 : -1;
}

void connecter_set_user_data(connecter* c, void* user_data) {
    c->user_data = user_data;
}

void* connecter_get_user_data(connecter* c) {
    return c->user_data;
}

void connecter_set_sn(connecter* c, const char* sn) {
    std::memset(c->sn, 0, sizeof(c->sn));
    if (sn) std::strncpy(c->sn, sn, xstun_max_sn);
}

void connecter_set_relay_addr(connecter* c, const char* addr, uint16_t port, int32_t policy) {
    std::snprintf(c->relay_addr, sizeof(c->relay_addr), "%s", addr ? addr : "");
    c->relay_port = port;
    c->policy = policy;
}

int16_t connecter_get_predict_delta(connecter* c) {
    return c->local.predict_delta;
}

int16_t connecter_get_peer_predict_delta(connecter* c) {
    return c->peer.predict_delta;
}

bool connecter_report(connecter* c, long sock, trav_status_t status) {
    return c->link && trav_link_report(c->link, sock, status);
}
