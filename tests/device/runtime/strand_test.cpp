/*
 * Exercises strands, the worker pool that runs them, and active objects whose calls are queued on
 * a strand. The test thread posts work, often behind an entry that blocks on a latch, and then
 * checks where and in what order the work ran. Many entries write to locals captured by reference,
 * so a test waits on a latch or drains the strand before it reads them or leaves the scope.
 * Handles are reset by hand, since the counts of live strands checked at the end include whatever
 * is still referenced. The last part publishes an active class through its tables and drives it
 * through a handle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "runtime/active_object.h"
#include "runtime/asio_strand.h"
#include "runtime/io_service_pool.h"
#include "runtime/timing.h"
#include "test_support.h"
#include "test_support/fresh_process.h"
#include "test_support/timing_scope.h"

namespace {

using kx_test::latch_t;

// The pool starts once per process and its worker count never goes down, so the tests of its
// first start run in a fresh process.
TEST(pool, thread_count_never_exceeds_two_and_never_shrinks) {
    // The expectations hold only in a process where no earlier test has used the pool.
    kx_test::in_fresh_process([] {
        io_service_pool_t* pool = io_service_pool();
        EXPECT_EQ(pool->threads_count(), 1) << "first use starts one worker";
        struct row {
            int asked;
            int expected;
        };
        // The rows share one pool, so their order matters: 0 leaves the single worker, 5 is cut
        // down to 2, and the later request for 1 doesn't take the count back.
        for (row r : {row{0, 1}, row{5, 2}, row{1, 2}, row{2, 2}}) {
            strand_r::set_threads_count(r.asked);
            EXPECT_EQ(pool->threads_count(), r.expected) << "asked " << r.asked;
        }
    });
}

TEST(pool, first_strand_starts_exactly_one_worker) {
    kx_test::in_fresh_process([] {
        strand_r s(bio_new);
        EXPECT_EQ(io_service_pool()->threads_count(), 1);
        // Raises the count while a strand is already alive, so a running pool can gain its second
        // worker.
        strand_threads_init_t init(2);
        EXPECT_EQ(io_service_pool()->threads_count(), 2);
        s.reset();
    });
}

TEST(pool, strand_objects_count_as_pool_users) {
    // Each strand object counts on its own, even though no work is posted to either.
    strand_r a(bio_new);
    strand_r b(bio_new);
    EXPECT_EQ(kx_test::live_strands(), 2);
    a.reset();
    b.reset();
    EXPECT_EQ(kx_test::live_strands(), 0);
}

TEST(pool, stop_waits_for_the_last_strand) {
    strand_r s(bio_new);
    // stop_service blocks while s is alive. It needs a thread of its own, because this one must go
    // on to release the strand that it waits for.
    auto stopped = std::async(std::launch::async, [] { return strand_r::stop_service(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "a live strand keeps the pool running";
    s.reset();
    EXPECT_EQ(stopped.get(), bio_ok);
    // A later use builds a fresh pool.
    strand_r again(bio_new);
    // Draining proves that the new pool runs entries, not just that a strand object can be made.
    EXPECT_TRUE(kx_test::drain(again));
    again.reset();
}

TEST(pool, stop_gives_up_after_its_bound) {
    kx_test::timing_scope timing;
    // Keeps the test short: the stop below can't succeed while s lives, so it always uses up its
    // whole wait.
    timing->pool_stop_wait_ms = 20;
    strand_r s(bio_new);
    // Giving up is reported as an error and leaves the pool as it was, so existing strands stay
    // usable.
    EXPECT_EQ(strand_r::stop_service(), bio_err_not_created);
    EXPECT_TRUE(kx_test::drain(s)) << "the pool still runs";
    s.reset();
}

TEST(strand, post_slot_rejects_a_null_callback) {
    strand_r s(bio_new);
    EXPECT_EQ(s.post(nullptr), bio_err_invalid_argument);
    // A handle without an object is reported before the null callback is: the error is no_object
    // here, not invalid_argument.
    EXPECT_EQ(strand_r().post(nullptr), bio_err_no_object);
    s.reset();
}

TEST(strand, callback_bound_to_b_posted_on_a_runs_on_b_after_b_entries) {
    strand_threads_init_t init(2);  // b is held on one worker while a runs on the other
    strand_r a(bio_new);
    strand_r b(bio_new);
    latch_t hold_b;
    latch_t done;
    std::vector<int> order;  // touched only on b
    bool on_b = false;
    // Keeps b busy, so that whatever reaches b next has to queue behind this entry.
    bas::post(b, [&] {
        hold_b.wait();
        order.push_back(1);
    });
    bas::callback<void()> cb([&] {
        on_b = kx_test::on_strand(b);
        order.push_back(2);
        done.count_down();
    });
    // The callback's own strand decides where it runs; the strand it is posted on only passes it
    // along.
    cb.set_strand(b);
    a.post(cb.get());
    // Makes sure that a has dealt with the callback while b is still held. Had it run directly on
    // a, 2 would already be in the vector ahead of 1.
    EXPECT_TRUE(kx_test::drain(a));
    hold_b.count_down();
    // on_b and order are plain variables written on b; they are read only after this wait.
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(on_b);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    cb.reset();
    a.reset();
    b.reset();
    kx_test::expect_settled();
}

TEST(strand, two_strands_may_run_at_once) {
    strand_threads_init_t init(2);
    strand_r a(bio_new);
    strand_r b(bio_new);
    // Opens only when both entries are inside at the same time, which one worker alone could not
    // bring about.
    latch_t both_inside(2);
    latch_t done(2);
    std::atomic<int> met{0};
    auto meet = [&] {
        both_inside.count_down();
        // The wait is bounded at 2000 ms, so if the strands ran one after the other the test would
        // fail on met instead of hanging.
        if (both_inside.wait(2000)) met++;
        done.count_down();
    };
    bas::post(a, meet);
    bas::post(b, meet);
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(met.load(), 2);
    a.reset();
    b.reset();
}

// 4 strands x 100k posts on two workers: each strand's entries run in posting order, never two
// at once, and every record and strand is gone afterwards.
TEST(strand, stress_order_and_exclusion) {
    strand_threads_init_t init(2);
    static constexpr int strands = 4;
    static constexpr int posts = 100000;
    // The counters other than inside are plain ints: the strand's exclusion is what protects them,
    // and it is also what is under test.
    struct lane_t {
        strand_r strand;
        std::atomic<int> inside{0};
        int next = 0;  // touched only on the strand
        int out_of_order = 0;
        int overlaps = 0;
    };
    // Sized once and never grown, because the posted entries keep pointers into it and the atomic
    // member makes a lane impossible to move.
    std::vector<lane_t> lanes(strands);
    latch_t finished(strands);
    for (auto& lane : lanes) lane.strand = strand_r(bio_new);
    std::vector<std::thread> posters;
    for (int l = 0; l < strands; ++l) {
        // One thread posts to each strand, so posting order is simply the order of i.
        posters.emplace_back([&, l] {
            lane_t* lane = &lanes[l];
            for (int i = 0; i < posts; ++i) {
                bas::post(lane->strand, [lane, i, &finished] {
                    // fetch_add returns the value from before, so anything but 0 means another
                    // entry of this lane is still between the two atomic steps.
                    if (lane->inside.fetch_add(1) != 0) lane->overlaps++;
                    // After entry 4, next is 5. If entry 6 came now it would be counted once and
                    // next would become 7, so a single gap doesn't make each later entry count as
                    // wrong.
                    if (lane->next != i) lane->out_of_order++;
                    lane->next = i + 1;
                    lane->inside.fetch_sub(1);
                    // Only the last entry of a lane counts down. With order kept, all the earlier
                    // ones have finished by then and the lane's fields can be read.
                    if (i == posts - 1) finished.count_down();
                });
            }
        });
    }
    for (auto& t : posters) t.join();
    ASSERT_TRUE(finished.wait(60000));
    for (auto& lane : lanes) {
        EXPECT_EQ(lane.next, posts);
        EXPECT_EQ(lane.out_of_order, 0);
        EXPECT_EQ(lane.overlaps, 0);
        lane.strand.reset();
    }
    kx_test::expect_settled();
}

// An active object that records where its hooks and members run.
class worker_t : public bas::active_object_tt<worker_t> {
public:
    // Lives outside the worker because it is read after the worker has been destroyed. Its fields
    // are atomic since hooks may run on a worker thread or on the test's own.
    struct log_t {
        std::atomic<int> strands_made{0};
        std::atomic<int> opened{0};
        std::atomic<int> closed{0};
        std::atomic<int> cleaned{0};
        std::atomic<int> destroyed{0};
        std::atomic<bool> destroyed_on_strand{false};
        // A plain copy of the handle that takes no reference, so it doesn't keep the strand alive.
        strand_r strand;  // the strand the object had, for the destruction check
        latch_t gone;
    };
    explicit worker_t(log_t* log) : log_(log) {}
    ~worker_t() {
        log_->destroyed_on_strand = kx_test::on_strand(log_->strand);
        log_->destroyed++;
        // Comes last: a test woken by gone reads the two fields set above.
        log_->gone.count_down();
    }
    void i_step(int value) {
        // Needs no lock as long as calls are serialised, by the strand or, without one, by the
        // single calling thread.
        steps_on_strand_ += kx_test::on_strand(strand()) ? 1 : 0;
        sum_ += value;
    }
    void i_report(latch_t* done, int* sum, int* on_strand) {
        *sum = sum_;
        *on_strand = steps_on_strand_;
        // Signals only after both results are stored, since the waiting test reads them straight
        // away.
        done->count_down();
    }
    // Counts each strand the object takes on, whether made by get_strand or handed in through
    // set_strand.
    void on_strand() { log_->strands_made++; }
    void on_open() { log_->opened++; }
    void on_close() { log_->closed++; }
    void on_clean() { log_->cleaned++; }

private:
    log_t* log_;
    int sum_ = 0;
    int steps_on_strand_ = 0;
};

class active_object_test : public ::testing::Test {
protected:
    void TearDown() override {
        // The destructor's latch fires before the base part (which counts) is gone.
        EXPECT_TRUE(kx_test::eventually([] { return type_counter_t<worker_t>::count() == 0; }));
        kx_test::expect_settled();
    }
    // A member of the fixture, so it is still there while TearDown waits for a worker that is
    // being destroyed on its strand.
    worker_t::log_t log;
};

TEST_F(active_object_test, post_call_runs_members_on_the_strand_in_order) {
    worker_t* w = bio_new_object<worker_t>(&log);
    // The first get_strand makes the strand; without this call, post_call would run the members on
    // the test thread.
    log.strand = w->get_strand();
    EXPECT_EQ(log.strands_made, 1);
    EXPECT_EQ(w->get_strand(), log.strand) << "made once";
    // The values 1 to 100 add up to 100 * 101 / 2 = 5050, and each step run on the strand adds 1
    // to the other counter.
    for (int i = 1; i <= 100; ++i) bas::post_call(w, &worker_t::i_step, i);
    latch_t done;
    int sum = 0, on_strand = 0;
    // Queued behind the 100 steps, so the report sees all of them.
    bas::post_call(w, &worker_t::i_report, &done, &sum, &on_strand);
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(sum, 5050);
    EXPECT_EQ(on_strand, 100);
    w->release();
    ASSERT_TRUE(log.gone.wait());
    EXPECT_TRUE(log.destroyed_on_strand);
    EXPECT_EQ(log.cleaned, 1);
}

TEST_F(active_object_test, post_call_without_a_strand_runs_at_once) {
    worker_t* w = bio_new_object<worker_t>(&log);
    // Nothing has asked for a strand yet, so the member runs inside post_call, on the calling
    // thread.
    bas::post_call(w, &worker_t::i_step, 3);
    latch_t done;
    int sum = 0, on_strand = 0;
    bas::post_call(w, &worker_t::i_report, &done, &sum, &on_strand);
    EXPECT_TRUE(done.done()) << "ran before post_call returned";
    EXPECT_EQ(sum, 3);
    w->release();
    EXPECT_EQ(log.destroyed, 1) << "no strand: destroyed at once";
}

TEST_F(active_object_test, last_release_returns_before_destruction_on_the_strand) {
    worker_t* w = bio_new_object<worker_t>(&log);
    log.strand = w->get_strand();
    latch_t hold;
    // Blocks the strand so that the two calls and the destruction are all still waiting when the
    // release returns.
    bas::post(log.strand, [&hold] { hold.wait(); });
    latch_t done;
    int sum = 0, on_strand = 0;
    bas::post_call(w, &worker_t::i_step, 5);
    bas::post_call(w, &worker_t::i_report, &done, &sum, &on_strand);
    // Drops the test's last reference. The object must still survive until i_step and i_report,
    // queued before, have run.
    w->release();
    EXPECT_EQ(log.destroyed, 0) << "destruction waits behind the queued calls";
    hold.count_down();
    ASSERT_TRUE(log.gone.wait());
    EXPECT_TRUE(done.done());
    EXPECT_EQ(sum, 5);
    EXPECT_TRUE(log.destroyed_on_strand);
}

TEST_F(active_object_test, set_strand_rules) {
    worker_t* w = bio_new_object<worker_t>(&log);
    strand_r s(bio_new);
    w->set_strand(s);
    EXPECT_EQ(log.strands_made, 1);
    // One reference is the test's own and the other is held by the object, which retains the
    // strand it is given.
    EXPECT_EQ(static_cast<asio_strand_t*>(s.get())->ref_count(), 2);
    w->set_strand(s);  // the strand already held: nothing
    EXPECT_EQ(log.strands_made, 1);
    EXPECT_EQ(static_cast<asio_strand_t*>(s.get())->ref_count(), 2);
    w->set_strand(strand_r());  // empty: the old one is released, none is left
    EXPECT_EQ(static_cast<asio_strand_t*>(s.get())->ref_count(), 1);
    EXPECT_FALSE(w->strand().valid());
    // open does two things here: it sets the strand and runs on_open.
    w->open(s);
    EXPECT_EQ(log.opened, 1);
    EXPECT_EQ(w->strand(), s);
    s.reset();
    // The test's reference went with s.reset(), so the object is the last holder and the strand
    // ends here.
    w->reset_strand();
    EXPECT_EQ(kx_test::live_strands(), 0);
    w->release();
}

TEST_F(active_object_test, close_without_strand_runs_at_once_and_with_one_on_it) {
    worker_t* w = bio_new_object<worker_t>(&log);
    w->close();
    EXPECT_EQ(log.closed, 1);

    log.strand = w->get_strand();
    strand_r kept = log.strand;
    // The copy above takes no reference, and the close gives up the object's own. Without this
    // retain the strand could be gone before it is drained.
    kept.retain();  // keep the strand to check where things ran
    latch_t hold;
    bas::post(kept, [&hold] { hold.wait(); });
    w->close();
    EXPECT_EQ(log.closed, 1) << "posted behind the entry that holds the strand";
    hold.count_down();
    // Returns once the entries queued earlier have run, the posted close among them, so closed can
    // be read.
    EXPECT_TRUE(kx_test::drain(kept));
    EXPECT_EQ(log.closed, 2);
    EXPECT_FALSE(w->strand().valid()) << "i_do_close gives the strand up";
    w->release();
    EXPECT_EQ(log.destroyed, 1) << "no strand left: destroyed at once";
    kept.reset();
}

// An active class published with its active-object table, driven through its handle.
struct gadget_intf_t : bio_interface_t {
    int (*poke)(void* self);
};
class gadget_t : public bas::active_object_tt<gadget_t> {
public:
    int poke() { return ++pokes_; }
    // strand() is still set while this hook runs; the object gives it up only afterwards.
    void on_close() { closed_on_strand_ = kx_test::on_strand(strand()); }
    int pokes_ = 0;
    bool closed_on_strand_ = false;
};
template <class T>
struct _bio_binder_gadget_ {
    // The slot receives an untyped pointer, so self must be exactly the T object that the handle
    // holds.
    static int poke(void* self) noexcept {
        return bio_slot_guard(bio_err_not_created, [&] { return static_cast<T*>(self)->poke(); });
    }
};
// Has static storage because the published tables point at one another and are used through every
// gadget handle.
bio_class_tables_tt<gadget_intf_t, bio_active_object_table_t> g_gadget_tables;
class gadget_r : public bio_active_handle_tt<gadget_intf_t, "uid.test.gadget", bio_getter::waits> {
public:
    using bio_active_handle_tt::bio_active_handle_tt;
    int poke() const { return call_slot(&gadget_intf_t::poke, bio_err_no_object); }
};

TEST(active_object_table, follows_the_object_table_and_drives_the_object) {
    gadget_intf_t* head = bio_publish_class<gadget_t>(
        g_gadget_tables, "uid.test.gadget",
        [](gadget_intf_t& t) { t.poke = &_bio_binder_gadget_<gadget_t>::poke; });
    // The chain runs from the class's own table to the object table and on to the active-object
    // table, which points back to the head as its owner.
    EXPECT_EQ(head->next, &g_gadget_tables.object);
    EXPECT_EQ(g_gadget_tables.object.next, &g_gadget_tables.third);
    EXPECT_EQ(g_gadget_tables.third.owner, head);
    EXPECT_STREQ(g_gadget_tables.third.uid, "uid.intf.bas.activeobject");
    EXPECT_EQ(gadget_r::active_table(), &g_gadget_tables.third);

    gadget_r g(bio_new);
    ASSERT_TRUE(g.valid());
    EXPECT_EQ(g.poke(), 1);
    strand_r s(bio_new);
    g.open(s);
    EXPECT_EQ(g.get_strand(), s);
    g.close();
    // With a strand set, close is only posted; draining lets it run before its effects are
    // checked.
    EXPECT_TRUE(kx_test::drain(s));
    // A borrowed pointer that takes no reference, so it is valid only until g.reset().
    auto* obj = static_cast<gadget_t*>(g.get());
    EXPECT_TRUE(obj->closed_on_strand_);
    EXPECT_FALSE(obj->strand().valid());
    g.reset();
    s.reset();
    // Can be checked at once: the close has given up the strand, so the last release destroyed the
    // object on this thread.
    EXPECT_EQ(type_counter_t<gadget_t>::count(), 0);
    kx_test::expect_settled();
}

}  // namespace
