#include "runtime/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "runtime/callback.h"
#include "runtime/memory.h"
#include "test_support.h"
#include "timer_impl.h"

namespace {

using kx_test::latch_t;

// A callback that records whether it ran and whether its record was released (clear function).
struct probe_cb_t {
    std::atomic<int> calls{0};
    std::atomic<int> released{0};
    std::atomic<bool> on_strand{false};
    std::atomic<std::chrono::steady_clock::time_point> ran_at{};
    latch_t ran;
    latch_t gone;
    strand_r strand;
    // The record refers to this probe: it must be gone before the probe is.
    ~probe_cb_t() { EXPECT_TRUE(gone.wait()); }
    bas::callback<void()> make() {
        bas::sfd_binding<void()> b{this,
                                   [](void* u) {
                                       auto* p = static_cast<probe_cb_t*>(u);
                                       p->on_strand = kx_test::on_strand(p->strand);
                                       p->ran_at = std::chrono::steady_clock::now();
                                       p->calls++;
                                       p->ran.count_down();
                                   },
                                   [](void* u) {
                                       auto* p = static_cast<probe_cb_t*>(u);
                                       p->released++;
                                       p->gone.count_down();
                                   },
                                   strand};
        return bas::callback<void()>(b);
    }
};

class timer_test : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(kx_test::eventually([] { return type_counter_t<bas::timer_t>::count() == 0; }));
        kx_test::expect_settled();
    }
};

// Where and when a wait delivers: on a bare worker or on the callback's strand, once, and not
// before the deadline it asked of the monotonic clock, which lies its delay after the call.
TEST_F(timer_test, delivery_table) {
    struct row {
        const char* name;
        int ms;
        bool with_strand;
    };
    const row rows[] = {
        {"after the delay", 30, false},
        {"zero delay, on a worker", 0, false},
        {"on the callback's strand", 1, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        timer_r t(bio_new);
        ASSERT_TRUE(t.valid());
        probe_cb_t probe;
        if (r.with_strand) probe.strand = strand_r(bio_new);
        auto* timer = static_cast<bas::timer_t*>(t.get());
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(t.wait(r.ms, probe.make().get()), bio_ok);
        const auto deadline = timer->expiry();
        EXPECT_GE(deadline, before + std::chrono::milliseconds(r.ms)) << "the delay asked for";
        ASSERT_TRUE(probe.ran.wait());
        EXPECT_GE(probe.ran_at.load(), deadline) << "delivered before its deadline";
        EXPECT_EQ(probe.on_strand, r.with_strand);
        ASSERT_TRUE(probe.gone.wait());
        EXPECT_EQ(probe.calls, 1);
        t.reset();
        probe.strand.reset();
    }
}

TEST_F(timer_test, a_new_wait_replaces_the_pending_one) {
    timer_r t(bio_new);
    probe_cb_t first, second;
    t.wait(60000, first.make().get());
    t.wait(10, second.make().get());
    ASSERT_TRUE(first.gone.wait()) << "the replaced callback is released";
    EXPECT_EQ(first.calls, 0) << "and never called";
    ASSERT_TRUE(second.ran.wait());
    EXPECT_EQ(second.calls, 1);
    t.reset();
}

TEST_F(timer_test, cancel_releases_the_pending_callback_without_calling_it) {
    timer_r t(bio_new);
    probe_cb_t probe;
    t.wait(60000, probe.make().get());
    EXPECT_EQ(t.cancel(), bio_ok);
    ASSERT_TRUE(probe.gone.wait());
    EXPECT_EQ(probe.calls, 0);
    EXPECT_EQ(t.cancel(), bio_ok) << "cancel on an idle timer does nothing";
    t.reset();
}

TEST_F(timer_test, wait_with_null_callback_arms_and_delivers_nothing) {
    timer_r t(bio_new);
    EXPECT_EQ(t.wait(1, nullptr), bio_ok);
    t.reset();  // the pending wait keeps the timer until it has run
}

TEST_F(timer_test, pending_wait_keeps_the_timer_alive) {
    timer_r t(bio_new);
    probe_cb_t probe;
    t.wait(20, probe.make().get());
    EXPECT_EQ(t.reset(), 1) << "the pending wait still holds it";
    ASSERT_TRUE(probe.ran.wait());
    // TearDown checks that the timer went once its wait had run.
}

TEST_F(timer_test, timer_can_be_rearmed_from_its_own_callback) {
    timer_r t(bio_new);
    latch_t three(3);
    std::atomic<int> ticks{0};
    bas::callback<void()> tick;
    tick = bas::callback<void()>([&] {
        if (++ticks < 3) t.wait(1, tick.get());
        three.count_down();
    });
    t.wait(1, tick.get());
    ASSERT_TRUE(three.wait());
    EXPECT_TRUE(kx_test::eventually(
        [&] { return t.get() && static_cast<bas::timer_t*>(t.get())->ref_count() == 1; }));
    tick.reset();
    t.reset();
}

TEST_F(timer_test, empty_handle_reports_no_object) {
    timer_r empty;
    EXPECT_EQ(empty.wait(1, nullptr), bio_err_no_object);
    EXPECT_EQ(empty.cancel(), bio_err_no_object);
}

// Time texts, with the zone fixed (8 hours east of UTC, no daylight saving).
class times_test : public ::testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        if (zone) saved_zone_ = zone;
        setenv("TZ", "CST-8", 1);
        tzset();
    }
    // The zone is the process's: the next test gets back the one it had.
    void TearDown() override {
        if (saved_zone_)
            setenv("TZ", saved_zone_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_zone_;
};

TEST_F(times_test, time2string_writes_local_time) {
    // 2015-03-07 09:05:00 at UTC+8 is 01:05:00 UTC.
    const int64_t t = 1425690300;
    char* text = times_r::time2string(static_cast<uint64_t>(t));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "2015-03-07 09:05:00");
    EXPECT_EQ(std::strlen(text), 19u);
    mem_free(text);
    time_info_t info = times_r::get_time_info(static_cast<uint64_t>(t));
    EXPECT_EQ(info.year, 2015);
    EXPECT_EQ(info.month, 3);
    EXPECT_EQ(info.day, 7);
    EXPECT_EQ(info.hour, 9);
    EXPECT_EQ(info.minute, 5);
    EXPECT_EQ(info.second, 0);
}

TEST_F(times_test, string2time_table) {
    struct row {
        const char* text;
        int64_t seconds;
    };
    const row rows[] = {
        {"2015-03-07 09:05:00", 1425690300},
        {"2015/03/07T09:05:00", 1425690300},
        {"2015.3.7 9:5", 1425690300},
        {"--2015-03-07  09:05:00", 1425690300},  // leading and repeated separators
        {"2015-03-07", 1425657600},              // local midnight
        {"", -2209104000},                       // day 0 of January 1900: 1899-12-31 00:00
        {"2015-13-01", 1451577600},              // out-of-range month normalised: 2016-01-01
    };
    for (const row& r : rows)
        EXPECT_EQ(times_r::string2time(r.text), r.seconds) << '"' << r.text << '"';
    EXPECT_EQ(times_r::string2time("abc"), times_r::string2time("0")) << "no digits read as 0";
    // Round trip.
    char* text =
        times_r::time2string(static_cast<uint64_t>(times_r::string2time("2016-02-29 23:59:59")));
    EXPECT_STREQ(text, "2016-02-29 23:59:59");
    mem_free(text);
}

// Both readings of the wall clock lie between two readings of the C library's taken around
// them (give or take the second a coarse reading may lag behind a fine one).
TEST_F(times_test, clocks_agree) {
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    int64_t seconds = times_r::get_local_time();
    int64_t ms = times_r::get_sys_millseconds();
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(seconds, before - 1);
    EXPECT_LE(seconds, after + 1);
    EXPECT_GE(ms / 1000, before - 1);
    EXPECT_LE(ms / 1000, after + 1);
    EXPECT_LE(seconds, ms / 1000 + 1) << "read in this order";
    int64_t a = steady_milliseconds();
    EXPECT_GE(steady_milliseconds(), a);
}

}  // namespace
