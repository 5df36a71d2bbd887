// The handle table: one reference per handle, closing empties it, a closed (or stale) handle stays
// safe and never reaches a later object, the table stays as small as the handles open at once,
// and a call that is using the object keeps it alive while another thread closes the handle.
#include "proxy_obj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "api/result_codes.h"

namespace {

// A counted object that records whether it is still alive when it is used.
struct probe_t : bio_base_t<probe_t> {
    std::atomic<int> uses{0};
    int64_t alive_mark = 0x5AFE;
    void use() {
        EXPECT_EQ(alive_mark, 0x5AFE);  // under ASan a freed object is reported right here
        uses.fetch_add(1);
    }
    ~probe_t() { alive_mark = 0; }
};

void* box_new_probe() {
    return proxy_obj_t::create(bio_new_object<probe_t>(), proxy_object_table<probe_t>());
}

// A one-shot signal with a bounded wait.
class signal_t {
public:
    void set() {
        std::lock_guard g(m_);
        set_ = true;
        cv_.notify_all();
    }
    bool wait(int ms = 5000) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return set_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

TEST(ProxyObj, NullHandleIsAnInvalidArgumentAndAnEmptyBoxIsMinusOne) {
    proxy_ref_t ref;
    EXPECT_EQ(proxy_obj_t::borrow(nullptr, ref), 0x1000003);
    EXPECT_EQ(proxy_obj_t::take(nullptr, ref), 0x1000003);

    void* box = box_new_probe();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(proxy_obj_t::take(box, ref), 0);
    ref.reset();
    EXPECT_EQ(proxy_obj_t::borrow(box, ref), -1);
    EXPECT_FALSE(ref);
    EXPECT_EQ(proxy_obj_t::take(box, ref), -1);  // the second close changes nothing
    EXPECT_EQ(type_counter_t<probe_t>::count(), 0);
}

TEST(ProxyObj, BoxHoldsOneReferenceAndCloseGivesItBack) {
    const int64_t boxes_before = proxy_obj_t::count();
    void* box = box_new_probe();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(proxy_obj_t::count(), boxes_before + 1);

    proxy_ref_t ref;
    ASSERT_EQ(proxy_obj_t::borrow(box, ref), 0);
    EXPECT_EQ(ref.as<probe_t>()->ref_count(), 2);  // the box's and the borrowed one
    ref.reset();

    ASSERT_EQ(proxy_obj_t::take(box, ref), 0);
    EXPECT_EQ(ref.as<probe_t>()->ref_count(), 1);  // the box's own, now held by ref
    EXPECT_EQ(type_counter_t<probe_t>::count(), 1);
    ref.reset();
    EXPECT_EQ(type_counter_t<probe_t>::count(), 0);
    // The closed handle keeps no slot.
    EXPECT_EQ(proxy_obj_t::count(), boxes_before);
}

TEST(ProxyObj, AStaleHandleIsRefusedAfterItsSlotIsReused) {
    void* first = box_new_probe();
    ASSERT_NE(first, nullptr);
    proxy_ref_t ref;
    ASSERT_EQ(proxy_obj_t::take(first, ref), 0);
    ref.reset();
    const int64_t slots = proxy_obj_t::capacity();

    void* second = box_new_probe();  // the freed slot, in its next generation
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(proxy_obj_t::capacity(), slots);
    EXPECT_NE(second, first);

    // Every way in refuses the stale handle and leaves the new object alone.
    EXPECT_EQ(proxy_obj_t::borrow(first, ref), -1);
    EXPECT_FALSE(ref);
    EXPECT_EQ(proxy_obj_t::take(first, ref), -1);
    proxy_ref_t taken;
    ASSERT_EQ(proxy_obj_t::take(second, taken), 0);
    EXPECT_FALSE(proxy_obj_t::put_back(first, taken));
    EXPECT_TRUE(proxy_obj_t::put_back(second, taken));
    ASSERT_EQ(proxy_obj_t::borrow(second, ref), 0);
    ref.as<probe_t>()->use();
    EXPECT_EQ(ref.as<probe_t>()->ref_count(), 2);
    ref.reset();
    EXPECT_EQ(type_counter_t<probe_t>::count(), 1);
    proxy_obj_t::destroy(first);  // a stale handle destroys nothing
    EXPECT_EQ(type_counter_t<probe_t>::count(), 1);
    proxy_obj_t::destroy(second);
    EXPECT_EQ(type_counter_t<probe_t>::count(), 0);
}

TEST(ProxyObj, HandlesThatWereNeverMadeAreRefused) {
    void* live = box_new_probe();  // the table has slots, one of them open
    ASSERT_NE(live, nullptr);
    const auto h = reinterpret_cast<uintptr_t>(live);
    const uintptr_t values[] = {1,
                                2,
                                0xFFFF,
                                h + 1,
                                h ^ (uintptr_t{1} << (sizeof(h) * 4)),
                                h & ((uintptr_t{1} << (sizeof(h) * 4)) - 1),
                                ~uintptr_t{0},
                                reinterpret_cast<uintptr_t>(&h)};
    for (uintptr_t v : values) {
        if (v == h) continue;
        proxy_ref_t ref;
        EXPECT_EQ(proxy_obj_t::borrow(reinterpret_cast<void*>(v), ref), -1) << std::hex << v;
        EXPECT_EQ(proxy_obj_t::take(reinterpret_cast<void*>(v), ref), -1) << std::hex << v;
    }
    EXPECT_EQ(type_counter_t<probe_t>::count(), 1);
    proxy_obj_t::destroy(live);
}

TEST(ProxyObj, ManyOpenCloseCyclesKeepTheTableSmall) {
    const int64_t slots_before = proxy_obj_t::capacity();
    const int64_t open_before = proxy_obj_t::count();
    std::vector<void*> seen;
    for (int i = 0; i < 20000; ++i) {
        void* kept = box_new_probe();  // two handles open at once, closed in turns
        void* box = box_new_probe();
        ASSERT_NE(kept, nullptr);
        ASSERT_NE(box, nullptr);
        proxy_ref_t ref;
        ASSERT_EQ(proxy_obj_t::borrow(box, ref), 0);
        ref.reset();
        ASSERT_EQ(proxy_obj_t::take(kept, ref), 0);
        ref.reset();
        proxy_obj_t::destroy(box);
        if (i < 4) seen.push_back(box);
    }
    EXPECT_LE(proxy_obj_t::capacity(), slots_before + 2);
    EXPECT_EQ(proxy_obj_t::count(), open_before);
    EXPECT_EQ(type_counter_t<probe_t>::count(), 0);
    for (void* old : seen) {  // every early handle stays closed
        proxy_ref_t ref;
        EXPECT_EQ(proxy_obj_t::borrow(old, ref), -1);
    }
}

TEST(ProxyObj, ACallStillHoldingAClosedHandlesObjectKeepsItsSlotFromReuse) {
    void* box = box_new_probe();
    ASSERT_NE(box, nullptr);
    const int64_t open_before = proxy_obj_t::count();
    proxy_ref_t in_call;
    ASSERT_EQ(proxy_obj_t::borrow(box, in_call), 0);
    proxy_ref_t ref;
    ASSERT_EQ(proxy_obj_t::take(box, ref), 0);
    ref.reset();
    EXPECT_EQ(proxy_obj_t::count(), open_before);  // the call still holds the slot

    void* next = box_new_probe();  // must not land in the held slot
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(proxy_obj_t::count(), open_before + 1);
    in_call.as<probe_t>()->use();
    in_call.reset();
    EXPECT_EQ(proxy_obj_t::count(), open_before);
    EXPECT_EQ(proxy_obj_t::borrow(box, ref), -1);
    ASSERT_EQ(proxy_obj_t::borrow(next, ref), 0);
    ref.as<probe_t>()->use();
    ref.reset();
    proxy_obj_t::destroy(next);
    EXPECT_EQ(type_counter_t<probe_t>::count(), 0);
}

TEST(ProxyObj, DestroyingAnUnusedBoxReleasesItsObjectAndCountsDown) {
    const int64_t boxes_before = proxy_obj_t::count();
    void* box = box_new_probe();
    ASSERT_NE(box, nullptr);
    proxy_obj_t::destroy(box);
    EXPECT_EQ(proxy_obj_t::count(), boxes_before);
    EXPECT_EQ(type_counter_t<probe_t>::count(), 0);
    proxy_obj_t::destroy(nullptr);  // harmless
}

TEST(ProxyObj, CloseOnAnotherThreadWaitsForTheUserToLetGo) {
    void* box = box_new_probe();
    ASSERT_NE(box, nullptr);
    signal_t borrowed, closed;

    std::thread user([&] {
        proxy_ref_t ref;
        ASSERT_EQ(proxy_obj_t::borrow(box, ref), 0);
        borrowed.set();
        ASSERT_TRUE(closed.wait());
        ref.as<probe_t>()->use();  // the handle is closed, the object still ours
        EXPECT_EQ(type_counter_t<probe_t>::count(), 1);
    });
    ASSERT_TRUE(borrowed.wait());
    proxy_ref_t ref;
    ASSERT_EQ(proxy_obj_t::take(box, ref), 0);
    ref.reset();
    closed.set();
    user.join();
    EXPECT_EQ(type_counter_t<probe_t>::count(), 0);
    EXPECT_EQ(proxy_obj_t::borrow(box, ref), -1);
}

TEST(ProxyObj, CloseAfterCallsWaitsForCallsThatGotInBefore) {
    void* box = box_new_probe();
    ASSERT_NE(box, nullptr);
    proxy_ref_t in_call;
    ASSERT_EQ(proxy_obj_t::borrow(box, in_call), 0);

    std::atomic<bool> closed{false};
    signal_t closing;
    std::thread closer([&] {
        closing.set();
        proxy_ref_t ref;
        EXPECT_EQ(proxy_obj_t::take(box, ref, proxy_close::after_calls), 0);
        closed = true;
    });
    ASSERT_TRUE(closing.wait());
    // The closer may or may not have emptied the box yet, but it cannot be through while a call
    // that borrowed before it still holds the object.
    EXPECT_FALSE(closed.load());
    in_call.as<probe_t>()->use();
    in_call.reset();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(type_counter_t<probe_t>::count(), 0);
    proxy_ref_t ref;
    EXPECT_EQ(proxy_obj_t::borrow(box, ref), -1);
}

TEST(ProxyObj, AFailedCloseCanPutTheReferenceBack) {
    void* box = box_new_probe();
    ASSERT_NE(box, nullptr);
    proxy_ref_t taken;
    ASSERT_EQ(proxy_obj_t::take(box, taken), 0);
    EXPECT_TRUE(proxy_obj_t::put_back(box, taken));
    EXPECT_FALSE(taken);
    proxy_ref_t ref;
    ASSERT_EQ(proxy_obj_t::borrow(box, ref), 0);
    EXPECT_FALSE(proxy_obj_t::put_back(box, ref));  // a borrowed reference is not the box's
    ref.reset();
    ASSERT_EQ(proxy_obj_t::take(box, taken), 0);
    taken.reset();
    EXPECT_EQ(type_counter_t<probe_t>::count(), 0);
}

TEST(ProxyObj, ManyUsersAndOneCloserNeverTouchAFreedObject) {
    for (int round = 0; round < 20; ++round) {
        void* box = box_new_probe();
        ASSERT_NE(box, nullptr);
        std::atomic<int> empty_seen{0};
        std::vector<std::thread> users;
        for (int t = 0; t < 3; ++t) {
            users.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    proxy_ref_t ref;
                    int rc = proxy_obj_t::borrow(box, ref);
                    if (rc == -1) {
                        empty_seen.fetch_add(1);
                        return;
                    }
                    ASSERT_EQ(rc, 0);
                    ref.as<probe_t>()->use();
                }
            });
        }
        std::thread closer([&, round] {
            proxy_ref_t ref;
            const auto when = round % 2 ? proxy_close::after_calls : proxy_close::at_once;
            EXPECT_EQ(proxy_obj_t::take(box, ref, when), 0);
        });
        closer.join();
        for (auto& u : users) u.join();
        EXPECT_EQ(type_counter_t<probe_t>::count(), 0);
        proxy_ref_t ref;
        EXPECT_EQ(proxy_obj_t::take(box, ref), -1);
    }
}

}  // namespace
