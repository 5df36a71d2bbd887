/*
 * Exercises the interface registry, the handles and object tables that sit on it, and the small
 * memory, atomic and object helpers. Registration lasts for the whole process and the first head
 * of an id wins, so cases that need an id to be still unregistered run in a fresh process. The
 * other cases use ids of their own or publish the probe class again, which changes nothing.
 * Handles do not release on destruction, so the cases that create objects end with explicit resets
 * and many check the live count of the type.
 */
#include "runtime/registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "probe_class.h"
#include "runtime/memory.h"
#include "runtime/timing.h"
#include "test_support.h"
#include "test_support/fresh_process.h"
#include "test_support/timing_scope.h"

namespace {

// A bare head with no slots, for registry-only tests.
bio_interface_t make_head(const char* uid) {
    // Both links start as null; bio_link_interface sets them where a test needs a chain.
    return bio_interface_t{uid, nullptr, nullptr};
}

TEST(registry, uid_compare_skips_prefix_and_orders_like_strcmp) {
    struct row {
        const char* a;
        const char* b;
        int sign;
    };
    const row rows[] = {
        {"uid.impl.a", "uid.impl.a", 0},
        {"uid.impl.a", "xyz.impl.a", 0},  // only the first four characters differ
        {"uid.impl.a", "uid.impl.b", -1},
        {"uid.impl.b", "uid.impl.a", 1},
        {"uid.impl", "uid.impl.a", -1},
        {"uid.", "uid.", 0},
        {"u", "uid.x", -1},         // shorter than the prefix: never read past the end
        {"uid.\x80", "uid.a", -1},  // bytes compare as signed characters
    };
    // Only the sign of the result counts, not its size: (c > 0) - (c < 0) turns 7 into 1, -3 into
    // -1 and leaves 0 as it is.
    for (const row& r : rows) {
        int c = bio_uid_compare(r.a, r.b);
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << r.a << " vs " << r.b;
    }
}

TEST(registry, lookup_returns_registered_head_and_prefix_is_ignored) {
    // Static because the registry hands out this very address and keeps the entry after the test
    // has returned.
    static bio_interface_t head = make_head("uid.test.plain");
    bio_register_interface(&head);
    // The value 0x1 is a marker that is never dereferenced. A null start value could not show
    // whether the lookup had written null to the slot.
    bio_interface_t* slot = reinterpret_cast<bio_interface_t*>(0x1);
    EXPECT_EQ(bio_lookup_interface("uid.test.plain", &slot), &head);
    EXPECT_EQ(slot, reinterpret_cast<bio_interface_t*>(0x1)) << "a found id leaves the slot alone";
    // The id differs in its first four characters only and so finds the same head. A null slot is
    // accepted as well.
    EXPECT_EQ(bio_lookup_interface("abc.test.plain", nullptr), &head);
}

// The second head is ignored rather than put in place of the first, so pointers that earlier
// lookups returned still match what the registry answers.
TEST(registry, first_registration_of_an_id_wins) {
    static bio_interface_t first = make_head("uid.test.twice");
    static bio_interface_t second = make_head("uid.test.twice");
    bio_register_interface(&first);
    bio_register_interface(&second);
    EXPECT_EQ(bio_lookup_interface("uid.test.twice", nullptr), &first);
}

TEST(registry, parked_lookups_are_answered_by_the_registration) {
    // The id is registered once per process: the lookups must come before it.
    kx_test::in_fresh_process([] {
        // Starting from 0x1 proves that a miss writes null to the slot; with null at the start the
        // checks below would pass either way.
        bio_interface_t* a = reinterpret_cast<bio_interface_t*>(0x1);
        bio_interface_t* b = reinterpret_cast<bio_interface_t*>(0x1);
        EXPECT_EQ(bio_lookup_interface("uid.test.parked", &a), nullptr);
        EXPECT_EQ(bio_lookup_interface("uid.test.parked", &b), nullptr);
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
        // Lookups are parked per slot and not per id: two slots waiting for the same id count as
        // 2.
        EXPECT_EQ(bio_pending_lookups_count("uid.test.parked"), 2);

        static bio_interface_t head = make_head("uid.test.parked");
        // Registering writes the head into both parked slots and takes them off the pending list,
        // so the count goes from 2 to 0. A parked slot has to stay alive until then.
        bio_register_interface(&head);
        EXPECT_EQ(a, &head);
        EXPECT_EQ(b, &head);
        EXPECT_EQ(bio_pending_lookups_count("uid.test.parked"), 0);
    });
}

TEST(registry, registration_on_another_thread_ends_a_waiting_getter) {
    // The id is registered once per process: the wait must come before it.
    kx_test::in_fresh_process([] {
        bio_interface_t* slot = nullptr;
        // The miss parks slot, which is the same one the wait below is given.
        EXPECT_EQ(bio_lookup_interface("uid.test.later", &slot), nullptr);
        static bio_interface_t head = make_head("uid.test.later");
        std::thread registrar([] { bio_register_interface(&head); });
        // Registration may happen before or during the wait, and both orders must give the head.
        // The 5000 ms bound only matters if it never happens.
        EXPECT_EQ(bio_wait_interface("uid.test.later", &slot, 5000), &head);
        registrar.join();
    });
}

// These heads can be locals because they are linked but never registered, so nothing holds their
// addresses after the test.
TEST(registry, link_builds_owner_and_next_chain) {
    bio_interface_t head = make_head("uid.test.chain");
    bio_interface_t second = make_head("uid.lanterix.object");
    bio_interface_t third = make_head("uid.intf.bas.activeobject");
    // Linking a head to itself makes it its own owner and leaves next null, so the chain does not
    // become a loop.
    bio_link_interface(&head, &head);
    EXPECT_EQ(head.owner, &head);
    EXPECT_EQ(head.next, nullptr);
    bio_link_interface(&head, &second);
    // A link is appended at the end of the chain: third goes behind second, although the call
    // names only head and third.
    bio_link_interface(&head, &third);
    EXPECT_EQ(second.owner, &head);
    EXPECT_EQ(third.owner, &head);
    EXPECT_EQ(head.next, &second);
    EXPECT_EQ(second.next, &third);
    EXPECT_EQ(third.next, nullptr);
}

TEST(registry, publishing_a_class_twice_keeps_one_chain_and_fixed_positions) {
    probe_intf_t* head = register_probe_class();
    // Publishing again returns the same head. Had the object table been linked a second time, the
    // chain checks below would find a wrong next pointer.
    probe_intf_t* again = register_probe_class();
    EXPECT_EQ(head, again);
    EXPECT_EQ(head->owner, head);
    EXPECT_EQ(head->next, &g_probe_tables.object);
    EXPECT_EQ(g_probe_tables.object.owner, head);
    // The probe class has no active-object table, so its chain ends at the object table.
    EXPECT_EQ(g_probe_tables.object.next, nullptr);
    EXPECT_STREQ(g_probe_tables.object.uid, "uid.lanterix.object");
    // The object table sits right after the head's last slot.
    EXPECT_EQ(static_cast<void*>(bio_object_table_of<probe_intf_t>(head)),
              static_cast<void*>(&g_probe_tables.object));
    // Compares raw addresses to show that there is no padding between the last slot and the object
    // table. A lookup of the table by position depends on that.
    EXPECT_EQ(reinterpret_cast<char*>(&g_probe_tables.object),
              reinterpret_cast<char*>(&head->explode) + sizeof(head->explode));
    EXPECT_EQ(bio_lookup_interface("uid.test.probe", nullptr), head);
}

// Calls the slots directly, without a handle. The count runs 1 after create, 2 after retain, 1 and
// then 0 after the two releases, and the object lives until the 0.
TEST(registry, object_table_counts_references) {
    register_probe_class();
    bio_object_table_t* t = &g_probe_tables.object;
    void* obj = t->create();
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(static_cast<probe_t*>(obj)->ref_count(), 1);
    EXPECT_EQ(type_counter_t<probe_t>::count(), 1);
    EXPECT_EQ(t->retain(obj), 2);
    EXPECT_EQ(t->release(obj), 1);
    EXPECT_EQ(type_counter_t<probe_t>::count(), 1);
    EXPECT_EQ(t->release(obj), 0);
    EXPECT_EQ(type_counter_t<probe_t>::count(), 0);
}

class handle_test : public ::testing::Test {
protected:
    // Runs before each test of the fixture; repeating it is harmless because a second publication
    // keeps the first tables.
    void SetUp() override { register_probe_class(); }
    // Fails any test that forgets a reset, as a handle going out of scope leaves its object alive.
    void TearDown() override { EXPECT_EQ(type_counter_t<probe_t>::count(), 0); }
};

TEST_F(handle_test, creating_construction_makes_an_object_with_one_reference) {
    probe_r h(bio_new);
    ASSERT_TRUE(h.valid());
    EXPECT_EQ(h.check(), 0);
    EXPECT_EQ(static_cast<probe_t*>(h.get())->ref_count(), 1);
    EXPECT_EQ(h.add(2), 2);
    // The total goes from 0 to 2 and then to 5, so both calls reached the same object.
    EXPECT_EQ(h.add(3), 5);
    EXPECT_EQ(h.reset(), 0);
    EXPECT_FALSE(h.valid());
}

TEST_F(handle_test, copies_take_no_reference) {
    probe_r h(bio_new);
    {
        probe_r copy = h;
        EXPECT_EQ(copy.get(), h.get());
        // The copy shares the pointer and the count stays at 1. Only one of the two handles may
        // therefore give the reference back.
        EXPECT_EQ(static_cast<probe_t*>(h.get())->ref_count(), 1);
    }
    EXPECT_EQ(type_counter_t<probe_t>::count(), 1) << "destroying a copy does nothing";
    h.reset();
}

TEST_F(handle_test, reset_rules) {
    probe_r empty;
    // On an empty handle reset and retain both answer 0, check answers -1, and a member call
    // returns its fallback value instead of reaching a table.
    EXPECT_EQ(empty.reset(), 0);
    EXPECT_EQ(empty.retain(), 0);
    EXPECT_EQ(empty.check(), -1);
    EXPECT_EQ(empty.add(1), bio_err_no_object);

    probe_r h(bio_new);
    EXPECT_EQ(h.retain(), 2);
    // The count goes from 2 to 1 here. The handle keeps its pointer, which is what lets the second
    // reset release the last reference and clear it.
    EXPECT_EQ(h.reset(), 1);
    EXPECT_TRUE(h.valid()) << "others still hold it: the pointer stays";
    EXPECT_EQ(type_counter_t<probe_t>::count(), 1);
    EXPECT_EQ(h.reset(), 0) << "the last reference destroys it";
    EXPECT_FALSE(h.valid());
    EXPECT_EQ(type_counter_t<probe_t>::count(), 0);
}

TEST_F(handle_test, retained_handle_holds_a_reference) {
    probe_r h(bio_new);
    {
        // Takes a reference of its own for the length of the block, 1 to 2, and gives it back at
        // the closing brace, unlike a plain copy.
        retained<probe_r> held(h);
        EXPECT_EQ(static_cast<probe_t*>(h.get())->ref_count(), 2);
    }
    EXPECT_EQ(static_cast<probe_t*>(h.get())->ref_count(), 1);
    h.reset();
}

TEST_F(handle_test, exception_in_a_member_stops_at_the_slot) {
    probe_r h(bio_new);
    // The Boost exception ends in the slot guard and arrives here as an error code. The total is
    // still 0 after it, so add(1) gives 1.
    EXPECT_EQ(h.explode(), bio_err_not_created);
    EXPECT_EQ(h.add(1), 1) << "the object is still usable";
    h.reset();
}

// A class whose constructor throws: its create slot reports null instead of throwing.
struct fragile_intf_t : bio_interface_t {
    int (*nothing)(void*);
};
class fragile_t : public bio_base_t<fragile_t> {
public:
    // The body throws after the bio_base_t part has been built. The language destroys that part
    // again, and the live count is expected back at 0.
    fragile_t() { throw std::runtime_error("no"); }
};
bio_class_tables_tt<fragile_intf_t> g_fragile_tables;
class fragile_r : public bio_handle_tt<fragile_intf_t, "uid.test.fragile", bio_getter::no_wait> {
public:
    using bio_handle_tt::bio_handle_tt;
};

TEST(handle, failing_constructor_leaves_the_handle_empty) {
    // The setup function fills no slot, which is enough here because the test only needs the
    // create entry of the object table.
    bio_publish_class<fragile_t>(g_fragile_tables, "uid.test.fragile", [](fragile_intf_t&) {});
    fragile_r h(bio_new);
    EXPECT_FALSE(h.valid());
    EXPECT_EQ(type_counter_t<fragile_t>::count(), 0);
}

// Getters before their class registers.
struct late_intf_t : bio_interface_t {
    int (*nothing)(void*);
};
bio_class_tables_tt<late_intf_t> g_late_tables;
class late_r : public bio_handle_tt<late_intf_t, "uid.test.late", bio_getter::no_wait> {
public:
    using bio_handle_tt::bio_handle_tt;
};
// Borrows the table type of late_r under an id that is not published. No table is ever found, so
// the type's slots are not used.
class never_r : public bio_handle_tt<late_intf_t, "uid.test.never", bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;
};
class late_plain_t : public bio_base_t<late_plain_t> {};

TEST(handle, non_waiting_getter_is_null_until_the_class_registers) {
    // The class registers once per process: the first getter call must come before it.
    kx_test::in_fresh_process([] {
        // With no_wait the getter returns null at once. It also comes before the publication on
        // purpose, to show that an early miss does not stick.
        EXPECT_EQ(late_r::vtbl(), nullptr);
        late_r before(bio_new);
        EXPECT_FALSE(before.valid());
        late_intf_t* head =
            bio_publish_class<late_plain_t>(g_late_tables, "uid.test.late", [](late_intf_t&) {});
        // The same getter now finds the class: the null it gave earlier was not kept as the final
        // answer.
        EXPECT_EQ(late_r::vtbl(), head);
        late_r after(bio_new);
        EXPECT_TRUE(after.valid());
        after.reset();
    });
}

// Each call waits out its bound and gives up: nothing is found. (That a waiting getter waits,
// rather than failing at once, shows in the next case: a registration from another thread
// meanwhile answers it.)
TEST(handle, waiting_getter_of_an_id_that_never_registers_fails_after_its_bound) {
    kx_test::timing_scope timing;
    // Two calls below wait out this bound, the getter and the constructor. At the default of 5000
    // ms each would hold the test for five seconds.
    timing->registry_wait_ms = 30;
    EXPECT_EQ(never_r::vtbl(), nullptr);
    never_r h(bio_new);
    EXPECT_FALSE(h.valid());
    EXPECT_EQ(h.check(), -1);
}

TEST(handle, waiting_getter_answers_once_the_class_registers_from_another_thread) {
    // Other tests register the probe class: only a fresh process has it unregistered.
    kx_test::in_fresh_process(
        [] {  // probe_r is not registered in this process until the thread below does it.
            // Confirms the starting state. The null slot gives a later registration nowhere to
            // write, so this check cannot help the getter below.
            EXPECT_EQ(bio_lookup_interface("uid.test.probe", nullptr), nullptr);
            std::thread registrar([] { register_probe_class(); });
            // Passes whether the other thread registers before the getter starts or while it is
            // waiting, as long as that is within registry_wait_ms.
            EXPECT_NE(probe_r::vtbl(), nullptr);
            // The thread must be joined before its object is destroyed, or std::thread ends the
            // process.
            registrar.join();
        });
}

TEST(timing, defaults) {
    kx::timing_t t;
    EXPECT_EQ(t.registry_wait_ms, 5000);
    EXPECT_EQ(t.pool_stop_wait_ms, 10000);
}

TEST(memory, strdup_and_zeroed_blocks) {
    char* empty = mem_strdup("");
    // An empty string still gets a block of its own holding just the terminator; only a null
    // argument gives null.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    mem_free(empty);
    char* abc = mem_strdup("abc");
    EXPECT_EQ(std::string(abc), "abc");
    EXPECT_EQ(abc[3], '\0');
    mem_free(abc);
    EXPECT_EQ(mem_strdup(nullptr), nullptr);

    auto* z = static_cast<unsigned char*>(mem_alloc_zero(64));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0);
    char src[4] = {1, 2, 3, 4};
    // Copying and zeroing both return the destination. Index 3 is the last of the four bytes, so
    // it shows that the full length was handled: 4 after the copy, 0 after the zeroing.
    EXPECT_EQ(mem_copy(z, src, 4), z);
    EXPECT_EQ(z[3], 4);
    EXPECT_EQ(mem_zero(z, 4), z);
    EXPECT_EQ(z[3], 0);
    mem_free_ptr(z);
}

// With 64-bit sizes SIZE_MAX / 512 + 2 is 2^55 + 1, and times 512 that wraps round to 512, a size
// an allocator would gladly serve. The helper has to notice the wrap itself.
TEST(memory, array_blocks_refuse_a_size_that_does_not_fit) {
    // A count read from outside times a record's width: refused where the product wraps, rather
    // than a small block that the count then writes past.
    EXPECT_EQ(mem_alloc_zero_array(SIZE_MAX / 512 + 2, 512), nullptr);
    EXPECT_EQ(mem_alloc_zero_array(SIZE_MAX, 2), nullptr);
    std::size_t size = 0;
    // With 64-bit sizes the count is 2^54, and times 1024 it is 2^64, one past the largest value,
    // so the product would wrap to 0.
    EXPECT_FALSE(mem_size_of(SIZE_MAX / 1024 + 1, 1024, size));
    // The product is 4294969344, which is 2^32 + 2048. Held in 32 bits it would shrink to 2048.
    EXPECT_TRUE(mem_size_of((std::size_t{1} << 22) + 2, 1024, size));
    EXPECT_EQ(size, ((std::size_t{1} << 22) + 2) * 1024);  // past 32 bits, not cut to them
    auto* z = static_cast<unsigned char*>(mem_alloc_zero_array(3, 5));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(z[i], 0);
    mem_free(z);
}

TEST(atomic, increment_and_decrement_return_the_new_value) {
    int64_t c = 0;
    EXPECT_EQ(atomic_increment(&c), 1);
    EXPECT_EQ(atomic_increment(&c), 2);
    EXPECT_EQ(atomic_decrement(&c), 1);
    // One thread adds 10000 and the other takes 10000 away, starting from 1. Any lost update would
    // leave something other than 1.
    std::thread a([&] {
        for (int i = 0; i < 10000; ++i) atomic_increment(&c);
    });
    std::thread b([&] {
        for (int i = 0; i < 10000; ++i) atomic_decrement(&c);
    });
    a.join();
    b.join();
    // Read only after both joins, when no thread changes the counter any more.
    EXPECT_EQ(atomic_read(&c), 1);
}

TEST(object, plain_object_holds_only_its_count) {
    bio_plain_object_t* p = bio_new_plain_object();
    ASSERT_NE(p, nullptr);
    // The object has no virtual-table pointer and no padding, so the count fills it completely.
    EXPECT_EQ(sizeof(bio_plain_object_t), sizeof(int64_t));
    EXPECT_EQ(p->ref_count(), 1);
    EXPECT_EQ(p->release(), 0);
    EXPECT_EQ(type_counter_t<bio_plain_object_t>::count(), 0);
}

// A class with virtual functions: the count follows the virtual-table pointer and the whole
// object is freed through its virtual destructor.
class virtual_base_t : public bio_base_t<virtual_base_t> {
public:
    virtual ~virtual_base_t() = default;
    virtual int kind() const { return 1; }
};
class virtual_derived_t : public virtual_base_t {
public:
    explicit virtual_derived_t(int* destroyed) : destroyed_(destroyed) {}
    ~virtual_derived_t() override { ++*destroyed_; }
    int kind() const override { return 2; }

private:
    // Points at a counter of the test, which has to outlive the object because the destructor
    // writes to it.
    int* destroyed_;
    std::string payload_ = std::string(100, 'x');  // leaks under ASan unless destroyed whole
};

TEST(object, virtual_class_is_destroyed_through_its_destructor) {
    int destroyed = 0;
    virtual_base_t* obj = bio_new_object<virtual_derived_t>(&destroyed);
    // The cast to the base moves the pointer past the virtual-table pointer, so the counted part
    // starts sizeof(void*) bytes into the object, 8 on a 64-bit platform.
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<bio_base_t<virtual_base_t>*>(obj)) -
                  reinterpret_cast<char*>(obj),
              static_cast<std::ptrdiff_t>(sizeof(void*)));
    EXPECT_EQ(obj->kind(), 2);
    obj->retain();
    EXPECT_EQ(obj->release(), 1);
    // The last release knows the object only as virtual_base_t, so the derived destructor runs
    // only because the base one is virtual. Exactly 1 in destroyed rules out both a skipped and a
    // repeated destruction.
    EXPECT_EQ(obj->release(), 0);
    EXPECT_EQ(destroyed, 1);
    // The live count is kept under virtual_base_t, the type given to bio_base_t, and not under the
    // derived class.
    EXPECT_EQ(type_counter_t<virtual_base_t>::count(), 0);
}

}  // namespace
