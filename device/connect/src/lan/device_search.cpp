// The LAN device search module: device_search_t (the registered class) and the running search,
// device_search_impl, with its endpoints.
#include "connect/device_search.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "connect/lan_search_messages.h"
#include "connect/local_net_info.h"
#include "runtime/active_object.h"
#include "runtime/timing.h"
#include "search_server.h"

namespace {

// Owns heap copies of a request's texts while it is being built.
struct text_copy {
    std::string text;
    bool present = false;
    explicit text_copy(const char* t) : text(t ? t : ""), present(t != nullptr) {}
    char* get() { return present ? text.data() : nullptr; }
};

}  // namespace

class device_search_impl : public bas::active_object_tt<device_search_impl> {
public:
    // Finds the local network and makes the endpoints; 0 or 0x40B0000D.
    int open(unsigned type_bits, unsigned interval_s, const search_answer_cb_t& result);
    // Builds the request of kind for every endpoint and hands it over.
    void exec_all(unsigned kind, const _RESET_IP_INL* reset,
                  const _CONFIG_SN_LOT_UPDATE_INFO* config);
    // After this returns no answer reaches the caller's callback, nor is one still running
    // there (unless this is called from inside that callback, which then finishes).
    void mark_closed() {
        std::lock_guard<std::recursive_mutex> hold(delivery_);
        closed_ = true;
    }

    void on_close();
    void on_clean();

private:
    void on_search(_DEVICE_SEARCH_RES_INL rec, int status);

    search_answer_cb_t result_;
    search_answer_cb_t answer_;
    // Held while an answer is handed to the caller, and to close: a close waits for a running
    // delivery, and a delivery after it sees the search closed.
    std::recursive_mutex delivery_;
    bool closed_ = false;
    _LOCAL_NET_INFO net_{};
    std::vector<search_server_t*> servers_;  // one reference each
};

int device_search_impl::open(unsigned type_bits, unsigned interval_s,
                             const search_answer_cb_t& result) {
    strand_r s = get_strand();
    // Called at once, on the strand the answers arrive on: a call posted on would run after a
    // close that came between.
    result_ = result;
    answer_ = search_answer_cb_t(
        bas::bind_member(retained<device_search_impl*>(this), &device_search_impl::on_search));
    answer_.set_strand(s);

    servers_.reserve(10);
    if (!kx::read_local_net_info(net_)) return device_search_err_no_network;

    if (type_bits != 2) servers_.push_back(bio_new_object<broadcast_server>());
    if (type_bits != 1) servers_.push_back(bio_new_object<multicast_server>());
    const kx::timing_t& t = kx::timing();
    const int64_t interval_ms =
        interval_s == 0 ? t.lan_search_resend_ms : int64_t(interval_s) * t.lan_search_second_ms;
    for (search_server_t* server : servers_) {
        server->set_strand(s);
        server->set_answer_handler(answer_);
        server->init_server(net_, interval_ms);
    }
    return 0;
}

void device_search_impl::exec_all(unsigned kind, const _RESET_IP_INL* reset,
                                  const _CONFIG_SN_LOT_UPDATE_INFO* config) {
    const std::string time_text = kind == lan_request_config ? make_time_text() : std::string();
    for (search_server_t* server : servers_) {
        server->start_server(
            build_lan_request(kind, server->server_type(), net_, reset, config, time_text));
    }
}

void device_search_impl::on_search(_DEVICE_SEARCH_RES_INL rec, int status) {
    std::lock_guard<std::recursive_mutex> hold(delivery_);
    if (closed_) return;
    result_.call(strand_r(), rec, status);
}

void device_search_impl::on_close() {
    for (search_server_t* server : servers_) {
        server->close();
        server->release();
    }
    servers_.clear();
    // The handler holds this search; the endpoints' copies let go when they end.
    answer_.reset();
}

void device_search_impl::on_clean() {
    for (search_server_t* server : servers_) server->release();  // never opened and closed
    servers_.clear();
    answer_.reset();
    result_.reset();
}

// ---- the registered class ----

class device_search_t : public bio_base_t<device_search_t> {
public:
    ~device_search_t() { uninit(); }

    int init(const _DEVICE_SEARCH_PARAM_INL& p);
    int search();
    int reset_ip(const _RESET_IP_INL& p);
    int config_info(const _CONFIG_SN_LOT_UPDATE_INFO& p);
    int uninit();

private:
    device_search_impl* impl_ = nullptr;
    std::recursive_mutex lock_;
};

int device_search_t::init(const _DEVICE_SEARCH_PARAM_INL& p) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (impl_) return device_search_not_ready;
    search_answer_cb_t result(p.result);
    impl_ = bio_new_object<device_search_impl>();
    int rc = impl_->open(p.search_type, p.interval, result);
    if (rc != 0) impl_->mark_closed();  // stays attached, sending nothing, until uninit
    return rc;
}

int device_search_t::search() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!impl_) return device_search_not_ready;
    impl_->exec_all(lan_request_search, nullptr, nullptr);
    return 0;
}

int device_search_t::reset_ip(const _RESET_IP_INL& p) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!impl_) return device_search_not_ready;
    text_copy sn(p.sn), conflict(p.conflict_ip), ip(p.set_ip), mask(p.set_mask),
        gateway(p.set_gateway);
    _RESET_IP_INL copy{sn.get(), conflict.get(), ip.get(), mask.get(), gateway.get()};
    impl_->exec_all(lan_request_reset_ip, &copy, nullptr);
    return 0;
}

int device_search_t::config_info(const _CONFIG_SN_LOT_UPDATE_INFO& p) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!impl_) return device_search_not_ready;
    text_copy ip(p.ip), mac(p.mac), wifi(p.wifi_mac), sn(p.sn), key(p.dev_key), lot(p.lot),
        file(p.update_file), md5(p.md5);
    _CONFIG_SN_LOT_UPDATE_INFO copy{};
    copy.ip = ip.get();
    copy.mac = mac.get();
    copy.wifi_mac = wifi.get();
    copy.kind = p.kind;
    copy.sn = sn.get();
    copy.dev_key = key.get();
    copy.lot = lot.get();
    copy.update_type = p.update_type;
    copy.update_file = file.get();
    copy.md5 = md5.get();
    impl_->exec_all(lan_request_config, nullptr, &copy);
    return 0;
}

int device_search_t::uninit() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!impl_) return device_search_not_ready;
    impl_->mark_closed();
    impl_->close();  // posts the closing of the endpoints to the strand
    impl_->release();
    impl_ = nullptr;
    return 0;
}

// ---- registration ----

namespace {

template <class T>
struct _bio_binder_device_search_ {
    static int init(void* obj, _DEVICE_SEARCH_PARAM_INL p) noexcept {
        return bio_slot_guard(bio_err_not_created, [&] { return static_cast<T*>(obj)->init(p); });
    }
    static int search(void* obj) noexcept {
        return bio_slot_guard(bio_err_not_created, [&] { return static_cast<T*>(obj)->search(); });
    }
    static int reset_ip(void* obj, _RESET_IP_INL p) noexcept {
        return bio_slot_guard(bio_err_not_created,
                              [&] { return static_cast<T*>(obj)->reset_ip(p); });
    }
    static int config_info(void* obj, _CONFIG_SN_LOT_UPDATE_INFO p) noexcept {
        return bio_slot_guard(bio_err_not_created,
                              [&] { return static_cast<T*>(obj)->config_info(p); });
    }
    static int uninit(void* obj) noexcept {
        return bio_slot_guard(bio_err_not_created, [&] { return static_cast<T*>(obj)->uninit(); });
    }
};

bio_class_tables_tt<device_search_intf_t> g_device_search_tables;

}  // namespace

void bio_register_device_search() {
    bio_publish_class<device_search_t>(
        g_device_search_tables, bio_device_search_uid, [](device_search_intf_t& t) {
            t.init = &_bio_binder_device_search_<device_search_t>::init;
            t.search = &_bio_binder_device_search_<device_search_t>::search;
            t.reset_ip = &_bio_binder_device_search_<device_search_t>::reset_ip;
            t.config_info = &_bio_binder_device_search_<device_search_t>::config_info;
            t.uninit = &_bio_binder_device_search_<device_search_t>::uninit;
        });
}

BIO_STATIC_REGISTER(bio_device_search_module, bio_register_device_search)
