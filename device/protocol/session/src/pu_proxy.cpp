#include "protocol/pu_proxy.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "connect/connect_manager.h"
#include "connect/connect_policy.h"
#include "protocol/authenticate.h"
#include "protocol/session_codes.h"
#include "runtime/log.h"
#include "runtime/timing.h"

namespace {

// The header by which the session tells a command that it failed.
net::net_port_header_t error_header(unsigned status) {
    return net::net_port_header_t{0, 0, status, 0};
}

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A command's own code (a login marker has code 0).
bool is_marker(const net::net_port_command_t* c) {
    return c->header_.code == 0;
}

}  // namespace

pu_proxy_t::pu_proxy_t()
    : check_timer_(bio_new),
      reconnect_timer_(bio_new),
      auth_timer_(bio_new),
      relogin_timer_(bio_new),
      relogin_jitter_(static_cast<unsigned>(reinterpret_cast<uintptr_t>(this) >> 4) ^
                      static_cast<unsigned>(steady_ms())) {
    std::memset(&auth_info_, 0, sizeof(auth_info_));
    retained<pu_proxy_t*> self(this);
    // Holds a reference on the session until the close empties it.
    check_cb_ = bas::callback<void()>([self]() { self->check_cmd_list(); });
    check_timer_.wait(static_cast<int>(kx::timing().command_sweep_ms), check_cb_.get());
}

pu_proxy_t::~pu_proxy_t() {
    for (timer_r* t : {&check_timer_, &reconnect_timer_, &auth_timer_, &relogin_timer_}) {
        t->cancel();
        t->reset();
    }
    for (auto* p : v1_ports_) p->release();
    v1_ports_.clear();
    if (v2_port_) v2_port_->release();
    v2_port_ = nullptr;
    for (auto* list : {&rtv_commands_, &rta_commands_, &working_commands_}) {
        for (auto* c : *list) c->release();
        list->clear();
    }
}

void pu_proxy_t::on_strand() {
    // The ports report their errors and closed commands on the session's strand.
    pu_proxy_t* raw = this;
    if (!error_cb_.valid())
        error_cb_ = bas::callback<void(unsigned int)>([raw](unsigned int e) { raw->on_error(e); });
    if (!cmd_closed_cb_.valid())
        cmd_closed_cb_ =
            bas::callback<void(command_t*)>([raw](command_t* c) { raw->on_cmd_close(c); });
    if (!open_overdue_cb_.valid())
        open_overdue_cb_ = bas::callback<void()>([raw] { raw->i_check_working_commands(); });
    error_cb_.set_strand(strand());
    cmd_closed_cb_.set_strand(strand());
    open_overdue_cb_.set_strand(strand());
    login_result_cb_.set_strand(strand());
}

void pu_proxy_t::on_clean() {
    error_cb_.clear();
    cmd_closed_cb_.clear();
    open_overdue_cb_.clear();
    login_result_cb_.clear();
}

// --- login settings and start -------------------------------------------------------------

void pu_proxy_t::i_set_auth_info(std::string user, std::string password, std::string sn,
                                 AUTH_TYPE_ type) {
    copy_text_field(auth_info_.user, user.c_str());
    copy_text_field(auth_info_.password, password.c_str());
    copy_text_field(auth_info_.sn, sn.c_str());
    auth_info_.auth_type = type;
}

void pu_proxy_t::i_set_auth_info(std::string login_key, std::string sn, AUTH_TYPE_ type) {
    // A login key longer than its field is refused, not cut: a cut key would sign wrongly.
    copy_text_field(auth_info_.login_key, login_key.c_str());
    copy_text_field(auth_info_.sn, sn.c_str());
    auth_info_.auth_type = type;
}

void pu_proxy_t::i_set_connect_info(connect_info_t info) {
    connect_info_ = info;
}

void pu_proxy_t::begin_login(bas::callback<void(int)> done) {
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        auth_cb_ = std::move(done);
    }
    auth_done_ = false;
    // The strand exists before anything of the login can report back.
    get_strand();
    bas::post_call(this, &pu_proxy_t::i_start_auth);
    retained<pu_proxy_t*> self(this);
    bas::callback<void()> expire([self]() { self->on_timeout(); });
    auth_timer_.wait(static_cast<int>(kx::timing().session_login_timeout_ms), expire.get());
}

void pu_proxy_t::report_login(int code) {
    bas::callback<void(int)> cb;
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        cb = std::move(auth_cb_);
        auth_cb_ = bas::callback<void(int)>();
    }
    if (cb.valid()) cb(code);
}

void pu_proxy_t::i_start_auth() {
    std::unique_lock<std::recursive_mutex> lk(mutex_);
    if (!working_commands_.empty()) {
        lk.unlock();
        report_login(kx_err_session_busy);
        return;
    }
    // A login marker asks the check for a login.
    working_commands_.push_back(bio_new_object<command_t>());
    lk.unlock();
    i_check_working_commands();
}

void pu_proxy_t::start_login() {
    is_auth_ = 1;
    ct_ = 0;
    auto* a = bio_new_object<authenticate_t>();
    a->manager_kind = connect_info_.connect_mode;
    std::memcpy(&a->login, &auth_info_, sizeof(auth_info_));
    a->manager = create_connect_manager(connect_info_.connect_mode);
    if (a->manager) {
        a->manager->set_connect_info(connect_info_);
        a->way_count = a->manager->way_count();
    }
    a->is_auth = 1;
    if (a->way_count > 0) {
        // No usable way: nothing starts and the login limit ends the login.
        a->policy = make_connect_policy(connect_info_.policy);
        a->policy->set_total(a->way_count);
        if (!login_result_cb_.valid()) {
            retained<pu_proxy_t*> self(this);
            login_result_cb_ = bas::callback<void(int, retained<socket_r>, int, int, int)>(
                [self](int e, retained<socket_r> s, int v, int is_auth, int way) {
                    self->on_auth_cb(e, std::move(s), v, is_auth, way);
                });
            login_result_cb_.set_strand(get_strand());
        }
        a->start(authenticate::auth_callback_t(
            [cb = login_result_cb_](int e, retained<socket_r> s, int v, int is_auth, int way) {
                cb(e, std::move(s), v, is_auth, way);
            }));
    }
    a->release();
}

void pu_proxy_t::on_auth_cb(int error, retained<socket_r> socket, int version, int is_auth,
                            int way) {
    kx::log(kx::log_level::debug, "auth err = %d, ver = %d, is_auth = %d, ct = %d\n", error,
            version, is_auth, way);
    if (error != 0) {
        bas::post_call(this, &pu_proxy_t::i_auth_err, error, is_auth, way);
        return;
    }
    state_cb_(0u, way, socket);
    bas::post_call(this, &pu_proxy_t::i_bind_socket, socket, version, is_auth, way);
    bas::post_call(this, &pu_proxy_t::i_check_working_commands);
}

void pu_proxy_t::i_auth_err(int error, int is_auth, int way) {
    (void)way;
    if (closing_) return;
    is_auth_ = is_auth;
    const bool bound = any_port_usable();
    // Requests that no port carries learn of the failure.
    if (!bound) fail_waiting(static_cast<unsigned>(error), true);
    bool waiting;
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        waiting = auth_cb_.valid();
    }
    if (waiting) {
        // The caller of the login hears the failure at once with its own code, also when it is
        // final (is_auth 0), instead of waiting for the login limit.
        report_login(error);
        return;
    }
    // A losing way's failure while the session is bound ends the login; nothing to redo.
    if (bound) return;
    // Schedule a new login: a marker, and the check after the reconnect delay.
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        working_commands_.push_back(bio_new_object<command_t>());
    }
    retained<pu_proxy_t*> self(this);
    bas::callback<void()> again([self]() { self->on_reconnect_cb(); });
    again.set_strand(get_strand());
    reconnect_timer_.wait(static_cast<int>(kx::timing().reconnect_delay_ms), again.get());
}

void pu_proxy_t::on_reconnect_cb() {
    // The failed login's own delay has passed: the next check logs in without a further wait.
    bas::post_call(this, &pu_proxy_t::i_reconnect_due);
}

void pu_proxy_t::i_reconnect_due() {
    relogin_due_ = true;
    i_check_working_commands();
}

int64_t pu_proxy_t::next_relogin_delay_ms() {
    const kx::timing_t& t = kx::timing();
    // A session that held for a while was not part of a storm: the back-off starts over.
    if (bound_at_ms_ != 0 && steady_ms() - bound_at_ms_ >= t.relogin_held_ms) relogin_step_ = 0;
    bound_at_ms_ = 0;
    const int step = relogin_step_;
    if (relogin_step_ < 30) ++relogin_step_;
    if (step == 0) return 0;
    int64_t cap = t.relogin_backoff_first_ms;
    for (int i = 1; i < step && cap < t.relogin_backoff_max_ms; ++i) cap *= 2;
    if (cap > t.relogin_backoff_max_ms) cap = t.relogin_backoff_max_ms;
    if (cap <= 0) return 0;
    // Between half the step and the whole: sessions dropped together do not come back together.
    const int64_t half = cap / 2;
    return half + static_cast<int64_t>(relogin_jitter_() % static_cast<uint64_t>(cap - half + 1));
}

void pu_proxy_t::login_again() {
    if (relogin_armed_) return;  // the armed login comes
    const int64_t delay = next_relogin_delay_ms();
    // The pause drawn tells a storm of drops from a single one when the log is read.
    kx::log(kx::log_level::debug, "login again in %lld ms\n", static_cast<long long>(delay));
    if (delay <= 0) {
        start_login();
        return;
    }
    relogin_armed_ = true;
    retained<pu_proxy_t*> self(this);
    bas::callback<void()> due([self]() { bas::post_call(self.get(), &pu_proxy_t::i_relogin_due); });
    relogin_timer_.wait(static_cast<int>(delay), due.get());
}

void pu_proxy_t::i_relogin_due() {
    relogin_armed_ = false;
    relogin_due_ = true;
    i_check_working_commands();
}

template <class Port>
void pu_proxy_t::hook_port(Port* port) {
    port_set_error_report(port, error_cb_);
    port_set_command_closed(port, cmd_closed_cb_);
    port_set_open_overdue(port, open_overdue_cb_);
}

void pu_proxy_t::i_bind_socket(retained<socket_r> socket, int version, int is_auth, int way) {
    if (closing_) {
        // The login won after the close: its socket goes, nothing is bound.
        if (socket) socket.get().close_socket();
        return;
    }
    is_auth_ = is_auth;
    ct_ = way;
    if (version == 1) {
        for (auto* p : v1_ports_) {
            if (!port_usable(p)) {
                // Reuse the first closed port; the login was completed by an earlier bind.
                port_attach(p, socket);
                hook_port(p);
                bas::post_call(this, &pu_proxy_t::i_check_working_commands);
                return;
            }
        }
        auto* p = bio_new_object<v1_port_t>();
        v1_ports_.push_back(p);
        v1_count_ = v1_ports_.size();
        p->set_strand(get_strand());
        port_attach(p, socket);
        hook_port(p);
    } else if (version == 2) {
        {
            std::lock_guard<std::recursive_mutex> lk(mutex_);
            for (auto* c : working_commands_) c->touch();
        }
        if (!v2_port_) {
            v2_port_ = bio_new_object<v2_port_t>();
            has_v2_ = true;
            v2_port_->set_strand(get_strand());
        }
        kx::log(kx::log_level::debug, "---Rebind Socket!!---\n");
        port_cancel_heartbeat(v2_port_);
        port_attach(v2_port_, socket);
        hook_port(v2_port_);
    }
    auth_done_ = true;
    bound_at_ms_ = steady_ms();
    relogin_due_ = false;
    report_login(0);
    i_check_working_commands();
}

bool pu_proxy_t::any_port_usable() {
    if (port_usable(v2_port_)) return true;
    for (auto* p : v1_ports_)
        if (port_usable(p)) return true;
    return false;
}

v1_port_t* pu_proxy_t::free_v1_port_for(uint32_t code, const v1_port_t* not_this) {
    for (auto* p : v1_ports_) {
        if (p == not_this || !port_usable(p)) continue;
        if (port_carries_live_stream(p, code) || port_stream_code_pending(p, code)) continue;
        return p;
    }
    return nullptr;
}

// Version 1: a plain request goes to the first usable port; a stream where nothing of its code
// is on its way out, else to the first port without a live stream of its code, which holds its
// open until its code is clear (an open held past its bound no longer waits there: move_overdue).
bool pu_proxy_t::place_command(command_t* c) {
    if (port_usable(v2_port_)) {
        port_add_command(v2_port_, c);
    } else {
        const uint32_t code = c->header_.code;
        v1_port_t* target = nullptr;
        if (net::is_stream_code(code)) target = free_v1_port_for(code);
        if (!target && !(net::is_stream_code(code) && c->reopen_overdue())) {
            for (auto* p : v1_ports_) {
                if (port_usable(p) && !port_carries_live_stream(p, code)) {
                    target = p;
                    break;
                }
            }
        }
        if (!target) return false;
        port_add_command(target, c);
    }
    c->touch();
    c->request(c->header_, c->body_.get());
    return true;
}

bool pu_proxy_t::move_overdue(command_t* c) {
    v1_port_t* holder = nullptr;
    for (auto* p : v1_ports_) {
        if (port_usable(p) && port_holds_open(p, c)) {
            holder = p;
            break;
        }
    }
    if (!holder) {
        c->note_reopen_overdue(false);  // its open went out meanwhile
        return true;
    }
    v1_port_t* target = free_v1_port_for(c->header_.code, holder);
    if (!target) return false;
    if (!port_give_back(holder, c)) return true;
    kx::log(kx::log_level::debug,
            "stream open 0x%x moved to another connection: its code stayed on its way out\n",
            c->header_.code);
    c->note_reopen_overdue(false);
    port_add_command(target, c);
    c->touch();
    c->request(c->header_, c->body_.get());
    return true;
}

bool pu_proxy_t::further_v1_login_allowed() {
    if (port_usable(v2_port_)) return false;
    size_t usable = 0;
    for (auto* p : v1_ports_)
        if (port_usable(p)) ++usable;
    if (usable < k_max_v1_connections) return true;
    kx::log(kx::log_level::debug, "no further version 1 connection: %zu already\n", usable);
    return false;
}

void pu_proxy_t::i_check_working_commands() {
    if (closing_) return;
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    if (working_commands_.empty()) return;
    bool need_login = false;
    for (size_t i = 0; i < working_commands_.size();) {
        command_t* c = working_commands_[i];
        if (is_marker(c)) {
            // Commands behind the marker wait for the next check.
            working_commands_.erase(working_commands_.begin() + i);
            c->release();
            need_login = true;
            break;
        }
        if (!c->on_response().valid()) {
            // Ended while no port held it: no port will report its close.
            working_commands_.erase(working_commands_.begin() + i);
            c->release();
            continue;
        }
        ++i;
        if (c->has_do_request()) {
            if (c->reopen_overdue() && !move_overdue(c)) need_login = true;
            continue;
        }
        if (!place_command(c)) need_login = true;
    }
    if (need_login && is_auth_ == 0) {
        if (any_port_usable()) {
            // One for a further version 1 port beside a bound one, within the bound.
            if (further_v1_login_allowed()) {
                relogin_due_ = false;
                start_login();
            }
        } else if (!auth_done_ || relogin_due_) {
            // The first login, or one whose wait has passed.
            relogin_due_ = false;
            start_login();
        } else {
            login_again();
        }
    }
}

void pu_proxy_t::i_add_command(retained<command_t*> command) {
    if (!command) return;
    if (closing_) {
        command->deliver(error_header(kx_err_session_closed), retained<buffer*>());
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        command->retain();
        working_commands_.push_back(command.get());
    }
    i_check_working_commands();
}

size_t pu_proxy_t::working_count() {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    return working_commands_.size();
}

void pu_proxy_t::fail_waiting(int status, bool only_unsent) {
    std::vector<retained<command_t*>> targets;
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        for (auto* c : working_commands_) {
            if (is_marker(c) || !c->alive()) continue;
            if (only_unsent && c->has_do_request()) continue;
            targets.emplace_back(c);
        }
    }
    for (auto& c : targets)
        c->deliver(error_header(static_cast<unsigned>(status)), retained<buffer*>());
}

void pu_proxy_t::on_error(unsigned int error) {
    const unsigned status = kx_port_error_code(error);
    state_cb_(status, 0, retained<socket_r>());
    bool repost = true;
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        if (working_commands_.empty() || is_auth_ != 0) return;
        for (auto* c : working_commands_)
            if (net::code_of(c->header_.code) == 0x1104) repost = false;
    }
    fail_waiting(static_cast<int>(status), false);
    if (repost) bas::post_call(this, &pu_proxy_t::i_check_working_commands);
}

void pu_proxy_t::on_cmd_close(command_t* c) {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    for (auto it = working_commands_.begin(); it != working_commands_.end(); ++it) {
        if (*it == c) {
            working_commands_.erase(it);
            c->release();
            return;
        }
    }
}

void pu_proxy_t::check_cmd_list() {
    bas::post_call(this, &pu_proxy_t::i_check_cmd_list);
}

void pu_proxy_t::i_check_cmd_list() {
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        for (size_t i = 0; i < working_commands_.size();) {
            command_t* c = working_commands_[i];
            if (!is_marker(c) && !c->alive()) {
                working_commands_.erase(working_commands_.begin() + i);
                c->release();
            } else {
                ++i;
            }
        }
        if (!check_cb_.valid()) return;  // closed meanwhile
    }
    close_idle_v1_ports();
    check_timer_.wait(static_cast<int>(kx::timing().command_sweep_ms), check_cb_.get());
}

void pu_proxy_t::close_idle_v1_ports() {
    if (closing_) return;
    size_t usable = 0;
    for (auto* p : v1_ports_)
        if (port_usable(p)) ++usable;
    // The session keeps at least one. Those that await what may never end go first (an open of
    // its code would wait there), then those that await what ends soon (a stop in flight), then
    // those that await nothing: the one kept is the one where an open goes soonest, whichever
    // moment this runs at. The last ones made go before the first.
    for (const int rank : {2, 1, 0}) {
        for (auto it = v1_ports_.rbegin(); it != v1_ports_.rend() && usable > 1; ++it) {
            v1_port_t* p = *it;
            if (!port_usable(p) || !port_carries_nothing(p)) continue;
            if (port_await_rank(p) != rank) continue;
            kx::log(kx::log_level::debug, "idle version 1 connection closed\n");
            port_close_connection(p);
            --usable;
        }
    }
}

void pu_proxy_t::on_timeout() {
    bas::post_call(this, &pu_proxy_t::i_on_timeout);
}

void pu_proxy_t::i_on_timeout() {
    if (auth_done_) return;
    report_login(kx_err_session_login_timeout);
    close_all();
}

void pu_proxy_t::on_close() {
    close_all();
}

void pu_proxy_t::close_all() {
    closing_ = true;
    check_timer_.cancel();
    reconnect_timer_.cancel();
    auth_timer_.cancel();
    relogin_timer_.cancel();
    for (auto* p : v1_ports_) p->close();
    if (v2_port_) v2_port_->close();
    // Nobody waits for ever: a pending login and every request still waiting hear "closed".
    report_login(kx_err_session_closed);
    fail_waiting(kx_err_session_closed, false);
    std::vector<command_t*> drop;
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        for (auto* list : {&rtv_commands_, &rta_commands_, &working_commands_}) {
            drop.insert(drop.end(), list->begin(), list->end());
            list->clear();
        }
        check_cb_ = bas::callback<void()>();  // drops the session's reference on itself
    }
    // A login still running (its other ways, its time limits) reaches the session no more and
    // holds nothing of it: what the session holds goes now.
    login_result_cb_.clear();
    for (auto* c : drop) c->release();
}
