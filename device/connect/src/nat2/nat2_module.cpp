// The NAT traversal module under "uid.impl.nat2".
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "connect/connect_codes.h"
#include "connect/nat2/ctrling.h"
#include "connect/nat2/nat2.h"
#include "connect/nat2/nat_log.h"
#include "connect/nat_connect.h"
#include "runtime/timing.h"

namespace {

// Runs a single connection attempt for a nat2_t object over a traversal client shared by the whole
// process. connect stores the arguments, takes a reference and starts a worker, which turns the
// first host into an address and starts a control link to it. The link's result arrives in
// connected_to_peer, which finds the object through the link's user data, attaches the descriptor
// to the caller's socket, answers the callback, starts a report and drops the reference. g_lock is
// not held during name lookup or the callback.
constexpr const char* k_sender = "nat2";

// The module's process-wide state: the traversal client, the resolved NAT server names and the
// one lock over both (and over pjlib thread registration).
std::mutex g_lock;
xstun_client* g_client = nullptr;
std::map<std::string, std::string> g_host_cache;

// pjlib goes on using the descriptor's memory after registration, so it is thread_local and lives
// as long as its thread. The caller must hold g_lock.
void register_thread_locked() {
    static thread_local pj_thread_desc desc;
    if (pj_thread_is_registered()) return;
    pj_thread_t* self = nullptr;
    pj_thread_register("nat2", desc, &self);
}

int64_t now_ms() {
    pj_time_val t;
    pj_gettickcount(&t);
    return int64_t{t.sec} * 1000 + t.msec;
}

void copy_cut(char* to, size_t size, const char* from) {
    std::snprintf(to, size, "%s", from ? from : "");
}

bool numeric_host(const char* host) {
    for (const char* p = host; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '.') return false;
    return true;
}

// The host's address text: numeric hosts as they are; names from the cache, else resolved once.
bool address_of(const char* host, std::string& out) {
    if (numeric_host(host)) {
        out = host;
        return true;
    }
    {
        std::lock_guard<std::mutex> lk(g_lock);
        auto it = g_host_cache.find(host);
        if (it != g_host_cache.end()) {
            out = it->second;
            return true;
        }
    }
    // The lock is free during getaddrinfo, so a slow lookup does not hold up other users of
    // g_lock. Two threads may therefore look up the same name at once.
    addrinfo hints{};
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    char text[32] = {};
    auto* in = reinterpret_cast<sockaddr_in*>(found->ai_addr);
    std::snprintf(text, sizeof(text), "%s", pj_inet_ntoa(in->sin_addr));
    freeaddrinfo(found);
    out = text;
    std::lock_guard<std::mutex> lk(g_lock);
    // emplace keeps an entry that another thread put in first. A failed lookup returns before
    // this, so it is tried again next time.
    g_host_cache.emplace(host, out);
    return true;
}

}  // namespace

xstun_client* nat2_traversal_client() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_client;
}

void nat2_shutdown() {
    xstun_client* client = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        // The pointer is taken out under the lock but destroyed outside it: connected_to_peer also
        // takes g_lock, so a destroy that waited for a running callback would deadlock.
        client = std::exchange(g_client, nullptr);
    }
    xstun_client_destroy(client);
}

long nat2_live_count() {
    return static_cast<long>(type_counter_t<nat2_t>::count());
}

nat2_t::nat2_t() {
    std::lock_guard<std::mutex> lk(g_lock);
    register_thread_locked();
    if (!g_client) g_client = xstun_client_create(&nat2_t::connected_to_peer, nullptr, 1);
    // Without a client every connect of this object fails at once (its worker finds none).
}

nat2_t::~nat2_t() = default;

void nat2_t::on_clean() {
    // A std::thread destroyed while still joinable ends the process, so the worker must be joined
    // or detached before the object goes.
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();  // the last reference went on the worker itself
        else
            worker_.join();
    }
    result_ = {};
}

// True means only that the attempt has started; the outcome comes through cb, perhaps before this
// call returns. On false cb is not kept. started_ is not reset in this file, so an object serves
// one attempt, even a failed one.
bool nat2_t::connect(socket_r sock, const char* sn, const char* nat1_host, int nat1_port,
                     const char* nat2_host, int nat2_port, const char* relay_host, int relay_port,
                     KXConnectPolicy policy, callback_m* cb) {
    // The attempt's fields belong to its worker from here on, and the worker thread object can
    // be given only once.
    if (started_.exchange(true)) {
        nat_log(3, k_sender, "%-4d: connect refused: an attempt of this object already runs",
                __LINE__);
        return false;
    }
    {
        std::lock_guard<std::mutex> lk(g_lock);
        register_thread_locked();
    }
    policy_ = policy;
    copy_cut(sn_, sizeof(sn_), sn);
    copy_cut(nat1_host_, sizeof(nat1_host_), nat1_host);
    nat1_port_ = nat1_port;
    copy_cut(nat2_host_, sizeof(nat2_host_), nat2_host);
    nat2_port_ = nat2_port;
    copy_cut(relay_host_, sizeof(relay_host_), relay_host);
    relay_port_ = relay_port;
    sock_ = sock;
    result_ = bas::callback<void(int, socket_r)>(cb);
    // Has to come before the thread starts: a worker that fails at once gives this reference back,
    // perhaps before connect returns.
    retain();  // the attempt's reference, dropped once it is answered
    worker_ = std::thread([this] { i_do_connect(); });
    return true;
}

void nat2_t::answer(int err, socket_r sock) {
    bas::callback<void(int, socket_r)> cb = std::move(result_);
    if (cb.valid()) cb(err, sock);
}

// Either fail answers and releases here, or a started link leaves both to connected_to_peer, so
// the reference taken by connect is dropped once. The object may be gone after either ending, so
// nothing may touch it then.
void nat2_t::i_do_connect() {
    {
        std::lock_guard<std::mutex> lk(g_lock);
        register_thread_locked();
    }
    xstun_client* client = nat2_traversal_client();
    auto fail = [this](const char* why) {
        nat_log(3, k_sender, "%-4d: connect to %s failed: %s", __LINE__, nat1_host_, why);
        answer(kx_err_nat_failed, sock_);
        release();
    };
    if (!client) return fail("no traversal client");
    if (!std::strchr(nat1_host_, '.')) return fail("host without a dot");
    std::string address;
    if (!address_of(nat1_host_, address)) return fail("name not resolved");
    char text[50];
    int n = std::snprintf(text, sizeof(text), "%s:%d", address.c_str(), nat1_port_);
    // snprintf returns the length it wanted: 49 characters fit beside the terminator, while 50 or
    // more were cut and are refused.
    if (n < 0 || n >= static_cast<int>(sizeof(text))) return fail("address too long");
    pj_str_t s;
    pj_cstr(&s, text);
    pj_sockaddr parsed;
    if (pj_sockaddr_parse(pj_AF_INET(), 0, &s, &parsed) != PJ_SUCCESS) return fail("bad address");
    nat1_addr_ = parsed.ipv4;
    connecter* c = ctrling_new(client, nullptr, &nat1_addr_, kx::timing().nat_link_timeout_ms);
    if (!c) return fail("control link not made");
    // Must be set before the link starts, since connected_to_peer closes a link without user data
    // as owned by nobody. start_ms_ is set early too, because the result may arrive on another
    // thread at once.
    connecter_set_user_data(c, this);
    connecter_set_sn(c, sn_);
    connecter_set_relay_addr(c, "127.0.0.1", 9768, policy_);
    start_ms_ = now_ms();
    if (connecter_connect(c) != 0) {
        connecter_destroy(c);
        return fail("control link not started");
    }
}

void nat2_t::connected_to_peer(connecter* c, long descriptor, trav_status_t status, void*) {
    {
        std::lock_guard<std::mutex> lk(g_lock);
        register_thread_locked();
    }
    if (!c) return;
    auto* o = static_cast<nat2_t*>(connecter_get_user_data(c));
    if (!o) {
        // A connection no attempt owns (an incoming one on the UPnP-mapped port): nobody will
        // use it, so it is closed with its record.
        if (descriptor >= 0) ::close(static_cast<int>(descriptor));
        connecter_destroy(c);
        return;
    }
    if (status == trav_connected) {
        if (!o->sock_.valid()) {
            ::close(static_cast<int>(descriptor));
            o->answer(kx_err_nat_no_socket, socket_r());
        } else if (socket_r::table()->attach_socket(o->sock_.get(), static_cast<int>(descriptor)) !=
                   0) {
            ::close(static_cast<int>(descriptor));
            o->answer(kx_err_nat_failed, o->sock_);
        } else {
            o->answer(0, o->sock_);
        }
    } else {
        o->answer(kx_err_nat_failed, o->sock_);
    }
    o->end_ms_ = now_ms();
    xstun_client* client = c->client;
    connecter* r = ctrling_report_new(
        client, &o->nat1_addr_, kx::timing().nat_report_timeout_ms, o->sn_, "127.0.0.1",
        "127.0.0.1", connecter_get_predict_delta(c), connecter_get_peer_predict_delta(c),
        static_cast<uint32_t>(o->end_ms_ - o->start_ms_), 1, static_cast<uint32_t>(status));
    if (r && connecter_connect(r) != 0) connecter_destroy(r);
    connecter_destroy(c);
    // Comes last because it may destroy the object, whose address, serial and times the report has
    // just used.
    o->release();
}

// ---- registration ----

namespace {

template <class T>
struct _bio_binder_nat2_ {
    // obj must point to a T, as the cast is unchecked. The slot is noexcept, so an exception that
    // got past bio_slot_guard would end the process.
    static bool connect(void* obj, socket_r sock, const char* sn, const char* nat1_host,
                        int nat1_port, const char* nat2_host, int nat2_port, const char* relay_host,
                        int relay_port, int policy, callback_m* cb) noexcept {
        return bio_slot_guard(false, [&] {
            return static_cast<T*>(obj)->connect(sock, sn, nat1_host, nat1_port, nat2_host,
                                                 nat2_port, relay_host, relay_port, policy, cb);
        });
    }
};

bio_class_tables_tt<nat2_intf_t> g_nat2_tables;

}  // namespace

void bio_register_nat2() {
    bio_publish_class<nat2_t>(g_nat2_tables, nat2_uid, [](nat2_intf_t& t) {
        t.connect = &_bio_binder_nat2_<nat2_t>::connect;
    });
}

BIO_STATIC_REGISTER(bio_nat2_module, bio_register_nat2)
