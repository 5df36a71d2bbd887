// Registration of the network classes: ids, table layout and chains, and a second run that
// changes nothing.
#include <cstring>

#include "net_test_support.h"

namespace net_test {
namespace {

// Counts the pointer-sized slots behind the bio_interface_t head of a table. A table made of the
// head and three function pointers gives 3. The division drops any remainder, so the count is
// exact only for tables that add nothing but pointers.
constexpr std::size_t slots_of(std::size_t table_size) {
    return (table_size - sizeof(bio_interface_t)) / sizeof(void*);
}
// A slot added to or removed from one of these tables changes its size, and the build stops here
// before any test runs.
static_assert(slots_of(sizeof(socket_intf_t)) == 18);
static_assert(slots_of(sizeof(udp_socket_intf_t)) == 9);
static_assert(slots_of(sizeof(connector_intf_t)) == 2);
static_assert(slots_of(sizeof(acceptor_intf_t)) == 3);
static_assert(slots_of(sizeof(bio_object_table_t)) == 3);
static_assert(slots_of(sizeof(bio_active_object_table_t)) == 4);

struct class_case {
    const char* uid;
    std::size_t head_size;
};

// Expects an id that is registered already: a hit returns the head itself and leaves the local
// slot untouched.
bio_interface_t* lookup(const char* uid) {
    bio_interface_t* slot = nullptr;
    return bio_lookup_interface(uid, &slot);
}

// Head, object table and active-object table lie back to back and form the chain in that order.
void expect_layout(const class_case& c) {
    bio_interface_t* head = lookup(c.uid);
    // ASSERT_NE returns from this function only. A missing class therefore never reaches the
    // pointer steps below, while the caller's loop still goes on to the next class.
    ASSERT_NE(head, nullptr) << c.uid;
    EXPECT_STREQ(head->uid, c.uid);
    EXPECT_EQ(head->owner, head);
    // Both addresses are worked out from the table sizes and not from the next links, so the chain
    // checks below compare two independent results.
    auto* object = reinterpret_cast<bio_interface_t*>(reinterpret_cast<char*>(head) + c.head_size);
    auto* active = reinterpret_cast<bio_interface_t*>(reinterpret_cast<char*>(object) +
                                                      sizeof(bio_object_table_t));
    EXPECT_STREQ(object->uid, "uid.lanterix.object");
    EXPECT_STREQ(active->uid, "uid.intf.bas.activeobject");
    EXPECT_EQ(head->next, object);
    EXPECT_EQ(object->next, active);
    EXPECT_EQ(active->next, nullptr);
    EXPECT_EQ(object->owner, head);
    EXPECT_EQ(active->owner, head);
    // Every slot is filled.
    auto* slots = reinterpret_cast<void**>(head + 1);
    // Covers the slots of the class's own table only; the object and active-object tables behind
    // it are not counted in head_size.
    for (std::size_t i = 0; i < slots_of(c.head_size); ++i) EXPECT_NE(slots[i], nullptr) << i;
}

// Each size must belong to the table type registered under that id, because expect_layout finds
// the object table by stepping head_size bytes past the head.
const class_case classes[] = {
    {"uid.impl.bas.net.socket", sizeof(socket_intf_t)},
    {"uid.impl.bas.net.udp_socket", sizeof(udp_socket_intf_t)},
    {"uid.impl.bas.net.connector", sizeof(connector_intf_t)},
    {"uid.impl.bas.net.acceptor", sizeof(acceptor_intf_t)},
};

class net_module_test : public net_fixture {};

// Makes no registration call of its own, so the lookups succeed only if loading the program has
// registered the classes.
TEST_F(net_module_test, ClassesRegisteredAtLoadWithTablesBackToBack) {
    for (const auto& c : classes) expect_layout(c);
    EXPECT_EQ(socket_r::table(), reinterpret_cast<socket_intf_t*>(lookup(bio_socket_uid)));
    EXPECT_EQ(reinterpret_cast<void*>(socket_r::active_object_table()),
              reinterpret_cast<char*>(socket_r::table()) + sizeof(socket_intf_t) +
                  sizeof(bio_object_table_t));
}

TEST_F(net_module_test, SecondRegistrationChangesNothing) {
    socket_r before(bio_new);  // a handle that looked its table up already
    std::vector<std::vector<char>> copies;
    for (const auto& c : classes) {
        // Keeps the bytes of all three tables as one block, links and slots included, so that even
        // a single rewritten pointer shows up in the memcmp after the second registration.
        auto* head = reinterpret_cast<char*>(lookup(c.uid));
        copies.emplace_back(head, head + c.head_size + sizeof(bio_object_table_t) +
                                      sizeof(bio_active_object_table_t));
    }
    bio_register_bas_net();
    for (std::size_t i = 0; i < std::size(classes); ++i) {
        auto* head = reinterpret_cast<char*>(lookup(classes[i].uid));
        EXPECT_EQ(std::memcmp(head, copies[i].data(), copies[i].size()), 0) << classes[i].uid;
        expect_layout(classes[i]);
    }
    // No lookup may be left parked for an id that was registered all along.
    EXPECT_EQ(bio_pending_lookups_count(bio_socket_uid), 0);
    socket_r after(bio_new);
    EXPECT_TRUE(after.valid());
    before.close_socket();
    // Both handles give up their one reference: the one made before the second registration must
    // work as well as the one made after it.
    EXPECT_EQ(before.reset(), 0);
    EXPECT_EQ(after.reset(), 0);
}

TEST_F(net_module_test, HandlesCreateThroughTheObjectTable) {
    socket_r s(bio_new);
    udp_socket_r u(bio_new);
    connector_r c(bio_new);
    // A snapshot by value: the acceptor made further down does not change it, which is why the
    // later checks call net_live_counts() again.
    net_live_counts_t counts = net_live_counts();
    EXPECT_EQ(counts.sockets, 1);
    EXPECT_EQ(counts.udp_sockets, 1);
    EXPECT_EQ(counts.connectors, 1);
    EXPECT_EQ(counts.acceptors, 0);
    test_acceptor_r a(bio_new);
    EXPECT_EQ(net_live_counts().acceptors, 1);
    EXPECT_EQ(net_live_counts().sockets, 2) << "the acceptor's pending socket";
    // Handles do not release in their destructor, so each needs its own reset. A result of 0 says
    // the last reference is gone, which the fixture's TearDown relies on.
    EXPECT_EQ(s.reset(), 0);
    EXPECT_EQ(u.reset(), 0);
    EXPECT_EQ(c.reset(), 0);
    EXPECT_EQ(a.reset(), 0);
}

// Uses no fixture because no network object is made. The bounds are in milliseconds, so 10000 is
// ten seconds and 60000 is one minute.
TEST(net_timing, DefaultsOfTheNetworkBounds) {
    kx::timing_t t;
    EXPECT_EQ(t.name_lookup_wait_ms, 10000);
    EXPECT_EQ(t.socket_blocking_wait_ms, 60000);
}

}  // namespace
}  // namespace net_test
