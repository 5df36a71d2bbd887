// The hole punching on its "nat_trav_thread".
#include "connect/nat2/nat_trav.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "connect/nat2/nat_log.h"
#include "runtime/timing.h"
#include "trav_link.h"

namespace {

// Tries several TCP paths to a peer at once and hands the first that works to the link.
// nat_trav_new opens a listener and one or three punching sockets on the same local address, plus
// an unbound socket if the peer has a UPnP port. The thread waits out the start delay, and
// nat_trav_statr then listens, starts the connects and selects over all of them until one wins or
// time runs out. The thread reports the winner or the failure to the link, and nat_trav_destory
// closes the losers and frees the state.
constexpr const char* k_sender = "nat_trav";
// Size of the punch array. nat_trav_destory names the three elements one by one, so a change here
// needs a change there.
constexpr int k_punch_max = 3;
std::atomic<long> g_live{0};

// The text lives in one buffer per thread, so the returned pointer holds only until the same
// thread calls this again; do not use two results in one log call.
const char* err_text(pj_status_t s) {
    static thread_local pj_status_text_t text;
    text = pj_status_text(s);
    return text.text;
}

int64_t now_ms() {
    pj_time_val t;
    pj_gettickcount(&t);
    return int64_t{t.sec} * 1000 + t.msec;
}

}  // namespace

struct nat_trav {
    xstun_client* client;
    int64_t start_delay_ms;
    pj_pool_t* pool;
    long punch[k_punch_max];
    long upnp_sock;
    long listen_sock;
    long accepted_sock;
    // The one descriptor nat_trav_destory leaves open, because it has passed to the link; -1 while
    // there is no winner.
    long result_sock;
    peer_info peer;  // ports in host order
    trav_link_t* link;
    char sn[xstun_max_sn];  // the serial field sent on the UPnP path
    int role;
    pj_thread_t* thread;
};

// Returns a TCP socket, or -1 if it can't be made or bound. With a null bind_addr it stays unbound
// and the system picks the local port when it connects.
long trv_socket_tcp(const pj_sockaddr_in* bind_addr) {
    pj_sock_t s = PJ_INVALID_SOCKET;
    pj_status_t st = pj_sock_socket(pj_AF_INET(), pj_SOCK_STREAM(), 0, &s);
    if (st != PJ_SUCCESS) {
        nat_log(3, k_sender, "trv_socket_tcp,%-4d: func pj_sock_socket  err.%s", __LINE__,
                err_text(st));
        return -1;
    }
    if (bind_addr) {
        // Address reuse as well as port reuse: these sockets share the control link's local
        // port, and one left in TIME_WAIT must not block the next attempt that gets that port.
        int one = 1;
        pj_sock_setsockopt(s, pj_SOL_SOCKET(), pj_SO_REUSEADDR(), &one, sizeof(one));
        sock_set_reuseport(s, 1);
        // Both reuse options have to be set before bind; otherwise the second socket on the same
        // local port would be refused.
        st = pj_sock_bind(s, bind_addr, sizeof(*bind_addr));
        if (st != PJ_SUCCESS) {
            nat_log(3, k_sender, "%-4d: func pj_sock_bind err:%s ", __LINE__, err_text(st));
            pj_sock_close(s);
            return -1;
        }
        sock_set_nodelay(s, 1);
    }
    // Connects must return at once, so that the punches and the UPnP connect can run side by side
    // and be awaited in one select.
    if (_jsocket_set_nonblocking(s) != 0)
        nat_log(3, k_sender, "%-4d: func _jsocket_set_nonblocking err ", __LINE__);
    return s;
}

int trv_sock_listen(long sock) {
    if (sock < 0) return -1;
    pj_status_t st = pj_sock_listen(sock, 10);
    if (st == PJ_SUCCESS) return 0;
    int e = PJ_STATUS_TO_OS(st);
    if (e == EAGAIN || e == EWOULDBLOCK) return PJ_EPENDING;
    nat_log(3, k_sender, "trv_sock_connect,%-4d: func pj_sock_listen  err.%s", __LINE__,
            err_text(st));
    return -1;
}

// PJ_EPENDING is the usual result on a non-blocking socket and counts as started; nat_trav_statr
// sees the end of the connect as writability. A socket of -1 gives -1, so callers need not test
// for it. The port is in host order.
int trv_sock_connect(long sock, const char* addr, uint16_t port) {
    if (sock < 0) return -1;
    pj_sockaddr_in to;
    pj_str_t host;
    pj_cstr(&host, addr);
    pj_status_t st = pj_sockaddr_in_init(&to, &host, port);
    if (st != PJ_SUCCESS) {
        nat_log(3, k_sender, "trv_sock_connect,%-4d: func pj_sockaddr_init  err.%s", __LINE__,
                err_text(st));
        return -1;
    }
    st = pj_sock_connect(sock, &to, sizeof(to));
    if (st == PJ_SUCCESS) return 0;
    int e = PJ_STATUS_TO_OS(st);
    if (e == EINPROGRESS || e == EAGAIN || e == EWOULDBLOCK) return PJ_EPENDING;
    nat_log(3, k_sender, "trv_sock_connect,%-4d: func pj_sock_connect  err.%s", __LINE__,
            err_text(st));
    return -1;
}

// Null is returned only for missing arguments or memory. A socket that can't be opened stays -1
// and that path is left out.
nat_trav* nat_trav_new(xstun_client* client, const peer_info* peer, const pj_sockaddr_in* bind_addr,
                       connecter* c) {
    if (!client || !peer || !bind_addr || !c || !c->link) return nullptr;
    pj_pool_t* pool = pj_pool_create(client->factory, "connecter%p", 4096, 1024, nullptr);
    if (!pool) return nullptr;
    auto* t = PJ_POOL_ZALLOC_T(pool, nat_trav);
    if (!t) {
        pj_pool_release(pool);
        return nullptr;
    }
    t->client = client;
    t->pool = pool;
    // The zeroed memory would read as descriptor 0, which is a valid one, so unused slots need -1
    // before anything may select on or close them.
    t->upnp_sock = t->listen_sock = t->accepted_sock = t->result_sock = -1;
    for (long& s : t->punch) s = -1;
    t->listen_sock = trv_socket_tcp(bind_addr);
    int count = peer->predict_delta != 0 ? k_punch_max : 1;
    for (int i = 0; i < count; ++i) t->punch[i] = trv_socket_tcp(bind_addr);
    if (peer->upnp.port != 0) t->upnp_sock = trv_socket_tcp(nullptr);
    t->peer = *peer;
    t->peer.predict.ip[sizeof(t->peer.predict.ip) - 1] = 0;
    t->peer.upnp.ip[sizeof(t->peer.upnp.ip) - 1] = 0;
    std::memcpy(t->sn, c->sn, sizeof(t->sn));
    t->link = c->link;
    // The thread may outlast the connecter, so it holds its own reference to the link until
    // nat_trav_destory.
    trav_link_retain(t->link);
    t->role = 1;
    g_live.fetch_add(1);
    return t;
}

// Call this and nat_trav_set_role before nat_trav_start_thread: the thread reads both fields
// without a lock and may free t when it ends.
void nat_trav_set_start_delay(nat_trav* t, int64_t delay_ms) {
    t->start_delay_ms = delay_ms;
}

void nat_trav_set_role(nat_trav* t, int role) {
    t->role = role;
}

long nat_trav_live_count() {
    return g_live.load();
}

namespace {

// Setting -1 makes a second call do nothing and keeps the select loop from using the slot again.
void close_fd(long& s) {
    if (s >= 0) pj_sock_close(s);
    s = -1;
}

// A descriptor writable with no pending error: its connect completed.
bool connected(long s) {
    // Writability alone is not enough, since a refused connect also makes the socket writable;
    // SO_ERROR tells the two apart.
    int err = 0;
    int len = sizeof(err);
    return pj_sock_getsockopt(s, pj_SOL_SOCKET(), pj_SO_ERROR(), &err, &len) == PJ_SUCCESS &&
           err == 0;
}

// The accepted peer is one of the device's own addresses (its local, predicted or UPnP
// address): a connection from anyone else is closed and the listener keeps waiting.
bool from_device(const nat_trav* t, const pj_sockaddr_in& from) {
    const char* ip = pj_inet_ntoa(from.sin_addr);
    for (const peer_addr* a : {&t->peer.local, &t->peer.predict, &t->peer.upnp})
        if (a->ip[0] && std::strcmp(a->ip, ip) == 0) return true;
    return false;
}

int trav_thread(void* arg) {
    auto* t = static_cast<nat_trav*>(arg);
    pj_thread_detach(t->thread);
    const kx::timing_t& tm = kx::timing();
    nat_log(2, k_sender, "TRAV WILL BE START AFTER %ld:%ld",
            static_cast<long>(t->start_delay_ms / 1000),
            static_cast<long>(t->start_delay_ms % 1000));
    // The delay is held between 0 and the cap, so the cast to unsigned can't turn a negative value
    // into a huge sleep: -200 becomes 0, and with a cap of 5000, 8000 becomes 5000.
    int64_t wait = t->start_delay_ms;
    if (wait < 0) wait = 0;
    if (wait > tm.nat_start_delay_cap_ms) wait = tm.nat_start_delay_cap_ms;
    if (wait > 0) pj_thread_sleep(static_cast<unsigned>(wait));
    if (t->role == 2) pj_thread_sleep(static_cast<unsigned>(tm.nat_role2_wait_ms));
    long s = nat_trav_statr(t);
    t->result_sock = s;
    if (s >= 0) {
        nat_log(2, k_sender, "---------------------------------------OK OK OK");
        if (!trav_link_report(t->link, s, trav_connected)) {
            // The link ended meanwhile (its owner went or another result came first).
            t->result_sock = -1;
            pj_sock_close(s);
        }
    } else {
        // Nothing won: the link learns it now rather than at its next timer event.
        trav_link_report(t->link, -1, trav_no_path);
    }
    // Frees t, so nothing may use it afterwards.
    nat_trav_destory(t);
    return 0;
}

}  // namespace

// On success the thread owns t and frees it, so the caller must not touch it again. On failure no
// thread will do so and t stays with the caller.
pj_status_t nat_trav_start_thread(nat_trav* t) {
    pj_status_t st = pj_thread_create(t->pool, "nat_trav_thread", &trav_thread, t,
                                      PJ_THREAD_DEFAULT_STACK_SIZE, 0, &t->thread);
    if (st != PJ_SUCCESS) nat_log(1, "nat_trav", "%s:%s", "fail", err_text(st));
    return st;
}

long nat_trav_statr(nat_trav* t) {
    const kx::timing_t& tm = kx::timing();
    nat_log(2, k_sender, "START\xA1\xA1NAT TRAV!!!!!!!!!!!!");
    int r = trv_sock_listen(t->listen_sock);
    if (r != 0 && r != PJ_EPENDING) close_fd(t->listen_sock);

    // A delta above 1 counts as 1, while negative values stay. With predicted port 40000, a delta
    // of 5 tries 40001, 40002 and 40003, and -1 tries 39999, 39998 and 39997; 0 tries 40000 once.
    // The mask wraps the sum, so 65534 + 3 gives port 1.
    int delta = t->peer.predict_delta > 1 ? 1 : t->peer.predict_delta;
    int count = delta != 0 ? k_punch_max : 1;
    for (int i = 0; i < count; ++i) {
        // Role 1 pauses before each punch, the first included; other roles send them without a
        // gap.
        if (t->role == 1) pj_thread_sleep(static_cast<unsigned>(tm.nat_punch_step_ms));
        int port = (t->peer.predict.port + delta * (i + 1)) & 0xFFFF;
        if (delta == 0) port = t->peer.predict.port;
        r = trv_sock_connect(t->punch[i], t->peer.predict.ip, static_cast<uint16_t>(port));
        if (r != 0 && r != PJ_EPENDING) close_fd(t->punch[i]);
    }
    if (t->peer.upnp.port != 0) {
        r = trv_sock_connect(t->upnp_sock, t->peer.upnp.ip, t->peer.upnp.port);
        nat_log(2, k_sender, "______________upnp connect %.*s:%d status=%d", t->peer.upnp.ip_len,
                t->peer.upnp.ip, t->peer.upnp.port, r);
        if (r != 0 && r != PJ_EPENDING) close_fd(t->upnp_sock);
    }

    int64_t left = tm.nat_punch_ms;
    while (left > 0) {
        // select overwrites the sets with what is ready, so they are rebuilt each round from the
        // sockets still open.
        pj_fd_set_t rset, wset;
        PJ_FD_ZERO(&rset);
        PJ_FD_ZERO(&wset);
        if (t->listen_sock >= 0) PJ_FD_SET(t->listen_sock, &rset);
        if (t->upnp_sock >= 0) PJ_FD_SET(t->upnp_sock, &wset);
        for (long s : t->punch)
            if (s >= 0) PJ_FD_SET(s, &wset);
        if (PJ_FD_COUNT(&rset) + PJ_FD_COUNT(&wset) == 0) break;  // nothing left to wait for
        int64_t began = now_ms();
        pj_time_val tv{static_cast<long>(left / 1000), static_cast<long>(left % 1000)};
        int n = pj_sock_select(0, &rset, &wset, nullptr, &tv);
        if (n == 0) {
            nat_log(3, k_sender, "%-4d: func nat_trav_statr pj_sock_select timeout,stop trav",
                    __LINE__);
            return -1;
        }
        if (n < 0) {
            nat_log(3, k_sender, "%-4d: func nat_trav_statr pj_sock_select error,stop trav",
                    __LINE__);
            return -1;
        }
        // When several paths are ready in one round, the order of these checks decides: accepted,
        // then UPnP, then the punches by index.
        if (t->listen_sock >= 0 && PJ_FD_ISSET(t->listen_sock, &rset)) {
            pj_sockaddr_in from{};
            int len = sizeof(from);
            pj_sock_t s = PJ_INVALID_SOCKET;
            if (pj_sock_accept(t->listen_sock, &s, &from, &len) == PJ_SUCCESS) {
                if (from_device(t, from)) {
                    nat_log(2, k_sender, "%-4d: TRAV OK!!!,TRV SOCKET ACCEPTED", __LINE__);
                    t->accepted_sock = s;
                    return s;
                }
                nat_log(3, k_sender, "%-4d: connection from %s is not the device's, closed",
                        __LINE__, pj_inet_ntoa(from.sin_addr));
                pj_sock_close(s);
            }
        }
        if (t->upnp_sock >= 0 && PJ_FD_ISSET(t->upnp_sock, &wset)) {
            if (connected(t->upnp_sock)) {
                nat_log(2, k_sender, "%-4d: TRAV OK!!!,UPNP SOCKET CONNECTED", __LINE__);
                pj_ssize_t size = sizeof(t->sn);
                // Only the UPnP path sends the serial field, at its full fixed size. A partial
                // send counts as failure and the socket is closed. MSG_NOSIGNAL keeps a closed
                // peer from raising SIGPIPE.
                pj_status_t st = pj_sock_send(t->upnp_sock, t->sn, &size, MSG_NOSIGNAL);
                if (st == PJ_SUCCESS && size == static_cast<pj_ssize_t>(sizeof(t->sn))) {
                    long s = t->upnp_sock;
                    t->upnp_sock = -1;
                    return s;
                }
                nat_log(1, "trav", "%s:%s", "pj_sock_send fail", err_text(st));
            }
            close_fd(t->upnp_sock);  // a failed connect leaves the write set
        }
        for (int i = 0; i < k_punch_max; ++i) {
            if (t->punch[i] < 0 || !PJ_FD_ISSET(t->punch[i], &wset)) continue;
            if (connected(t->punch[i])) {
                nat_log(2, k_sender, "%-4d: TRAV OK!!!,TRV SOCKET CONNECTED[%d]", __LINE__, i);
                long s = t->punch[i];
                t->punch[i] = -1;
                return s;
            }
            close_fd(t->punch[i]);  // refused or unreachable: not selected again
        }
        // Takes off the time spent, so refused paths and foreign connections can't stretch the
        // total wait: with 3000 ms left and a wake after 400 ms, 2600 remain.
        left -= now_ms() - began;
    }
    return -1;
}

void nat_trav_destory(nat_trav* t) {
    if (!t) return;
    nat_log(3, k_sender, "%-4d: nat_trav_destory. ", __LINE__);
    for (long* s : {&t->listen_sock, &t->upnp_sock, &t->punch[0], &t->punch[1], &t->punch[2]})
        if (*s != t->result_sock) close_fd(*s);
    if (t->accepted_sock != t->result_sock) close_fd(t->accepted_sock);
    if (t->thread) pj_thread_destroy(t->thread);
    trav_link_release(t->link);
    // t itself lies in this pool, so the sockets, thread and link must be dealt with first.
    pj_pool_release(t->pool);
    g_live.fetch_sub(1);
}
