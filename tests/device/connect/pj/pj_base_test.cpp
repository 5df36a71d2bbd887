// Pools, threads, locks, status texts, address helpers and the log of the pjlib layer.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "connect/nat2/nat_log.h"
#include "pj_support.h"

using namespace pj_test;

// Checks the helpers beneath the sockets, mostly by comparing results directly, with tables of
// rows for time values and addresses. Thread and lock tests start further threads, because
// registration and lock ownership depend on which thread asks; thread functions hand results back
// through their void* argument, which must outlive their use of it. The log test changes
// process-wide state: capture() appends to g_lines under g_lines_lock, and log_capture_scope
// installs it and later puts the earlier writer and level back.
TEST(PjPool, HandsOutAlignedMemoryGrowsAndCountsLivePools) {
    pj_caching_pool cp;
    pj_caching_pool_init(&cp, nullptr, 409600);
    pj_pool_t* pool = pj_pool_create(&cp.factory, "connecter%p", 64, 32, nullptr);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(cp.factory.used_count.load(), 1);
    char expected[64];
    // The pool replaces %p in its name with its own address, so the expected name is built from
    // the same format and pointer.
    std::snprintf(expected, sizeof(expected), "connecter%p", static_cast<void*>(pool));
    EXPECT_STREQ(pj_pool_getobjname(pool), expected);

    // Small, odd, zeroed and larger-than-a-block requests all come back aligned and usable.
    std::vector<char*> blocks;
    // The pool starts with 64 bytes and grows by 32, so the requests for 3000 and 100000 bytes
    // need far more than one ordinary step.
    for (pj_size_t size : {1u, 7u, 40u, 3000u, 100000u}) {
        auto* p = static_cast<char*>(pj_pool_zalloc(pool, size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
        for (pj_size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0);
        std::memset(p, 0x5a, size);
        blocks.push_back(p);
    }
    // The five requests add up: 1 + 7 + 40 + 3000 + 100000 = 103048. Alignment and bookkeeping may
    // push the capacity higher, hence the lower bound.
    EXPECT_GE(pj_pool_get_capacity(pool), 103048u);
    EXPECT_EQ(pj_pool_calloc(pool, static_cast<pj_size_t>(-1) / 2, 4),
              nullptr);  // overflow refused
    EXPECT_STREQ(pj_pool_strdup(pool, "xstun_client"), "xstun_client");

    pj_pool_t* second = pj_pool_create(&cp.factory, "upnp", 0, 1024, nullptr);
    EXPECT_EQ(cp.factory.used_count.load(), 2);
    // A pool created with a start size of 0 still has to serve requests.
    EXPECT_NE(pj_pool_alloc(second, 10), nullptr);
    pj_pool_release(second);
    pj_pool_release(pool);
    EXPECT_EQ(cp.factory.used_count.load(), 0);
    EXPECT_EQ(cp.factory.used_bytes.load(), 0u);
    // Counts pools ever created, so unlike used_count it does not go down on release.
    EXPECT_EQ(cp.factory.created_count.load(), 2);
    pj_caching_pool_destroy(&cp);
}

int record_name(void* arg) {
    auto* out = static_cast<std::string*>(arg);
    // Linux limits a thread name to 15 characters and a terminator. "nat_trav_thread" is exactly
    // 15 long and so comes back uncut.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    *out = std::string(name) + "|" + pj_thread_get_name(pj_thread_this());
    return 0;
}

TEST(PjThread, RunsNamedThreadsJoinsAndRegistersForeignOnes) {
    pool_fixture f;
    for (const char* name : {"event_thread", "nat_trav_thread", "upnp_read_sn"}) {
        std::string seen;
        pj_thread_t* t = nullptr;
        ASSERT_EQ(pj_thread_create(f.pool, name, &record_name, &seen, 16384, 0, &t), PJ_SUCCESS);
        ASSERT_EQ(pj_thread_join(t), PJ_SUCCESS);
        // The thread wrote this string through its argument, so it is read only after the join.
        // Both halves must match: the name the system holds and the one pj holds.
        EXPECT_EQ(seen, std::string(name) + "|" + name);
        EXPECT_EQ(pj_thread_join(t), PJ_EINVALIDOP);  // once only
        pj_thread_destroy(t);
    }
    // A thread made elsewhere is unknown until it registers.
    std::thread([] {
        EXPECT_FALSE(pj_thread_is_registered());
        EXPECT_EQ(pj_thread_this(), nullptr);
        // Storage for the registration, which has to last as long as the thread makes pj calls;
        // here both end with the lambda.
        pj_thread_desc desc;
        pj_thread_t* me = nullptr;
        ASSERT_EQ(pj_thread_register("nat2_worker", desc, &me), PJ_SUCCESS);
        EXPECT_TRUE(pj_thread_is_registered());
        EXPECT_EQ(pj_thread_this(), me);
        EXPECT_STREQ(pj_thread_get_name(me), "nat2_worker");
        EXPECT_EQ(pj_thread_join(me), PJ_EINVALIDOP);  // not itself
    }).join();
}

int wait_then_count(void* arg) {
    auto* flags = static_cast<std::atomic<int>*>(arg);
    while (flags[0].load() == 0) std::this_thread::yield();
    flags[1] = 1;
    return 0;
}

TEST(PjThread, DetachedThreadEndsOnItsOwn) {
    pool_fixture f;
    std::atomic<int> flags[2] = {0, 0};
    pj_thread_t* t = nullptr;
    ASSERT_EQ(pj_thread_create(f.pool, "detached", &wait_then_count, flags, 0, 0, &t), PJ_SUCCESS);
    EXPECT_EQ(pj_thread_detach(t), PJ_SUCCESS);
    EXPECT_EQ(pj_thread_join(t), PJ_EINVALIDOP);
    // The thread spins until this store, so the detach and the refused join above were made while
    // it was still running.
    flags[0] = 1;
    // With no join possible, waiting for the answer also keeps the flags array alive until the
    // thread has finished with it.
    EXPECT_TRUE(eventually([&] { return flags[1].load() == 1; }));
}

TEST(PjMutex, SimpleRefusesASecondLockRecursiveCountsAndOthersWait) {
    pool_fixture f;
    pj_lock_t* simple = nullptr;
    pj_lock_t* recursive = nullptr;
    ASSERT_EQ(pj_lock_create_simple_mutex(f.pool, "upnp_lock", &simple), PJ_SUCCESS);
    ASSERT_EQ(pj_lock_create_recursive_mutex(f.pool, "xstun_client", &recursive), PJ_SUCCESS);

    ASSERT_EQ(pj_lock_acquire(simple), PJ_SUCCESS);
    // The owner gets an error at once instead of blocking on itself forever.
    EXPECT_EQ(pj_lock_acquire(simple), PJ_EINVALIDOP);
    ASSERT_EQ(pj_lock_acquire(recursive), PJ_SUCCESS);
    ASSERT_EQ(pj_lock_acquire(recursive), PJ_SUCCESS);
    // Tried from another thread, because the owner's own second attempt is a different case:
    // refused for the simple lock, counted for the recursive one.
    std::thread([&] {
        EXPECT_EQ(pj_lock_tryacquire(simple), PJ_EBUSY);
        EXPECT_EQ(pj_lock_tryacquire(recursive), PJ_EBUSY);
        EXPECT_EQ(pj_lock_release(recursive), PJ_EINVALIDOP);  // not the owner
    }).join();
    // Two acquires need two releases. After this first one the lock is still held, as the next
    // thread finds.
    EXPECT_EQ(pj_lock_release(recursive), PJ_SUCCESS);
    std::thread([&] {
        EXPECT_EQ(pj_lock_tryacquire(recursive), PJ_EBUSY);
    }).join();  // still held once
    EXPECT_EQ(pj_lock_release(recursive), PJ_SUCCESS);
    EXPECT_EQ(pj_lock_release(simple), PJ_SUCCESS);
    std::thread([&] {
        EXPECT_EQ(pj_lock_tryacquire(simple), PJ_SUCCESS);
        // Ownership is per thread, so the thread that took the lock has to release it before the
        // main thread destroys it.
        EXPECT_EQ(pj_lock_release(simple), PJ_SUCCESS);
    }).join();
    pj_lock_destroy(simple);
    pj_lock_destroy(recursive);
}

TEST(PjErrno, TextsOfOwnAndSystemStatuses) {
    char buf[80];
    EXPECT_EQ(std::string(pj_strerror(PJ_EPENDING, buf, sizeof(buf)).ptr), "Pending operation");
    EXPECT_EQ(std::string(pj_status_text(PJ_SUCCESS).text), "Success");
    EXPECT_EQ(std::string(pj_status_text(PJ_STATUS_FROM_OS(ECONNREFUSED)).text),
              std::strerror(ECONNREFUSED));
    EXPECT_EQ(PJ_STATUS_TO_OS(PJ_STATUS_FROM_OS(ETIMEDOUT)), ETIMEDOUT);
    EXPECT_EQ(std::string(pj_status_text(12345).text), "Unknown error 12345");
    char tiny[5];
    pj_str_t cut = pj_strerror(PJ_EINVAL, tiny, sizeof(tiny));
    // Five bytes hold four characters and the terminator, so the text is cut to "Inva" and slen
    // gives the cut length.
    EXPECT_EQ(cut.slen, 4);
    EXPECT_STREQ(tiny, "Inva");
}

TEST(PjTime, NormalisesAndCompares) {
    struct row {
        pj_time_val in, out;
    };
    // A normalised value has fewer than 1000 ms in either direction and no mixed signs: {1, -300}
    // is 700 ms and becomes {0, 700}, while {-1, 400} is -600 ms and becomes {0, -600}.
    for (const row& r :
         {row{{0, 1500}, {1, 500}}, row{{1, -300}, {0, 700}}, row{{0, -2300}, {-2, -300}},
          row{{-1, 400}, {0, -600}}, row{{2, 999}, {2, 999}}}) {
        pj_time_val t = r.in;
        pj_time_val_normalize(&t);
        EXPECT_EQ(t.sec, r.out.sec) << r.in.sec << "," << r.in.msec;
        EXPECT_EQ(t.msec, r.out.msec) << r.in.sec << "," << r.in.msec;
    }
    pj_time_val a{5, 100}, b{4, 900};
    EXPECT_TRUE(PJ_TIME_VAL_GT(a, b));
    // The result replaces a. 5.100 s less 4.900 s has to borrow from the seconds and gives 200 ms.
    PJ_TIME_VAL_SUB(a, b);
    EXPECT_EQ(PJ_TIME_VAL_MSEC(a), 200);
}

TEST(PjSockaddr, ParsesPrintsAndComparesIpv4Addresses) {
    struct row {
        const char* text;
        pj_status_t status;
        const char* printed;
    };
    // A null printed text marks a row that must be refused. The port may be left out and is then
    // 0, but a colon with nothing after it fails; 65535 passes and 65536 does not; "000080" is
    // refused although its value would fit.
    const row rows[] = {
        {"10.1.2.3:8000", PJ_SUCCESS, "10.1.2.3:8000"},
        {"10.1.2.3", PJ_SUCCESS, "10.1.2.3:0"},
        {"255.255.255.255:65535", PJ_SUCCESS, "255.255.255.255:65535"},
        {"10.1.2.3:65536", PJ_EINVAL, nullptr},
        {"10.1.2.3:", PJ_EINVAL, nullptr},
        {":80", PJ_EINVAL, nullptr},
        {"nat.example.com:80", PJ_EINVAL, nullptr},
        {"10.1.2.3:8a", PJ_EINVAL, nullptr},
        {"10.1.2:80", PJ_EINVAL, nullptr},
        {"", PJ_EINVAL, nullptr},
        {"1.2.3.4:000080", PJ_EINVAL, nullptr},
        {"123.123.123.123:12345678901234567890", PJ_EINVAL, nullptr},
    };
    for (const row& r : rows) {
        pj_sockaddr a;
        pj_str_t s = pj_str(const_cast<char*>(r.text));
        EXPECT_EQ(pj_sockaddr_parse(pj_AF_INET(), 0, &s, &a), r.status) << r.text;
        if (r.printed) {
            char out[64];
            EXPECT_STREQ(pj_sockaddr_print(&a, out, sizeof(out), 3), r.printed);
        }
    }
    pj_sockaddr x = loopback(9000), y = loopback(9000);
    EXPECT_EQ(pj_sockaddr_cmp(&x, &y), 0);
    pj_sockaddr_set_port(&y, 9002);
    // The addresses are equal, so the port decides the order: 9000 comes before 9002.
    EXPECT_LT(pj_sockaddr_cmp(&x, &y), 0);
    EXPECT_EQ(pj_sockaddr_get_port(&y), 9002);
    EXPECT_STREQ(pj_inet_ntoa(x.ipv4.sin_addr), "127.0.0.1");
    EXPECT_EQ(pj_inet_addr2("not an address").s_addr, INADDR_NONE);
    EXPECT_TRUE(pj_sockaddr_has_addr(&x));
    pj_sockaddr any;
    // A null host gives the any-address, which counts as having no address.
    pj_sockaddr_init(pj_AF_INET(), &any, nullptr, 0);
    EXPECT_FALSE(pj_sockaddr_has_addr(&any));
    EXPECT_EQ(pj_sockaddr_init(AF_INET6, &any, nullptr, 0), PJ_EAFNOTSUP);
}

namespace {

struct line_t {
    int level;
    // Copies, so a line can be checked after the log call that produced it has returned.
    std::string sender, text;
};
std::mutex g_lines_lock;
std::vector<line_t> g_lines;

void capture(int level, const char* sender, const char* line) {
    std::lock_guard guard(g_lines_lock);
    g_lines.push_back({level, sender, line});
}

// Captures the log from a clean list and puts the process's writer and level back on every way
// out, so the test holds when it runs again or before another one in the same process.
class log_capture_scope {
public:
    log_capture_scope() : level_(pj_log_get_level()) {
        {
            // The lock is let go before the writer is installed, since capture() takes the same
            // one.
            std::lock_guard guard(g_lines_lock);
            g_lines.clear();
        }
        // The call gives back the writer it replaces, which restore() needs later.
        writer_ = pj_log_set_writer(&capture);
    }
    ~log_capture_scope() { restore(); }
    log_capture_scope(const log_capture_scope&) = delete;
    log_capture_scope& operator=(const log_capture_scope&) = delete;

    // Runs twice when a test calls it early, as the destructor calls it again. Both runs set the
    // same saved values.
    void restore() {
        pj_log_set_writer(writer_);
        pj_log_set_level(level_);
    }

private:
    int level_;
    pj_log_writer_t writer_ = nullptr;
};

}  // namespace

TEST(PjLog, LevelsSendersAndOneWriterForBothFaces) {
    log_capture_scope scope;
    pj_log_set_level(5);
    PJ_LOG(1, ("ctrling", "%-4d: receive %s", 42, "PING-PONG"));
    PJ_LOG(3, ("nat_trav", "select error"));
    nat_log(2, "xstun_msg", "upnp_ip: %s", "1.2.3.4");
    pj_log_set_level(2);
    // Level 3 is above the limit of 2 just set, so this line must not reach capture().
    PJ_LOG(3, ("ctrling", "dropped"));
    scope.restore();
    PJ_LOG(1, ("ctrling", "not captured"));
    // Taken after the last log call, because capture() would block on this non-recursive mutex if
    // it ran while the test held it.
    std::lock_guard guard(g_lines_lock);
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0].level, 1);
    EXPECT_EQ(g_lines[0].sender, "ctrling");
    // "%-4d" pads 42 on the right to four characters, which leaves two spaces before the colon.
    EXPECT_EQ(g_lines[0].text, "42  : receive PING-PONG");
    EXPECT_EQ(g_lines[1].level, 3);
    EXPECT_EQ(g_lines[2].sender, "xstun_msg");
    EXPECT_EQ(g_lines[2].text, "upnp_ip: 1.2.3.4");
}
