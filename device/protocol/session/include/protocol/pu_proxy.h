#pragma once
// The device session: one object per logged-in device. It keeps the login account and the
// addresses, drives logins through the login handshake, binds each socket a login delivers to a
// command port of protocol version 1 or 2 (reusing ports across logins), keeps the list of
// working commands (the device requests in flight), places them on ports, passes login and port
// errors on to them and schedules new logins.
//
// Every i_ member runs on the session's strand; callers reach them with bas::post_call. The
// strand is made when a login starts (begin_login), so the login's completion, its time-out and
// the binding of its socket all run in one serial domain with the ports.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "connect/connect_info.h"
#include "protocol/auth_info.h"
#include "protocol/port_command.h"
#include "protocol/session_port.h"
#include "runtime/active_object.h"
#include "runtime/socket.h"
#include "runtime/timer.h"

class real_time_video_command_t;
class real_time_audio_command_t;
struct PROTO_OPEN_RTV_REQ_;
struct PROTO_OPEN_RTA_REQ_;

// A session keeps at most this many version 1 connections: one carries a stream of each code,
// so more are made only for further live streams of a code (several channels at once) or for an
// open held past its bound behind something of its code. Beyond it, such an open waits.
inline constexpr size_t k_max_v1_connections = 8;

class pu_proxy_t : public bas::active_object_tt<pu_proxy_t> {
public:
    using command_t = net::net_port_command_t;

    pu_proxy_t();
    ~pu_proxy_t();

    // Login settings (posted by the login before it starts).
    void i_set_auth_info(std::string user, std::string password, std::string sn, AUTH_TYPE_ type);
    void i_set_auth_info(std::string login_key, std::string sn, AUTH_TYPE_ type);
    void i_set_connect_info(connect_info_t info);

    // Starts a login whose outcome (0, or an error code) goes to done once: stores done, makes
    // the session's strand, posts i_start_auth and arms the login limit
    // (timing().session_login_timeout_ms).
    void begin_login(bas::callback<void(int)> done);
    void i_start_auth();

    // Commands of the app enter here (posted with bas::post_call).
    void i_add_command(retained<command_t*> command);

    // Live streams (pu_proxy_streams.cpp). A caller's user stream is linked to the one shared
    // stream of its key, which is what the device sees; the user stream's requests and close
    // come back to the session on its strand.
    void i_link_rtv_command(retained<real_time_video_command_t*> user, PROTO_OPEN_RTV_REQ_ key);
    void do_rtv_request(real_time_video_command_t* user, net::net_port_header_t header,
                        retained<buffer*> body);
    void do_rtv_close(command_t* user);
    void on_rtv_response(real_time_video_command_t* shared, net::net_port_header_t header,
                         retained<buffer*> body);
    void i_link_rta_command(retained<real_time_audio_command_t*> user, PROTO_OPEN_RTA_REQ_ request);
    void do_rta_request(real_time_audio_command_t* user, net::net_port_header_t header,
                        retained<buffer*> body);
    void do_rta_close(command_t* user);
    void on_rta_response(real_time_audio_command_t* shared, net::net_port_header_t header,
                         retained<buffer*> body);

    // The session's close (logout): posts i_close, which runs on_close. Every request still
    // waiting gets kx_err_session_closed. Only the first close counts. The session keeps its
    // strand until it is destroyed: the callbacks its ports hold (errors, closed commands,
    // overdue opens) are posted there, and the destruction, which empties them, must come after
    // them on it, not on whatever thread lets go of the last reference.
    void close() {
        if (!close_requested_.exchange(true)) bas::post_call(this, &pu_proxy_t::i_close);
    }
    void i_close() { on_close(); }
    void on_strand();
    void on_close();
    void on_clean();

    // Read access for diagnostics and tests (on the strand, or after the session settled).
    int in_auth() const { return is_auth_; }
    int bound_way() const { return ct_; }
    bool login_done() const { return auth_done_; }
    size_t working_count();
    size_t v1_port_count() const { return v1_count_.load(); }
    bool has_v2_port() const { return has_v2_.load(); }
    const auth_info_t& auth_info() const { return auth_info_; }
    const connect_info_t& connect_info() const { return connect_info_; }

private:
    void on_auth_cb(int error, retained<socket_r> socket, int version, int is_auth, int way);
    void i_auth_err(int error, int is_auth, int way);
    void i_bind_socket(retained<socket_r> socket, int version, int is_auth, int way);
    void i_check_working_commands();
    bool place_command(command_t* c);
    // Version 1: the first usable port that carries no live stream of the code and on which
    // nothing of the code is on its way out, except `not_this`; null when there is none.
    v1_port_t* free_v1_port_for(uint32_t code, const v1_port_t* not_this = nullptr);
    // Version 1: a stream whose open a port held past its bound goes where nothing of its code is
    // on its way out; false when no port is free for it (its port keeps holding it).
    bool move_overdue(command_t* c);
    // Whether the session may log in for one more version 1 connection (k_max_v1_connections).
    bool further_v1_login_allowed();
    void start_login();
    void on_error(unsigned int error);
    void on_cmd_close(command_t* c);
    void on_reconnect_cb();
    // A new login after a bound session was lost: at once the first time, then after a back-off
    // that doubles (with jitter) up to its cap, and starts over after a session that held.
    void login_again();
    int64_t next_relogin_delay_ms();
    void i_relogin_due();
    void i_reconnect_due();
    void check_cmd_list();
    void i_check_cmd_list();
    // Closes the version 1 connections that carry nothing while another one serves the session.
    // A version 1 device tells streams apart by code alone, so a second live stream of a code (or
    // an open held past its bound behind something of its code) needs a connection of its own;
    // once that is over, the connection is of no further use.
    void close_idle_v1_ports();
    void on_timeout();
    void i_on_timeout();
    void close_all();
    bool any_port_usable();
    void fail_waiting(int status, bool only_unsent);
    template <class Port>
    void hook_port(Port* port);
    void report_login(int code);
    void add_working(command_t* c);
    template <class Stream>
    void bind_user_stream(Stream* user,
                          void (pu_proxy_t::*request)(Stream*, net::net_port_header_t,
                                                      retained<buffer*>),
                          void (pu_proxy_t::*close)(command_t*));

    std::vector<v1_port_t*> v1_ports_;
    v2_port_t* v2_port_ = nullptr;
    bas::callback<void()> check_cb_;
    bas::callback<void(int)> auth_cb_;
    std::vector<command_t*> rtv_commands_;
    std::vector<command_t*> rta_commands_;
    std::vector<command_t*> working_commands_;
    timer_r check_timer_;
    timer_r reconnect_timer_;
    timer_r auth_timer_;
    timer_r relogin_timer_;
    // Back-off of the logins after a lost session, on the strand: the step (0 logs in at once),
    // whether a delayed login is armed or has come due, when the last socket was bound, and the
    // jitter's generator.
    int relogin_step_ = 0;
    bool relogin_armed_ = false;
    bool relogin_due_ = false;
    int64_t bound_at_ms_ = 0;
    std::minstd_rand relogin_jitter_;
    std::atomic<bool> auth_done_{false};
    std::recursive_mutex mutex_;
    auth_info_t auth_info_;
    connect_info_t connect_info_;
    // Written on the strand, read by diagnostics from any thread.
    std::atomic<int> ct_{0};
    std::atomic<int> is_auth_{0};
    std::atomic<size_t> v1_count_{0};
    std::atomic<bool> has_v2_{false};
    // Set on the strand by the close: a login still in flight then binds nothing and schedules
    // nothing, so a closed session never logs in again.
    bool closing_ = false;
    std::atomic<bool> close_requested_{false};
    // Bound with the raw session pointer on the session's strand; their functions are cleared
    // when the session is destroyed, so ports that outlive it call nothing.
    bas::callback<void(unsigned int)> error_cb_;
    bas::callback<void(command_t*)> cmd_closed_cb_;
    bas::callback<void()> open_overdue_cb_;
    bas::callback<void(unsigned int, int, retained<socket_r>)> state_cb_;
    // A login's result, run on the session's strand. Its function holds the session; the close
    // clears it (on the strand, so never under a call), so a login still running (its other
    // ways, its time limits) holds nothing of a closed session.
    bas::callback<void(int, retained<socket_r>, int, int, int)> login_result_cb_;
};
