// One timer heap and one active socket driven by two threads at once: callbacks that call into
// each other's object must not wait for each other's locks, and a socket's callbacks never
// overlap whichever thread polls.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "pj_support.h"

using namespace pj_test;

namespace {

constexpr int k_bound_ms = 5000;

// A link's keep-alive timer firing on one thread while the link's reply is read on another: the
// timer callback sends on the socket, the read callback cancels that same timer. Each callback
// waits (bounded) until the other has started, so both run at once.
struct crossing_t {
    pool_fixture f;
    pj_ioqueue_t* queue = nullptr;
    pj_timer_heap_t* heap = nullptr;
    pj_activesock_t* asock = nullptr;
    int peer = -1;
    pj_timer_entry timer{};

    std::atomic<bool> in_timer{false}, in_read{false}, timer_returned{false};
    std::atomic<bool> met_in_timer{false}, met_in_read{false};
    std::atomic<pj_status_t> send_status{-1};
    std::atomic<int> cancelled{-1};
    std::atomic<bool> timer_done_before_cancel_returned{false};

    std::mutex lock;
    std::condition_variable changed;
    int finished = 0;

    void finish() {
        std::lock_guard guard(lock);
        ++finished;
        changed.notify_all();
    }
};

void keep_alive(pj_timer_heap_t*, pj_timer_entry* e) {
    auto* c = static_cast<crossing_t*>(e->user_data);
    c->in_timer = true;
    c->met_in_timer = eventually([&] { return c->in_read.load(); }, k_bound_ms);
    const char byte = 'k';
    pj_ssize_t size = 1;
    pj_ioqueue_op_key_t key;
    pj_ioqueue_op_key_init(&key, sizeof(key));
    c->send_status = pj_activesock_send(c->asock, &key, &byte, &size, 0);
    c->timer_returned = true;
}

pj_bool_t on_reply(pj_activesock_t* a, void*, pj_size_t, pj_status_t status, pj_size_t* remainder) {
    auto* c = static_cast<crossing_t*>(pj_activesock_get_user_data(a));
    *remainder = 0;
    if (status != PJ_SUCCESS) return PJ_FALSE;
    c->in_read = true;
    c->met_in_read = eventually([&] { return c->in_timer.load(); }, k_bound_ms);
    c->cancelled = pj_timer_heap_cancel(c->heap, &c->timer);
    c->timer_done_before_cancel_returned = c->timer_returned.load();
    return PJ_FALSE;  // one reply is all this link reads
}

}  // namespace

TEST(PjTwoThreads, TimerCallbackSendingMeetsReadCallbackCancellingTheTimer) {
    // Held by pointer: should the two threads deadlock, they are left blocked on a record that
    // is never freed, so the test fails instead of hanging or touching freed memory.
    auto c = std::make_unique<crossing_t>();
    ASSERT_EQ(pj_ioqueue_create(c->f.pool, 8, &c->queue), PJ_SUCCESS);
    ASSERT_EQ(pj_timer_heap_create(c->f.pool, 8, &c->heap), PJ_SUCCESS);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    c->peer = fds[1];
    pj_activesock_cb cb{};
    cb.on_data_read = &on_reply;
    ASSERT_EQ(pj_activesock_create(c->f.pool, fds[0], pj_SOCK_STREAM(), nullptr, c->queue, &cb,
                                   c.get(), &c->asock),
              PJ_SUCCESS);
    ASSERT_EQ(pj_activesock_start_read(c->asock, c->f.pool, 64, 0), PJ_SUCCESS);
    pj_timer_entry_init(&c->timer, 1, c.get(), &keep_alive);
    const pj_time_val now{0, 0};
    ASSERT_EQ(pj_timer_heap_schedule(c->heap, &c->timer, &now), PJ_SUCCESS);
    ASSERT_EQ(::write(c->peer, "r", 1), 1);

    crossing_t* shared = c.get();
    std::thread timers([shared] {
        eventually([&] { return pj_timer_heap_poll(shared->heap, nullptr) > 0; }, k_bound_ms);
        shared->finish();
    });
    std::thread reads([shared] {
        const pj_time_val wait{0, 100};
        eventually(
            [&] {
                pj_ioqueue_poll(shared->queue, &wait);
                return shared->in_read.load() && shared->cancelled.load() >= 0;
            },
            k_bound_ms);
        shared->finish();
    });
    bool both_finished = false;
    {
        std::unique_lock guard(c->lock);
        both_finished = c->changed.wait_for(guard, std::chrono::milliseconds(3 * k_bound_ms),
                                            [&] { return c->finished == 2; });
    }
    if (!both_finished) {
        ADD_FAILURE() << "the timer and the read callback wait for each other";
        timers.detach();
        reads.detach();
        static_cast<void>(c.release());  // the blocked threads still point at it
        return;
    }
    timers.join();
    reads.join();

    EXPECT_TRUE(c->met_in_timer.load());
    EXPECT_TRUE(c->met_in_read.load());
    EXPECT_EQ(c->send_status.load(), PJ_SUCCESS);
    char got = 0;
    EXPECT_EQ(::recv(c->peer, &got, 1, MSG_DONTWAIT), 1);
    EXPECT_EQ(got, 'k');
    EXPECT_EQ(c->cancelled.load(), 0);  // it was running, not scheduled
    EXPECT_TRUE(c->timer_done_before_cancel_returned.load());
    EXPECT_FALSE(pj_timer_entry_running(&c->timer));

    pj_activesock_close(c->asock);
    ::close(c->peer);
    pj_timer_heap_destroy(c->heap);
    pj_ioqueue_destroy(c->queue);
}

namespace {

// Counts reads and catches two callbacks of one socket running at once.
struct overlap_t {
    std::atomic<bool> inside{false}, overlapped{false};
    std::atomic<std::size_t> bytes{0};
    std::atomic<bool> ended{false};
};

pj_bool_t on_flood(pj_activesock_t* a, void*, pj_size_t size, pj_status_t status,
                   pj_size_t* remainder) {
    auto* o = static_cast<overlap_t*>(pj_activesock_get_user_data(a));
    if (o->inside.exchange(true)) o->overlapped = true;
    *remainder = 0;
    if (status == PJ_SUCCESS) o->bytes += size;
    std::this_thread::yield();  // widen the window another thread's completion could use
    o->inside = false;
    if (status != PJ_SUCCESS) o->ended = true;
    return status == PJ_SUCCESS ? PJ_TRUE : PJ_FALSE;
}

}  // namespace

TEST(PjTwoThreads, CallbacksOfOneSocketNeverOverlapWhenTwoThreadsPoll) {
    pool_fixture f;
    pj_ioqueue_t* queue = nullptr;
    ASSERT_EQ(pj_ioqueue_create(f.pool, 8, &queue), PJ_SUCCESS);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    overlap_t o;
    pj_activesock_cb cb{};
    cb.on_data_read = &on_flood;
    pj_activesock_t* asock = nullptr;
    ASSERT_EQ(
        pj_activesock_create(f.pool, fds[0], pj_SOCK_STREAM(), nullptr, queue, &cb, &o, &asock),
        PJ_SUCCESS);
    ASSERT_EQ(pj_activesock_start_read(asock, f.pool, 16, 0), PJ_SUCCESS);

    std::atomic<bool> quit{false};
    auto poll = [&] {
        const pj_time_val wait{0, 20};
        while (!quit) pj_ioqueue_poll(queue, &wait);
    };
    std::thread first(poll), second(poll);
    constexpr std::size_t total = 64 * 1024;
    std::size_t written = 0;
    const char chunk[16] = {};
    while (written < total) {
        // Well inside the socket pair's buffer: the writes never wait for the reader.
        if (::write(fds[1], chunk, sizeof chunk) != static_cast<ssize_t>(sizeof chunk)) {
            ADD_FAILURE() << "write failed after " << written << " bytes";
            break;
        }
        written += sizeof chunk;
    }
    ::shutdown(fds[1], SHUT_WR);
    EXPECT_TRUE(eventually([&] { return o.ended.load(); }));
    quit = true;
    first.join();
    second.join();
    EXPECT_FALSE(o.overlapped.load());
    EXPECT_EQ(o.bytes.load(), total);

    pj_activesock_close(asock);
    ::close(fds[1]);
    pj_ioqueue_destroy(queue);
}
