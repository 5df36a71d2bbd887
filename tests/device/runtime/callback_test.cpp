/*
 * Exercises a callback handle that shares a counted record holding a function object, how to clean
 * it up and, if set, the strand to run on. Early tests cover where the function object is stored
 * and how long it and its bound objects live, through copies, resets, clears and self-assignment.
 * The middle ones try the other ways to bind, and the last ones check whether a call runs on the
 * caller at once or is posted to a strand. Tests that post wait on a latch before they read
 * results, because the posted function writes to their locals.
 */
#include "runtime/callback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "probe_class.h"
#include "runtime/active_object.h"
#include "test_support.h"

namespace {

using kx_test::latch_t;

// A counted object with members to bind.
class target_t : public bio_base_t<target_t> {
public:
    void hit(int x) { sum_ += x; }
    void hit_two(int a, int b) { sum_ += a * b; }
    int sum_ = 0;
};

class callback_test : public ::testing::Test {
protected:
    void TearDown() override {
        // A bound callback can hold a reference to its target, so a test resets its callbacks and
        // drops its own reference before this check.
        EXPECT_EQ(type_counter_t<target_t>::count(), 0);
        kx_test::expect_settled();
    }
};

// A function object of N bytes that counts the heap copies made of it.
template <std::size_t N>
struct sized_fn_t {
    // Each size has its own pair of counters, since every instantiation of the template gets
    // separate statics.
    static inline int news = 0;
    static inline int deletes = 0;
    // A plain new-expression for this type uses this operator, while an object constructed inside
    // the record's own storage does not pass through it. The counter therefore shows heap copies
    // alone.
    static void* operator new(std::size_t n) {
        ++news;
        return ::operator new(n);
    }
    static void operator delete(void* p) {
        ++deletes;
        ::operator delete(p);
    }
    int* calls;
    // Fills the object up to N bytes: with an 8-byte pointer that is 16 bytes of padding for 24
    // and 24 for 32.
    char pad[N - sizeof(int*)] = {};
    void operator()(int) const { ++*calls; }
};

TEST_F(callback_test, member_with_retained_object_fits_in_place_one_more_value_does_not) {
    using in_place_t = decltype(bas::bind_member(retained<target_t*>(), &target_t::hit));
    using heap_t = decltype(bas::bind_member(retained<target_t*>(), &target_t::hit_two, 3));
    // With 8-byte pointers, a member function pointer takes 16 bytes in the Itanium C++ ABI, which
    // leaves 8 for the held object. The bound int in the second type pushes it past what the
    // record can store.
    EXPECT_EQ(sizeof(in_place_t), 24u);
    EXPECT_TRUE(bas::fits_in_place_v<in_place_t>);
    EXPECT_FALSE(bas::fits_in_place_v<heap_t>);

    target_t* t = bio_new_object<target_t>();
    bas::callback<void(int)> a(bas::bind_member(make_retained(t), &target_t::hit));
    bas::callback<void(int)> b(bas::bind_member(make_retained(t), &target_t::hit_two, 3));
    a(5);
    b(4);
    // 5 from hit, plus 3 * 4 = 12 from hit_two, where 3 was bound and 4 came with the call.
    EXPECT_EQ(t->sum_, 17);
    a.reset();
    b.reset();
    t->release();
}

TEST_F(callback_test, large_function_object_lives_on_the_heap_until_the_record_dies) {
    // The counts are the program's: start them here, for a run of every test in one process.
    sized_fn_t<24>::news = sized_fn_t<24>::deletes = 0;
    sized_fn_t<32>::news = sized_fn_t<32>::deletes = 0;
    int calls = 0;
    {
        bas::callback<void(int)> small(sized_fn_t<24>{&calls});
        EXPECT_EQ(sized_fn_t<24>::news, 0) << "24 bytes are stored in the record";
        small(0);
    }
    {
        bas::callback<void(int)> large(sized_fn_t<32>{&calls});
        EXPECT_EQ(sized_fn_t<32>::news, 1);
        // The copy shares the record and its function object. A second heap object would raise the
        // delete count to 2 at the end of this block.
        bas::callback<void(int)> copy = large;
        large(0);
        large.reset();
        EXPECT_EQ(sized_fn_t<32>::deletes, 0) << "the copy still holds the record";
        copy(0);
    }
    EXPECT_EQ(sized_fn_t<32>::deletes, 1);
    // One call each through small, large and copy. The last came after large was reset, so the
    // function object was still there.
    EXPECT_EQ(calls, 3);
}

TEST_F(callback_test, retained_object_lives_until_the_last_record_goes) {
    target_t* t = bio_new_object<target_t>();
    bas::callback<void(int)> cb(bas::bind_member(make_retained(t), &target_t::hit));
    bas::callback<void(int)> copy = cb;
    // The target now lives through the reference held by the bound function object. That object
    // sits in the record shared by cb and copy, so resetting one of them is not enough to free the
    // target.
    t->release();  // the caller's own reference
    EXPECT_EQ(type_counter_t<target_t>::count(), 1);
    cb.reset();
    EXPECT_EQ(type_counter_t<target_t>::count(), 1);
    copy(1);
    copy.reset();
    EXPECT_EQ(type_counter_t<target_t>::count(), 0);
}

TEST_F(callback_test, copies_share_one_record) {
    int calls = 0;
    // Allocated with new so that the original can be destroyed while the copy lives on.
    auto* first = new bas::callback<void()>([&calls] { ++calls; });
    bas::callback<void()> copy(*first);
    EXPECT_EQ(copy.get(), first->get());
    EXPECT_EQ(first->get()->refcount, 2);
    delete first;
    // The record outlives the callback that created it, since the copy still holds one of its two
    // references.
    EXPECT_EQ(type_counter_t<callback_m>::count(), 1);
    copy();
    EXPECT_EQ(calls, 1);
    copy.reset();
    EXPECT_EQ(type_counter_t<callback_m>::count(), 0);
}

TEST_F(callback_test, self_assignment_retains_before_it_releases) {
    int calls = 0;
    bas::callback<void()> cb([&calls] { ++calls; });
    // Releasing the old record first would take its count from 1 to 0 and destroy the very record
    // being assigned. Retaining first goes 1, 2, 1, and the callback stays callable.
    cb = cb.get();  // the only reference, assigned to itself as a raw record
    ASSERT_TRUE(cb.valid());
    EXPECT_EQ(cb.get()->refcount, 1);
    cb();
    // The alias makes a self-assignment without writing cb = cb, which some compilers warn about.
    auto& same = cb;
    cb = same;  // and as a callback
    cb();
    EXPECT_EQ(calls, 2);
}

TEST_F(callback_test, clear_on_a_shared_record_disarms_every_holder) {
    int cleaned = 0;
    struct counted_t {
        int* cleaned;
        int* calls;
        counted_t(int* c, int* k) : cleaned(c), calls(k) {}
        counted_t(const counted_t& o) = default;
        // Counts every destroyed copy, including the temporaries made on the way into the record.
        // That is why the test takes a baseline after binding instead of expecting exactly 1.
        ~counted_t() { ++*cleaned; }
        void operator()() const { ++*calls; }
    };
    int calls = 0;
    bas::callback<void()> a(counted_t(&cleaned, &calls));
    int cleaned_after_bind = cleaned;  // temporaries made while binding
    bas::callback<void()> b = a;
    // Destroys the stored function object but leaves the record with its holders. Both a and b
    // then point at a record with nothing to run, so their calls do nothing.
    a.clear();
    EXPECT_EQ(cleaned, cleaned_after_bind + 1);
    a();
    b();
    EXPECT_EQ(calls, 0);
    a.reset();
    b.reset();
    EXPECT_EQ(cleaned, cleaned_after_bind + 1) << "the cleaner runs at most once";
}

struct sfd_probe {
    int calls = 0;
    int clears = 0;
    int last = 0;
};

TEST_F(callback_test, plain_function_binding_clears_once_when_the_last_holder_goes) {
    sfd_probe probe;
    // The binding is a plain aggregate: user pointer, call function, clear function and strand.
    // The lambdas capture nothing, so they convert to function pointers and reach the probe
    // through the user pointer. The empty strand makes calls run at once.
    bas::sfd_binding<void(int)> b{&probe,
                                  [](void* u, int x) {
                                      static_cast<sfd_probe*>(u)->calls++;
                                      static_cast<sfd_probe*>(u)->last = x;
                                  },
                                  [](void* u) { static_cast<sfd_probe*>(u)->clears++; },
                                  strand_r()};
    bas::callback<void(int)> cb(b);
    bas::callback<void(int)> copy = cb;
    cb(7);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.last, 7);
    cb.reset();
    EXPECT_EQ(probe.clears, 0);
    copy.reset();
    EXPECT_EQ(probe.clears, 1);

    // The clear function is optional. The record goes away without calling anything, so the count
    // stays at 1.
    b.clear = nullptr;
    bas::callback<void(int)> no_clear(b);
    no_clear.reset();
    EXPECT_EQ(probe.clears, 1);
}

TEST_F(callback_test, waiter_binding_hands_the_waiter_address_to_its_forwarder) {
    struct waiter_t {
        int result = 0;
        // The argument is the address of the place where the waiter's pointer is kept, not the
        // pointer itself, hence the extra dereference.
        static void cbfunc(void* storage, int r) {
            (*static_cast<waiter_t**>(storage))->result = r;
        }
    } waiter;
    bas::callback<void(int)> cb;
    cb.bind_waiter(&waiter, &waiter_t::cbfunc);
    cb(9);
    EXPECT_EQ(waiter.result, 9);
}

TEST_F(callback_test, memfun_and_mfd_bindings_call_the_member) {
    target_t* t = bio_new_object<target_t>();
    bas::callback<void(int)> a;
    // The member is a template argument, so the object pointer is what remains to be bound at run
    // time. In make_mfd below, the member pointer is passed as a value.
    a.bind_memfun<&target_t::hit>(t);
    a(2);
    bas::callback<void(int)> b(bas::make_mfd(&target_t::hit, t));
    b(3);
    EXPECT_EQ(t->sum_, 5);
    EXPECT_EQ(t->ref_count(), 1) << "neither binding takes a reference";
    // Since the bindings hold a bare pointer, the target has to outlive them: both are reset
    // before the last reference goes.
    a.reset();
    b.reset();
    t->release();
}

TEST_F(callback_test, callback_of_another_signature_binds_when_arguments_convert) {
    int got = 0;
    bas::callback<void(int)> inner([&got](int x) { got = x; });
    // The outer callback wraps the inner one and converts the unsigned argument to int on the way.
    // Neither has a strand, so got is written before the call returns.
    bas::callback<void(unsigned int)> outer(inner);
    outer(41u);
    EXPECT_EQ(got, 41);
}

TEST_F(callback_test, empty_callbacks_do_nothing) {
    bas::callback<void(int)> empty;
    empty(1);
    empty.call_on(strand_r(), 1);
    empty.clear();
    empty.set_strand(strand_r());
    EXPECT_EQ(empty.storage(), nullptr);
    EXPECT_FALSE(empty.strand().valid());
    // The cast picks the constructor that takes a record. A null record gives an empty callback.
    bas::callback<void(int)> from_null(static_cast<callback_m*>(nullptr));
    EXPECT_FALSE(from_null.valid());
}

// Where a call is delivered, by the callback's own strand and the strand named at the call.
TEST_F(callback_test, delivery_table) {
    strand_r a(bio_new);
    strand_r b(bio_new);
    enum where { here_at_once, on_a, on_b };
    struct row {
        const char* name;
        strand_r own;
        bool use_call_on;
        strand_r named;
        where expected;
    };
    // The callback's own strand comes first, then the one named in call_on. With neither, the
    // function runs on the calling thread before the call returns.
    const row rows[] = {
        {"no strand: at once", strand_r(), false, strand_r(), here_at_once},
        {"bound strand: posted", a, false, strand_r(), on_a},
        {"call_on, own strand wins", b, true, a, on_b},
        {"call_on, no own strand: named", strand_r(), true, a, on_a},
        {"call_on, nothing: at once", strand_r(), true, strand_r(), here_at_once},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        latch_t ran;
        std::atomic<int> seen{-1};
        // Separates a call that ran inside cb() from one that ran after it returned. The function
        // takes the here_at_once branch just while this is still false, and otherwise leaves seen
        // at -1.
        std::atomic<bool> returned{false};
        std::thread::id caller = std::this_thread::get_id();
        bas::callback<void()> cb([&] {
            if (kx_test::on_strand(a))
                seen = on_a;
            else if (kx_test::on_strand(b))
                seen = on_b;
            else if (std::this_thread::get_id() == caller && !returned)
                seen = here_at_once;
            ran.count_down();
        });
        cb.set_strand(r.own);
        if (r.use_call_on)
            cb.call_on(r.named);
        else
            cb();
        returned = true;
        // Also keeps this row's locals alive until the posted function, which refers to them, has
        // counted down.
        ASSERT_TRUE(ran.wait());
        EXPECT_EQ(seen.load(), r.expected);
    }
    // The latch opens inside the function, before the posted entry itself has ended. Draining lets
    // that entry finish before the strands are given up.
    EXPECT_TRUE(kx_test::drain(a));
    EXPECT_TRUE(kx_test::drain(b));
    a.reset();
    b.reset();
}

TEST_F(callback_test, bound_strand_posts_even_from_that_strand) {
    strand_r s(bio_new);
    latch_t done;
    // Needs no lock: both entries run on the same strand, one after the other, and the test reads
    // the list after the latch.
    std::vector<int> order;
    bas::callback<void()> inner([&] {
        order.push_back(2);
        done.count_down();
    });
    inner.set_strand(s);
    bas::post(s, [&] {
        inner();  // from inside s: queued behind this entry, not run at once
        order.push_back(1);
    });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    inner.reset();
    s.reset();
}

TEST_F(callback_test, strand_call_returns_first_then_runs_on_a_worker) {
    strand_r s(bio_new);
    latch_t release_strand;
    latch_t ran;
    std::atomic<bool> returned{false};
    std::atomic<bool> ran_after_return{false};
    std::thread::id ran_on;
    bas::post(s, [&] { release_strand.wait(); });  // holds the strand until the call returned
    bas::callback<void(int)> cb([&](int) {
        ran_after_return = returned.load();
        ran_on = std::this_thread::get_id();
        ran.count_down();
    });
    cb.set_strand(s);
    cb(1);
    // Set before the latch below lets the strand go on, so a function that was really queued sees
    // true. One run inside cb(1) would have seen false.
    returned = true;
    release_strand.count_down();
    ASSERT_TRUE(ran.wait());
    EXPECT_TRUE(ran_after_return);
    EXPECT_NE(ran_on, std::this_thread::get_id());
    cb.reset();
    s.reset();
}

TEST_F(callback_test, setting_the_held_strand_again_keeps_it_alive) {
    strand_r s(bio_new);
    bas::callback<void()> cb([] {});
    cb.set_strand(s);
    // The count falls from 2 to 1, leaving the record as the strand's one holder.
    EXPECT_EQ(s.reset(), 1) << "the record still holds it";
    cb.set_strand(cb.strand());  // the record's reference is the only one
    EXPECT_EQ(kx_test::live_strands(), 1);
    EXPECT_TRUE(cb.strand().valid());
    cb.reset();  // releasing the record gives the strand back, which destroys it
    EXPECT_EQ(kx_test::live_strands(), 0);
}

TEST_F(callback_test, arguments_are_copied_for_a_posted_call) {
    strand_r s(bio_new);
    latch_t done;
    std::string got;
    bas::callback<void(std::string)> cb([&](std::string text) {
        got = text;
        done.count_down();
    });
    cb.set_strand(s);
    {
        // The string dies at the end of this block, possibly before the posted call runs, so the
        // call has to carry its own copy and not a reference.
        std::string text = "kept by the posted call";
        cb(text);
    }
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(got, "kept by the posted call");
    cb.reset();
    s.reset();
}

}  // namespace
