#pragma once
// Connection managers: get the login handshake a socket to the device. The manager holds a copy
// of the session's connection parameters, works out which ways are usable, starts them and hands
// every outcome to the handshake as an authenticate::kx_sock_info_t record.
//
// Kind 1 (connect2_device_t, every login) starts all usable ways at once under one attempt timer.
// Kind 0 (connect_device_t) tries one way at a time; its usable-way count is 0, so no login
// starts it.
#include <atomic>
#include <mutex>

#include "connect/connect_info.h"
#include "connect/sock_info.h"
#include "protocol/auth_info.h"
#include "runtime/object.h"
#include "runtime/timer.h"

class direct_connect_t;
class nat_connect_t;
class relay_connect_t;

class connect_manager_t {
public:
    connect_manager_t() = default;
    virtual ~connect_manager_t() = default;

    // Starts an attempt over the enabled ways the three flags allow; records go to done.
    virtual void connect(const sock_info_callback_t& done, const auth_info_t* login, bool relay,
                         bool direct, bool p2p) {
        (void)done, (void)login, (void)relay, (void)direct, (void)p2p;
    }
    // A stand-alone relay connection; done receives (err, socket, ct, need_login).
    using rly_done_t = bas::callback<void(int, socket_r, int, int)>;
    virtual void rly_connect(const char* host, int port, const rly_done_t& done) {
        (void)host, (void)port, (void)done;
    }
    // Number of ways an attempt can use with the record held; 0: no attempt is possible.
    virtual int way_count() const { return 0; }

    // Copies the record and disables the ways its mask leaves out (never re-enables one).
    void set_connect_info(const connect_info_t& ci);
    const connect_info_t& info() const { return info_; }

protected:
    bool direct_usable() const {
        return direct_enabled_ && (info_.internet.is_set() || info_.lan.is_set());
    }
    bool relay_usable() const { return relay_enabled_ && info_.relay_server.is_set(); }
    bool p2p_configured() const { return p2p_enabled_ && info_.nat_server1.is_set(); }

    connect_info_t info_;
    bool direct_enabled_ = true;
    bool p2p_enabled_ = true;
    bool relay_enabled_ = true;
};

// kind 0: connect_device_t, kind 1: connect2_device_t, other kinds: null.
connect_manager_t* create_connect_manager(int kind);
void destroy_connect_manager(connect_manager_t* m, int kind);

class connect2_device_t : public bio_base_t<connect2_device_t>, public connect_manager_t {
public:
    connect2_device_t();
    ~connect2_device_t() override;

    void connect(const sock_info_callback_t& done, const auth_info_t* login, bool relay,
                 bool direct, bool p2p) override;
    void rly_connect(const char* host, int port, const rly_done_t& done) override;
    int way_count() const override;

private:
    void prepare_ways();
    void on_way(int err, socket_r sock, int ct, int need_login, const char* reply,
                const sock_info_callback_t& done);
    void on_timeout(const sock_info_callback_t& done);
    static void hand_on(authenticate::kx_sock_info_t* rec, const sock_info_callback_t& done);

    direct_connect_t* direct_ = nullptr;
    nat_connect_t* nat_ = nullptr;
    relay_connect_t* relay_ = nullptr;
    std::recursive_mutex lock_;
    timer_r timer_;
    std::atomic<bool> finished_{false};
};
