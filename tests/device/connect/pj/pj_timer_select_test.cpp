// The timer heap and the select over poll(2).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pj_support.h"

using namespace pj_test;

namespace {

// Tests the timer heap by polling it from the tests' own threads, and pj_sock_select on real
// loopback sockets. A timer fires only inside a poll, so drain() polls until the heap is empty,
// and a slow callback holds its poll open while another thread cancels. Callbacks reach their
// state through the entry's user_data: note() records ids in firing order, while rearm() and
// slow() may schedule their own entry again. Entries and state live on the test's stack, so tests
// empty the heap and join their threads before returning.
struct fired_t {
    std::mutex lock;
    std::vector<int> ids;
};

void note(pj_timer_heap_t*, pj_timer_entry* e) {
    auto* f = static_cast<fired_t*>(e->user_data);
    std::lock_guard guard(f->lock);
    f->ids.push_back(e->id);
}

// Runs the heap until nothing is left or the bound passes.
void drain(pj_timer_heap_t* heap, int limit_ms = 2000) {
    // The result is dropped: if time runs out, the caller's own checks on the heap or its records
    // show it.
    eventually(
        [&] {
            pj_timer_heap_poll(heap, nullptr);
            return pj_timer_heap_count(heap) == 0;
        },
        limit_ms);
}

}  // namespace

TEST(PjTimer, FiresInDueOrderAndNeverAfterCancel) {
    pool_fixture f;
    pj_timer_heap_t* heap = nullptr;
    ASSERT_EQ(pj_timer_heap_create(f.pool, 4, &heap), PJ_SUCCESS);
    fired_t fired;
    pj_timer_entry e[5];
    for (int i = 0; i < 5; ++i) pj_timer_entry_init(&e[i], i, &fired, &note);
    // Scheduled as 30, 10, 20 and 0 ms for ids 0 to 3. With id 2 cancelled, due order gives 3, 1,
    // 0.
    const pj_time_val d30{0, 30}, d10{0, 10}, d20{0, 20}, d0{0, 0};
    ASSERT_EQ(pj_timer_heap_schedule(heap, &e[0], &d30), PJ_SUCCESS);
    ASSERT_EQ(pj_timer_heap_schedule(heap, &e[1], &d10), PJ_SUCCESS);
    ASSERT_EQ(pj_timer_heap_schedule(heap, &e[2], &d20), PJ_SUCCESS);
    ASSERT_EQ(pj_timer_heap_schedule(heap, &e[3], &d0), PJ_SUCCESS);
    EXPECT_EQ(pj_timer_heap_schedule(heap, &e[3], &d0), PJ_EINVALIDOP);  // already scheduled
    EXPECT_EQ(pj_timer_heap_schedule(heap, &e[4], &d0), PJ_ETOOMANY);    // heap of 4
    EXPECT_TRUE(pj_timer_entry_running(&e[2]));
    // Cancel gives the number of entries it removed, so the second call on the same entry gives 0.
    EXPECT_EQ(pj_timer_heap_cancel(heap, &e[2]), 1);
    EXPECT_EQ(pj_timer_heap_cancel(heap, &e[2]), 0);
    EXPECT_FALSE(pj_timer_entry_running(&e[2]));

    pj_time_val next{};
    pj_timer_heap_poll(heap, &next);
    // Only an upper bound is checked: the last entry is due 30 ms after scheduling, and an unknown
    // part of that has already passed.
    EXPECT_LE(PJ_TIME_VAL_MSEC(next), 30);
    drain(heap);
    {
        std::lock_guard guard(fired.lock);
        EXPECT_EQ(fired.ids, (std::vector<int>{3, 1, 0}));
    }
    pj_timer_heap_destroy(heap);
}

namespace {

struct rearm_t {
    pj_timer_heap_t* heap;
    int left;
};

void rearm(pj_timer_heap_t* heap, pj_timer_entry* e) {
    auto* r = static_cast<rearm_t*>(e->user_data);
    // Starting from 3, the callback schedules itself again at 2 and at 1 and stops at 0, so it
    // fires three times.
    if (--r->left > 0) {
        const pj_time_val now{0, 0};
        pj_timer_heap_schedule(heap, e, &now);
    }
}

struct slow_t {
    bool rearm = false;  // the callback schedules its entry again before it returns
    // A handshake with the test: entered says the callback is running, leave lets it go on, and
    // done is set last, after any re-arming.
    std::atomic<bool> entered{false}, leave{false}, done{false};
};

void slow(pj_timer_heap_t* heap, pj_timer_entry* e) {
    auto* s = static_cast<slow_t*>(e->user_data);
    s->entered = true;
    while (!s->leave) std::this_thread::yield();
    if (s->rearm) {
        const pj_time_val now{0, 0};
        pj_timer_heap_schedule(heap, e, &now);
    }
    s->done = true;
}

// Whether the thread is blocked (its state in /proc is "S").
bool sleeping(pid_t thread) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    // A file that cannot be opened counts as not sleeping, so the caller's eventually() just tries
    // again.
    if (!f) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // "tid (name) S ...": the state follows the name's closing parenthesis.
    const char* end = read ? std::strrchr(line, ')') : nullptr;
    return end && end[1] == ' ' && end[2] == 'S';
}

}  // namespace

TEST(PjTimer, CallbackReschedulesItselfOncePerPoll) {
    pool_fixture f;
    pj_timer_heap_t* heap = nullptr;
    ASSERT_EQ(pj_timer_heap_create(f.pool, 8, &heap), PJ_SUCCESS);
    rearm_t r{heap, 3};
    pj_timer_entry e;
    pj_timer_entry_init(&e, 0, &r, &rearm);
    const pj_time_val now{0, 0};
    pj_timer_heap_schedule(heap, &e, &now);
    EXPECT_EQ(pj_timer_heap_poll(heap, nullptr), 1u);  // the re-armed entry waits for the next poll
    EXPECT_EQ(r.left, 2);
    drain(heap);
    EXPECT_EQ(r.left, 0);
    pj_timer_heap_destroy(heap);
}

TEST(PjTimer, CancelFromAnotherThreadWaitsForTheRunningCallback) {
    for (const bool rearm : {false, true}) {
        SCOPED_TRACE(rearm ? "the callback re-arms its entry" : "the callback returns");
        pool_fixture f;
        pj_timer_heap_t* heap = nullptr;
        ASSERT_EQ(pj_timer_heap_create(f.pool, 8, &heap), PJ_SUCCESS);
        slow_t s;
        s.rearm = rearm;
        pj_timer_entry e;
        pj_timer_entry_init(&e, 0, &s, &slow);
        const pj_time_val now{0, 0};
        pj_timer_heap_schedule(heap, &e, &now);
        // Polls on a thread of its own, because the poll does not return until slow() is allowed
        // to leave.
        std::thread poller([&] { pj_timer_heap_poll(heap, nullptr); });
        ASSERT_TRUE(eventually([&] { return s.entered.load(); }));
        std::atomic<bool> cancelled{false};
        // 0 stands for a canceller that has not started yet, since its id is known only from
        // inside the thread.
        std::atomic<pid_t> canceller_id{0};
        std::thread canceller([&] {
            canceller_id = ::gettid();
            pj_timer_heap_cancel(heap, &e);
            cancelled = true;
            EXPECT_TRUE(s.done.load());  // the callback had finished when cancel returned
            EXPECT_FALSE(pj_timer_entry_running(&e));  // and what it re-armed is cancelled
        });
        // The callback is let go only once the cancel waits for it.
        EXPECT_TRUE(eventually([&] { return canceller_id != 0 && sleeping(canceller_id); }));
        s.leave = true;
        canceller.join();
        poller.join();
        EXPECT_TRUE(cancelled.load());
        // Must be empty in both rounds; with rearm set, the entry that slow() put back during the
        // cancel has to be gone too.
        EXPECT_EQ(pj_timer_heap_count(heap), 0u);
        pj_timer_heap_destroy(heap);
    }
}

TEST(PjSelect, ReportsAcceptableConnectedRefusedAndTimeOut) {
    pj_uint16_t port = 0;
    pj_sock_t lst = listener(&port);
    // Nothing pending: the time-out, with empty sets.
    pj_fd_set_t rd;
    PJ_FD_ZERO(&rd);
    PJ_FD_SET(lst, &rd);
    const pj_time_val short_wait{0, 20};
    EXPECT_EQ(pj_sock_select(0, &rd, nullptr, nullptr, &short_wait), 0);
    // select leaves only ready descriptors in the sets, so a time-out clears the listener's entry.
    EXPECT_FALSE(PJ_FD_ISSET(lst, &rd));

    // A non-blocking connect: writable once connected; the listener readable.
    pj_sock_t c;
    pj_sock_socket(pj_AF_INET(), pj_SOCK_STREAM(), 0, &c);
    ASSERT_EQ(fcntl(static_cast<int>(c), F_SETFL, O_NONBLOCK), 0);
    pj_sockaddr to = loopback(port);
    const pj_status_t s = pj_sock_connect(c, &to, sizeof(to.ipv4));
    // Over loopback the connect may finish at once or still be in progress; both are fine.
    EXPECT_TRUE(s == PJ_SUCCESS || s == PJ_STATUS_FROM_OS(EINPROGRESS)) << s;
    pj_fd_set_t wr;
    PJ_FD_ZERO(&rd);
    PJ_FD_ZERO(&wr);
    PJ_FD_SET(lst, &rd);
    PJ_FD_SET(c, &wr);
    const pj_time_val wait{2, 0};
    ASSERT_TRUE(eventually([&] {
        // select overwrites its sets, so each try works on copies. A result of 2 means the
        // listener is readable and the client writable, and only then are the copies kept.
        pj_fd_set_t r2 = rd, w2 = wr;
        if (pj_sock_select(0, &r2, &w2, nullptr, &wait) == 2) {
            rd = r2;
            wr = w2;
            return true;
        }
        return false;
    }));
    EXPECT_TRUE(PJ_FD_ISSET(lst, &rd));
    EXPECT_TRUE(PJ_FD_ISSET(c, &wr));
    // Starts at -1 so that the 0 expected below has to come from the socket.
    int err = -1, len = sizeof(err);
    pj_sock_getsockopt(c, pj_SOL_SOCKET(), pj_SO_ERROR(), &err, &len);
    EXPECT_EQ(err, 0);
    pj_sock_t accepted;
    EXPECT_EQ(pj_sock_accept(lst, &accepted, nullptr, nullptr), PJ_SUCCESS);
    pj_sock_close(accepted);
    pj_sock_close(c);

    // A refused connect: writable too, with the error pending.
    pj_sock_close(lst);
    pj_sock_socket(pj_AF_INET(), pj_SOCK_STREAM(), 0, &c);
    ASSERT_EQ(fcntl(static_cast<int>(c), F_SETFL, O_NONBLOCK), 0);
    // Goes to the port of the listener just closed. The return value is not checked, as the
    // refusal is read from SO_ERROR below.
    pj_sock_connect(c, &to, sizeof(to.ipv4));
    PJ_FD_ZERO(&wr);
    PJ_FD_SET(c, &wr);
    EXPECT_EQ(pj_sock_select(0, nullptr, &wr, nullptr, &wait), 1);
    pj_sock_getsockopt(c, pj_SOL_SOCKET(), pj_SO_ERROR(), &err, &len);
    EXPECT_EQ(err, ECONNREFUSED);
    pj_sock_close(c);
}

TEST(PjSelect, SetsHoldAnyDescriptorValueUpToTheirSize) {
    pj_fd_set_t set;
    PJ_FD_ZERO(&set);
    // 5000 is added twice but must count once.
    PJ_FD_SET(5000, &set);  // beyond FD_SETSIZE, still fine
    PJ_FD_SET(5000, &set);
    EXPECT_EQ(PJ_FD_COUNT(&set), 1u);
    // 100 more values are offered than the set has room for; the count stops at PJ_FD_SETSIZE and
    // the surplus is dropped.
    for (int i = 0; i < 100; ++i) PJ_FD_SET(6000 + i, &set);
    EXPECT_EQ(PJ_FD_COUNT(&set), static_cast<pj_size_t>(PJ_FD_SETSIZE));
    // 5000 went in first and so is still held; removing it frees exactly one place.
    PJ_FD_CLR(5000, &set);
    EXPECT_FALSE(PJ_FD_ISSET(5000, &set));
    EXPECT_EQ(PJ_FD_COUNT(&set), static_cast<pj_size_t>(PJ_FD_SETSIZE - 1));
}
