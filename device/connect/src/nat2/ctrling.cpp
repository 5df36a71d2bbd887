// The NAT server control link and the report link.
#include "connect/nat2/ctrling.h"

#include <cstring>

#include "connect/nat2/nat_log.h"
#include "connect/nat2/nat_trav.h"
#include "connect/nat2/upnp.h"
#include "runtime/timing.h"

namespace {

// Drives the control link to the NAT server and a short separate link that delivers one report. On
// the control link, connecting sends a PREDICT request; the first response leads to a reconnect on
// another server port, the second to sending the local address record. When the peer's addresses
// arrive, the socket is closed and a traversal thread takes over. The connecter's single timer
// serves in turn as time-out, keep-alive and traversal deadline, and its current callback tells
// which stage is running. A handler result of 0 means the socket or the connecter may be gone and
// must not be used.
constexpr const char* k_sender = "ctrling";
constexpr uint16_t k_relayserv_port = 9768;

// The text lives in one buffer per thread, so the pointer holds until the next call on the same
// thread; two calls in one log statement would show the same text.
const char* err_text(pj_status_t s) {
    static thread_local pj_status_text_t text;
    text = pj_status_text(s);
    return text.text;
}

// Negative times become 0, which means as soon as the heap is polled. 2500 ms gives 2 s and 500
// ms, keeping msec below 1000.
pj_time_val delay_of(int64_t ms) {
    if (ms < 0) ms = 0;
    return pj_time_val{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000)};
}

// Widening to 64 bits before the multiplication matters: seconds since 1970 times 1000 do not fit
// in 32 bits.
int64_t ms_of(const pj_time_val& t) {
    return int64_t{t.sec} * 1000 + t.msec;
}

// The entry must leave the heap before it is scheduled again, and the cancel does nothing if it
// was not pending. Just the callback changes; user_data stays the connecter set when the entry was
// initialised.
void arm(connecter* c, pj_timer_heap_callback* cb, int64_t ms) {
    pj_timer_heap_cancel(c->client->timer_heap, &c->timer);
    c->timer.cb = cb;
    pj_time_val d = delay_of(ms);
    pj_timer_heap_schedule(c->client->timer_heap, &c->timer, &d);
}

// Sends one whole record on the link; the record is copied into the connecter first so that it
// lives until the send completes.
pj_status_t send_record(connecter* c, const xstun_msg& msg) {
    if (!c->asock) return PJ_EINVALIDOP;
    c->send_msg = msg;
    pj_ssize_t size = sizeof(xstun_msg);
    // A datagram socket needs the destination named with each record, while a stream already has
    // its peer.
    if (c->sock_type == pj_SOCK_DGRAM())
        return pj_activesock_sendto(c->asock, &c->send_key, &c->send_msg, &size, 0, &c->remote_addr,
                                    sizeof(c->remote_addr));
    return pj_activesock_send(c->asock, &c->send_key, &c->send_msg, &size, 0);
}

// PJ_EPENDING means the send was accepted and will complete later, so it is no failure.
bool sent(pj_status_t st) {
    return st == PJ_SUCCESS || st == PJ_EPENDING;
}

void link_timeout(pj_timer_heap_t*, pj_timer_entry* e);
void keepalive(pj_timer_heap_t*, pj_timer_entry* e);
void traversal_deadline(pj_timer_heap_t*, pj_timer_entry* e);
pj_bool_t on_connect_complete(pj_activesock_t* asock, pj_status_t status);
pj_bool_t on_data_read(pj_activesock_t* asock, void* data, pj_size_t size, pj_status_t status,
                       pj_size_t* remainder);
pj_bool_t on_data_recvfrom(pj_activesock_t* asock, void* data, pj_size_t size,
                           const pj_sockaddr_t* src, int src_len, pj_status_t status);

// Holds read handlers for both socket types; on_connect_complete starts the matching one. The
// reconnect after the first prediction uses the same table, so that function runs again for the
// second connection.
const pj_activesock_cb k_ctrl_cb = [] {
    pj_activesock_cb cb{};
    cb.on_connect_complete = &on_connect_complete;
    cb.on_data_read = &on_data_read;
    cb.on_data_recvfrom = &on_data_recvfrom;
    return cb;
}();

connecter* of(pj_activesock_t* asock) {
    return static_cast<connecter*>(pj_activesock_get_user_data(asock));
}

// A link that failed reports once and reads no more; its owner destroys it.
void fail(connecter* c, trav_status_t status) {
    connecter_report(c, -1, status);
}

pj_bool_t on_connect_complete(pj_activesock_t* asock, pj_status_t status) {
    connecter* c = of(asock);
    if (status == PJ_EPENDING) return PJ_TRUE;
    if (status != PJ_SUCCESS) {
        nat_log(3, k_sender, "%-4d: func ctrling_on_connect_complete err: %s", __LINE__,
                err_text(status));
        fail(c, trav_link_error);
        return PJ_FALSE;
    }
    connecter_read_local_addr(c);
    // Taken before the request is built. notify_controlled subtracts connect_start from it, so
    // time_path covers the connecting and not the wait for the response.
    pj_gettimeofday(&c->predict_sent);
    xstun_msg msg;
    if (xstun_create_msg_request_predict(&msg, c->sn, static_cast<int>(strnlen(c->sn, 32))) != 0) {
        nat_log(3, k_sender, "%-4d: func xstun_create_msg_request_predict err: %s", __LINE__,
                err_text(PJ_EINVAL));
        fail(c, trav_link_error);
        return PJ_FALSE;
    }
    pj_time_val now;
    pj_gettimeofday(&now);
    xstun_attr time_attr;
    xstun_make_time_attr(&time_attr, now.sec, now.msec);
    xstun_msg_add_attr(&msg, &time_attr);
    pj_status_t st = send_record(c, msg);
    if (!sent(st)) {
        nat_log(3, k_sender, "%-4d: func pj_activesock_send err: %s", __LINE__, err_text(st));
        fail(c, trav_link_error);
        return PJ_FALSE;
    }
    // Room for exactly one record: a stream read can deliver less than that, and on_data_read
    // keeps such a part for the next read.
    st = c->sock_type == pj_SOCK_DGRAM()
             ? pj_activesock_start_recvfrom(asock, c->pool, sizeof(xstun_msg), 0)
             : pj_activesock_start_read(asock, c->pool, sizeof(xstun_msg), 0);
    if (st != PJ_SUCCESS) {
        nat_log(3, k_sender, "%-4d: func pj_activesock_start_recvfrom err: %s", __LINE__,
                err_text(st));
        fail(c, trav_link_error);
        return PJ_FALSE;
    }
    return PJ_TRUE;
}

// A stream has no record boundaries, so whole records are taken off the front and the rest is
// kept. If a record were 100 bytes and 40 had arrived, the loop would not run and the remainder
// would be 40.
pj_bool_t on_data_read(pj_activesock_t* asock, void* data, pj_size_t size, pj_status_t status,
                       pj_size_t* remainder) {
    connecter* c = of(asock);
    if (status != PJ_SUCCESS) {
        nat_log(3, k_sender, "ctrling_on_data_read status != PJ_SUSSECS,%d", status);
        fail(c, trav_link_error);
        return PJ_FALSE;
    }
    auto* bytes = static_cast<char*>(data);
    pj_size_t used = 0;
    while (size - used >= sizeof(xstun_msg)) {
        xstun_msg msg;
        // Works on a copy because data need not be aligned for the record, and because the handler
        // may end the connecter along with its read buffer.
        std::memcpy(&msg, bytes + used, sizeof(msg));
        used += sizeof(msg);
        if (ctrling_hand_msg(&msg, c) == 0) return PJ_FALSE;  // c may be gone: touch nothing
    }
    // Source and target can overlap, hence memmove. The remainder count makes the next read append
    // behind these bytes.
    std::memmove(bytes, bytes + used, size - used);
    *remainder = size - used;
    return PJ_TRUE;
}

pj_bool_t on_data_recvfrom(pj_activesock_t* asock, void* data, pj_size_t size, const pj_sockaddr_t*,
                           int, pj_status_t status) {
    connecter* c = of(asock);
    // A receive error on a datagram socket says nothing about later datagrams, so reading goes on;
    // on a stream it ends the link.
    if (status != PJ_SUCCESS) return PJ_TRUE;
    if (size < sizeof(xstun_msg)) {
        nat_log(3, k_sender, "recv size < sizeof(xstun_msg) fail");
        // Destroys the connecter at once, without a report. The PJ_FALSE after it tells the
        // library not to touch the socket again.
        connecter_destroy(c);
        return PJ_FALSE;
    }
    xstun_msg msg;
    std::memcpy(&msg, data, sizeof(msg));
    return ctrling_hand_msg(&msg, c) ? PJ_TRUE : PJ_FALSE;
}

// The port is stored as given, in network order, as the record goes to the server. The address
// text is copied at once because pj_inet_ntoa reuses a static buffer.
void set_addr(peer_addr& a, const pj_in_addr& ip, uint16_t port_net) {
    std::snprintf(a.ip, sizeof(a.ip), "%s", pj_inet_ntoa(ip));
    a.ip_len = static_cast<int>(std::strlen(a.ip));
    a.port = port_net;
}

void set_addr(peer_addr& a, const char* text, uint16_t port_net) {
    std::snprintf(a.ip, sizeof(a.ip), "%s", text);
    a.ip_len = static_cast<int>(std::strlen(a.ip));
    a.port = port_net;
}

// Second PREDICT response: the local record goes to the server.
int notify_controlled(connecter* c, int64_t time_offset) {
    peer_info& l = c->local;
    // Clears what an earlier use may have left, so fields not set below go out as zero.
    std::memset(&l, 0, sizeof(l));
    set_addr(l.local, c->local_addr.sin_addr, c->local_addr.sin_port);
    // How far the mapped port moved between the two connections: 40000 and then 40002 gives 2. The
    // ports are swapped to host order first, since a difference of network-order values would mean
    // nothing.
    l.predict_delta = static_cast<int16_t>(pj_ntohs(c->mapped_addr.sin_port) -
                                           pj_ntohs(c->first_mapped_addr.sin_port));
    set_addr(l.predict, c->mapped_addr.sin_addr, c->mapped_addr.sin_port);
    set_addr(l.relay, c->relay_addr, pj_htons(c->relay_port));
    set_addr(l.relayserv, "0.0.0.0", pj_htons(k_relayserv_port));
    // The mapped address, or "0.0.0.0":0 while no mapping is confirmed (the device then makes no
    // attempt on it).
    char upnp_ip[46] = "0.0.0.0";
    uint16_t upnp_port = 0;
    upnp_get_extern_addr(upnp_ip, &upnp_port);
    set_addr(l.upnp, upnp_ip, pj_htons(upnp_port));
    l.is_nated = 0;
    l.flag = 1;
    // A policy of 0 counts as not set and is replaced by 7.
    l.policy = c->policy != 0 ? c->policy : 7;
    // Both times come from the wall clock, which may be set back in between; a negative span would
    // turn into a huge unsigned value, so it becomes 0.
    int64_t path = ms_of(c->predict_sent) - ms_of(c->connect_start);
    l.time_path = static_cast<uint32_t>(path < 0 ? 0 : path);
    c->time_path = l.time_path;
    c->server_time_offset = time_offset;
    xstun_dump_peer_info(&l);
    xstun_msg msg;
    if (xstun_create_msg_notify_ctrolled(&msg, c->sn, static_cast<int>(strnlen(c->sn, 32)), &l) !=
        0) {
        nat_log(3, k_sender, "xstun_create_msg_notify_ctrolled: fail  ");
        // Here the connecter is destroyed without a report, while a failed send below reports and
        // leaves it to its owner. Both return 0, so the caller stops reading.
        connecter_destroy(c);
        return 0;
    }
    pj_status_t st = send_record(c, msg);
    if (!sent(st)) {
        nat_log(3, k_sender, "pj_activesock_send: %s ", err_text(st));
        fail(c, trav_link_error);
        return 0;
    }
    nat_log(2, k_sender, " SEND xstun_create_msg_notify_ctrolled");
    return 1;
}

// CTRLLED-INFO: the device's addresses arrived; the punching starts on its own thread.
void start_traversal(connecter* c) {
    pj_sockaddr_in bind_addr = c->local_addr;
    pj_time_val now;
    pj_gettimeofday(&now);
    // Converts this clock to the server's, in which the start time is given. With an offset of 200
    // ms, a local 10000 is 9800 there, and a start at 10300 leaves a delay of 500. A start already
    // past gives a negative delay.
    int64_t server_now = ms_of(now) - c->server_time_offset;
    int64_t start = int64_t{c->peer.start_sec} * 1000 + c->peer.start_ms;
    int64_t delay = start - server_now;
    peer_info& p = c->peer;
    // The peer's ports arrive in network order and are turned to host order in place. This must
    // happen once per record, as a second pass would swap them back on a little-endian host.
    for (peer_addr* a : {&p.local, &p.predict, &p.relayserv, &p.relay, &p.upnp})
        a->port = pj_ntohs(a->port);
    // The socket has to be closed first because the punching sockets bind to the same local
    // address.
    connecter_close_socket(c);

    // The link's timer now guards the traversal: while the registration's keep-alive runs, it
    // becomes a deadline well past the punching's end (a time-out not yet replaced stays).
    if (c->timer.cb == &keepalive) {
        int64_t cap = kx::timing().nat_start_delay_cap_ms;
        // A start already past counts as 0, and one far ahead cannot push the deadline out by more
        // than the cap.
        int64_t wait = delay < 0 ? 0 : (delay > cap ? cap : delay);
        arm(c, &traversal_deadline,
            wait + 3 * kx::timing().nat_punch_step_ms + kx::timing().nat_punch_ms +
                kx::timing().nat_traversal_grace_ms);
    }
    nat_trav* t = nat_trav_new(c->client, &c->peer, &bind_addr, c);
    if (!t) {
        nat_log(3, k_sender, "  nat_trav_new  fail");
        // Nothing is reported here. The timer still pending ends the attempt: the deadline with
        // trav_no_path or, if no registration response came, the link's time-out.
        return;
    }
    // Delay and role are set before the thread starts, so that it finds them in place.
    nat_trav_set_start_delay(t, delay);
    nat_trav_set_role(t, 1);
    if (nat_trav_start_thread(t) != PJ_SUCCESS) {
        nat_log(3, k_sender, "  nat_trav_start_thread  fail");
        // No thread was started, so the object still belongs to this function. After a successful
        // start it is not touched here again.
        nat_trav_destory(t);
    }
}

// Runs when no registration response has replaced it by the keep-alive in time. The socket is
// closed before the report, and the connecter itself is left to its owner.
void link_timeout(pj_timer_heap_t*, pj_timer_entry* e) {
    auto* c = static_cast<connecter*>(e->user_data);
    connecter_close_socket(c);
    fail(c, trav_link_timeout);
}

void keepalive(pj_timer_heap_t*, pj_timer_entry* e) {
    auto* c = static_cast<connecter*>(e->user_data);
    // Armed again before sending: a datagram link whose send fails then tries again at the next
    // tick, and nothing here touches the connecter after a report that may lead its owner to
    // destroy it.
    arm(c, &keepalive, kx::timing().nat_keepalive_ms);
    xstun_msg msg;
    bool tcp = c->sock_type == pj_SOCK_STREAM();
    if (xstun_creagte_msg_request_pingpong(&msg, c->sn, static_cast<int>(strnlen(c->sn, 32))) !=
        0) {
        nat_log(3, k_sender, "%-4d: func xturn_create_msg_request_alloc err: %s", __LINE__,
                err_text(PJ_EINVAL));
        if (tcp) {
            nat_log(3, k_sender, "ctrling_timer_callback  fail,connecter_destroy()");
            fail(c, trav_no_path);
        }
        return;
    }
    pj_status_t st = send_record(c, msg);
    if (!sent(st)) {
        nat_log(3, k_sender, "%-4d: func pj_activesock_send err: %s", __LINE__, err_text(st));
        // A failed send on a stream means the link is lost. On a datagram socket it costs one
        // keep-alive, and the next tick sends another.
        if (tcp) {
            nat_log(3, k_sender, "ctrling_timer_callback  fail,connecter_destroy()");
            fail(c, trav_no_path);
        }
    }
}

void traversal_deadline(pj_timer_heap_t*, pj_timer_entry* e) {
    fail(static_cast<connecter*>(e->user_data), trav_no_path);
}

// ---- report link ----

void report_end(connecter* c) {
    connecter_destroy(c);
}

pj_bool_t report_on_connect(pj_activesock_t* asock, pj_status_t status) {
    connecter* c = of(asock);
    if (status == PJ_EPENDING) return PJ_TRUE;
    if (status != PJ_SUCCESS) {
        nat_log(3, k_sender, "%-4d: func ctrling_on_connect_complete err: %s", __LINE__,
                err_text(status));
        report_end(c);
        return PJ_FALSE;
    }
    pj_status_t st = send_record(c, c->report_msg);
    if (!sent(st)) {
        nat_log(3, k_sender, "%-4d: func pj_activesock_send err: %s", __LINE__, err_text(st));
        report_end(c);
        return PJ_FALSE;
    }
    // The read serves to notice that the server has answered or closed. Its content is ignored, so
    // 8 bytes are enough.
    st = pj_activesock_start_read(asock, c->pool, 8, 0);
    if (st != PJ_SUCCESS) {
        nat_log(3, k_sender, "%-4d: func pj_activesock_start_recvfrom err: %s", __LINE__,
                err_text(st));
        report_end(c);
        return PJ_FALSE;
    }
    return PJ_TRUE;
}

// Data, end of stream and error all end the link alike, which is why the arguments have no names.
pj_bool_t report_on_read(pj_activesock_t* asock, void*, pj_size_t, pj_status_t, pj_size_t*) {
    report_end(of(asock));
    return PJ_FALSE;
}

void report_timeout(pj_timer_heap_t*, pj_timer_entry* e) {
    report_end(static_cast<connecter*>(e->user_data));
}

const pj_activesock_cb k_report_cb = [] {
    pj_activesock_cb cb{};
    cb.on_connect_complete = &report_on_connect;
    cb.on_data_read = &report_on_read;
    return cb;
}();

}  // namespace

// Returns null on failure with nothing left for the caller to free. The time-out covers the whole
// exchange up to the registration response, including both connections, since the reconnect does
// not arm it again.
connecter* ctrling_new(xstun_client* client, const pj_sockaddr_in* bind_addr,
                       const pj_sockaddr_in* server, int64_t timeout_ms) {
    // Without a bind address the link still binds, to a free port of any address: a port the
    // system picks at connect time may be shared with other processes' connections, and the
    // second prediction, the listener and the punching sockets must all bind to it again.
    pj_sockaddr_in any{};
    any.sin_family = static_cast<sa_family_t>(pj_AF_INET());
    connecter* c = connecter_new(client, "CTRLING", server, bind_addr ? bind_addr : &any,
                                 pj_SOCK_STREAM(), &k_ctrl_cb);
    if (!c) {
        nat_log(3, k_sender, "%-4d: func connecter_new err ", __LINE__);
        return nullptr;
    }
    // Sets the user_data that every later timer callback casts back to the connecter, so this must
    // come before any arm().
    pj_timer_entry_init(&c->timer, 0, c, &link_timeout);
    pj_time_val d = delay_of(timeout_ms);
    if (pj_timer_heap_schedule(client->timer_heap, &c->timer, &d) != PJ_SUCCESS) {
        connecter_destroy(c);
        return nullptr;
    }
    return c;
}

// The link destroys itself through report_end, so the returned pointer is good only until the
// first callback that ends it. Null means nothing was left behind.
connecter* ctrling_report_new(xstun_client* client, const pj_sockaddr_in* server,
                              int64_t timeout_ms, const char* sn, const char* text1,
                              const char* text2, int32_t own_delta, int32_t peer_delta,
                              uint32_t elapsed_ms, uint32_t one, uint32_t status) {
    connecter* c = connecter_new(client, "REPORT", server, nullptr, pj_SOCK_STREAM(), &k_report_cb);
    if (!c) return nullptr;
    if (xstun_create_msg_report(&c->report_msg, sn, text1, text2, own_delta, peer_delta, elapsed_ms,
                                one, status) != 0) {
        connecter_destroy(c);
        return nullptr;
    }
    pj_timer_entry_init(&c->timer, 0, c, &report_timeout);
    pj_time_val d = delay_of(timeout_ms);
    if (pj_timer_heap_schedule(client->timer_heap, &c->timer, &d) != PJ_SUCCESS) {
        connecter_destroy(c);
        return nullptr;
    }
    return c;
}

// Returns 1 to go on reading from the same socket and 0 when the socket or the connecter may be
// gone; after 0 the caller must not use either. Both read handlers pass this on to the library.
int ctrling_hand_msg(const xstun_msg* msg, connecter* c) {
    uint8_t mapped[20] = {};
    uint32_t server_id = 0;
    int64_t offset = 0;
    int kind = xstun_msg_peer_decode(msg, c->sn, static_cast<int>(strnlen(c->sn, 32)), mapped,
                                     &server_id, &offset, &c->peer);
    // A rejected or refused message leaves the last mapped address standing. Otherwise bytes 2 and
    // 3 hold the port and 4 to 7 the address, copied as they are because both sides use network
    // order.
    if (kind != xstun_decode_rejected && kind != xstun_decode_refused) {
        std::memset(&c->mapped_addr, 0, sizeof(c->mapped_addr));
        c->mapped_addr.sin_family = static_cast<sa_family_t>(pj_AF_INET());
        std::memcpy(&c->mapped_addr.sin_port, mapped + 2, 2);
        std::memcpy(&c->mapped_addr.sin_addr, mapped + 4, 4);
    }
    switch (kind) {
        case xstun_decode_pingpong:
            nat_log(1, k_sender, "receive PING-PONG    message ");
            return 1;
        case xstun_decode_register:
            nat_log(1, k_sender, "receive REGISTER-NATSERV response message > ");
            // Replaces the link's time-out, so from here on the link stays up until it fails or a
            // traversal begins.
            arm(c, &keepalive, kx::timing().nat_keepalive_first_ms);
            return 1;
        case xstun_decode_predict:
            nat_log(1, k_sender, "receive PREDICT response message  ");
            if (c->predict_step == 0) {
                // The second prediction goes to the port two above the first, such as 9002 after
                // 9000. Connecting to another port from the same local address shows whether the
                // NAT's mapping moves.
                pj_sockaddr_in_set_port(
                    &c->remote_addr,
                    static_cast<uint16_t>(pj_sockaddr_in_get_port(&c->remote_addr) + 2));
                if (connecter_reconnect(c, &k_ctrl_cb) != 0) {
                    fail(c, trav_no_path);
                    return 0;
                }
                // Has to be saved now, because the second response overwrites mapped_addr and
                // notify_controlled needs both.
                c->first_mapped_addr = c->mapped_addr;
                c->predict_step = 1;
                return 0;  // the old socket is gone
            }
            return notify_controlled(c, offset);
        case xstun_decode_ctrling_info:
            nat_log(1, k_sender, "receive CTRLING-INFO message servid: %d ", server_id);
            return 1;
        case xstun_decode_ctrlled_info:
            nat_log(1, k_sender, "receive CTRLLED-INFO message  ");
            start_traversal(c);
            // start_traversal has closed the socket, so reading stops whether or not the punching
            // got going.
            return 0;
        // The codes 160 to 165 change nothing on this link; naming them keeps them out of the
        // unknown-message warning below.
        case 160:
            nat_log(1, k_sender, "receive RELAYSERV AUTH ack message  ");
            return 1;
        case 161:
            nat_log(1, k_sender, "receive RELAYSERV ALLOC ack message ");
            return 1;
        case 162:
            nat_log(1, k_sender, "receive RELAYSERV FREE ack message ");
            return 1;
        case 163:
            nat_log(1, k_sender, "receive RELAYSERV ADD ack message ");
            return 1;
        case 164:
            nat_log(1, k_sender, "receive RELAYSERV DEL ack message ");
            return 1;
        case 165:
            return 1;
        case xstun_decode_refused:
            fail(c, trav_refused);
            return 0;
        // Rejected messages land here as well: they are logged and the link goes on, whereas a
        // refusal ends it.
        default:
            nat_log(1, k_sender, "WARN: peer_decode_message receive UNKNOWN message");
            return 1;
    }
}
