#pragma once
// Every time limit of the device side in one record, so that tests can run the long paths
// (login time-outs, heartbeats, reconnection) in milliseconds. Values are milliseconds; the
// defaults are the values the device side runs with. Set it before the objects that read it
// start (tests do so at the top of a test).
#include <cstdint>

namespace kx {

struct timing_t {
    // Session heartbeat: first tick after binding, then every tick; a device silent for longer
    // than the dead limit is closed.
    int64_t heartbeat_interval_ms = 10000;
    int64_t heartbeat_dead_ms = 60000;
    // Session proxy: whole-login limit, handshake limit, sweep of finished commands, delay of a
    // new login after a failed one.
    int64_t session_login_timeout_ms = 60000;
    int64_t auth_timeout_ms = 20000;
    int64_t command_sweep_ms = 5000;
    int64_t reconnect_delay_ms = 10000;
    // Session proxy: logins after a bound session was lost. The first goes at once; the next
    // wait the first back-off, doubling up to the cap, each drawn between half and all of it; a
    // session that stayed bound this long lets the next loss start over.
    int64_t relogin_backoff_first_ms = 250;
    int64_t relogin_backoff_max_ms = 4000;
    int64_t relogin_held_ms = 10000;
    // Connection manager: one guard for the whole connection attempt.
    int64_t connect_timeout_ms = 5000;
    // Direct and relay ways: one TCP connect; the single-way manager's connect.
    int64_t way_connect_timeout_ms = 10000;
    int64_t single_way_connect_timeout_ms = 20000;
    // Relay way: the login exchange on a connected relay socket (request, answer header and body).
    int64_t relay_login_timeout_ms = 10000;
    // Peer-to-peer traversal: the NAT server control link's time-out (no registration answer),
    // the keep-alive's first run after the registration answer and its period, the report
    // link's time-out, the punching's select time, the cap on the wait for the agreed start, the
    // second role's extra wait, the pause before each punching connect of the first role, one
    // wait of the event thread, and the extra time a link gives its traversal thread before it
    // reports a traversal that never ended.
    int64_t nat_link_timeout_ms = 10000;
    int64_t nat_keepalive_first_ms = 500;
    int64_t nat_keepalive_ms = 10000;
    int64_t nat_report_timeout_ms = 10000;
    int64_t nat_punch_ms = 5000;
    int64_t nat_start_delay_cap_ms = 500;
    int64_t nat_role2_wait_ms = 200;
    int64_t nat_punch_step_ms = 100;
    int64_t nat_event_wait_ms = 100;
    int64_t nat_traversal_grace_ms = 2000;
    // Waiting interface getters: an id that never registers fails after this long.
    int64_t registry_wait_ms = 5000;
    // Stopping the worker pool waits this long for the last strand to go, then gives up.
    int64_t pool_stop_wait_ms = 10000;
    // Local playback: the longest wait before a video frame; a larger gap between two frames
    // (or a jump back) is not waited for.
    int64_t local_playback_max_wait_ms = 1000;
    // Network classes: a host-name lookup gives up after this long; a blocking socket operation
    // (read, write, the blocking connect) gives up when the peer stays silent this long.
    int64_t name_lookup_wait_ms = 10000;
    int64_t socket_blocking_wait_ms = 60000;
    // Live video: a start waits this long for the session to link its stream, then fails as
    // not linked. (The stream calls wait for the device's answers as long as the other device
    // requests, device_request_wait_ms.)
    int64_t stream_link_wait_ms = 10000;
    // Stream calls: a stop or close waits this long for a frame callback in progress on another
    // thread to return (no callback runs once it has returned).
    int64_t stream_close_wait_ms = 10000;
    // Call interface: a blocking device request (device information, alarm areas, record
    // query...) whose answer does not come within this long is given up with code 2; a lost
    // connection or a logout ends it sooner.
    int64_t device_request_wait_ms = 60000;
    // Command ports: a stream open whose command ended before the device answered (its caller
    // gave up, or closed it) is remembered this long for a late acceptance, which is then
    // stopped; twice a call's own answer limit.
    int64_t ended_open_memory_ms = 120000;
    // Command ports, version 1: an open of a stream code that is still on its way out of its
    // connection (an old stop unanswered, an old open's answer awaited) waits this long for it to
    // clear before its session may place it on another connection.
    int64_t stream_reopen_wait_ms = 10000;
    // Command ports, version 1: after the device has answered a stream's stop, the stream's code
    // stays busy on the connection until no frame of it has come for this long (a device that
    // streams on after answering its stop keeps it busy while it does). A camera sends a frame at
    // least every few hundred milliseconds; a well-behaved one sends none after the answer.
    int64_t stopped_stream_quiet_ms = 300;
    // ... or three times the mean gap between that code's frames on the connection, when that is
    // longer (a camera of a few frames a second), but never longer than this.
    int64_t stopped_stream_quiet_max_ms = 3000;
    // Cloud service client: the connect (with the TLS handshake), each of the two writes of a
    // request, and the whole reply.
    int64_t cloud_connect_timeout_ms = 10000;
    int64_t cloud_send_timeout_ms = 10000;
    int64_t cloud_reply_timeout_ms = 120000;
    // LAN device search: the broadcast resend when the caller gives no interval, and the length
    // of one second of a caller's interval.
    int64_t lan_search_resend_ms = 5000;
    int64_t lan_search_second_ms = 1000;
    // Device tree: a device whose last update is less than this long before the cloud service's
    // time counts as online (compared in whole seconds).
    int64_t device_online_window_ms = 900000;
    // UPnP port mapping: the discovery wait, the pause after a failed pass, the retry after a
    // conflicting external port, the mapping check interval, the back-off between discoveries
    // that found no gateway (doubling from first to max), the limit for an incoming connection
    // to send its serial, and the lease asked for the mapping (renewed at each check past half).
    int64_t upnp_discover_wait_ms = 2000;
    int64_t upnp_failed_pass_wait_ms = 30000;
    int64_t upnp_conflict_wait_ms = 1000;
    int64_t upnp_check_interval_ms = 30000;
    int64_t upnp_discover_backoff_first_ms = 1000;
    int64_t upnp_discover_backoff_max_ms = 30000;
    int64_t upnp_read_sn_wait_ms = 5000;
    int64_t upnp_lease_ms = 3600000;
};

// The process's record. Writable so that tests can shorten limits before they start anything.
inline timing_t& timing() {
    static timing_t record;
    return record;
}

}  // namespace kx
