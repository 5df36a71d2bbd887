#pragma once
// The interface registry: every device-side class publishes its operations as plain tables of
// function pointers under an interface id ("uid.impl.<module>.<class>"); callers find a class
// only through those tables (see handle.h for the client side, object.h for the class side).
//
// Publishing a class, in short (full example in runtime.h):
//   struct my_intf_t : bio_interface_t { int (*frob)(void* self, int x); };  // the class slots
//   static bio_class_tables_tt<my_intf_t> g_my_tables;                     // zero-filled record
//   void bio_register_my_module() {
//       bio_publish_class<my_t>(g_my_tables, "uid.impl.my.thing",
//                               [](my_intf_t& t) { t.frob = &_bio_binder_my_<my_t>::frob; });
//   }
//   BIO_STATIC_REGISTER(bio_my_module, bio_register_my_module)   // registers at program load
// and in the library's CMakeLists.txt keep the registration's object file in every program:
//   target_link_options(kx_<lib> INTERFACE "LINKER:--undefined=bio_my_module_anchor")
#include <cstdint>
#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>

// Results shared by the whole device side (32-bit codes).
inline constexpr int bio_ok = 0;
inline constexpr int bio_err_no_object = -1;           // a handle that holds no object
inline constexpr int bio_err_not_created = 0x1000002;  // object or command not created
inline constexpr int bio_err_invalid_argument = 0x1000003;

// One table: header of three pointers, then the function slots (declared by deriving from it).
struct bio_interface_t {
    const char* uid;         // interface id text, compared by content
    bio_interface_t* owner;  // the head table of the class; the head's owner is itself
    bio_interface_t* next;   // the next table of the same class, null at the end
};

// Registers a class's head under its uid. The first registration of an id wins; parked lookups
// of the id are answered.
void bio_register_interface(bio_interface_t* head);
// The head registered under uid, or null after parking slot: the id's registration later
// stores the head into *slot (atomically, so other threads may read it with bio_read_slot).
bio_interface_t* bio_lookup_interface(const char* uid, bio_interface_t** slot);
// Sets table's owner to head and appends table to head's next chain (unless table is head).
void bio_link_interface(bio_interface_t* head, bio_interface_t* table);
inline const char* bio_uid(const char* text) {
    return text;
}
// Orders ids after their "uid." prefix, byte by byte as signed characters (like strcmp).
int bio_uid_compare(const char* a, const char* b);

// Atomic read and write of a slot that a registration may fill from another thread.
bio_interface_t* bio_read_slot(bio_interface_t** slot);
void bio_write_slot(bio_interface_t** slot, bio_interface_t* head);
// Waits, at most ms milliseconds (monotonic clock, no busy loop), for the slot parked by a lookup
// of uid to be filled by its registration; returns the head, or null (with a diagnostic line)
// when the time ran out.
bio_interface_t* bio_wait_interface(const char* uid, bio_interface_t** slot, int64_t ms);
// Number of lookups of uid still parked (for tests and diagnostics).
int bio_pending_lookups_count(const char* uid);

// Load-time registration: calls entry and returns 0 (the value a module keeps in a file-level int).
int bio_static_register(void (&entry)());

// Registers a module while the program loads and exports an anchor symbol <name>_anchor that the
// library's link options name, so the linker never drops the registering object file.
#define BIO_STATIC_REGISTER(name, fn)                                                 \
    extern "C" {                                                                      \
    int name##_anchor = 0;                                                            \
    }                                                                                 \
    namespace {                                                                       \
    void name##_entry() {                                                             \
        (void)(fn)();                                                                 \
    }                                                                                 \
    [[maybe_unused]] const int name##_registered = bio_static_register(name##_entry); \
    }

// Exceptions (Boost's among them) never cross a table slot: a binder runs the member through
// bio_slot_guard, which turns an exception into the given error result.
void bio_report_slot_exception(const char* what);

template <class R, class F>
R bio_slot_guard(R on_error, F&& f) noexcept {
    try {
        return std::forward<F>(f)();
    } catch (const std::exception& e) {
        bio_report_slot_exception(e.what());
    } catch (...) {
        bio_report_slot_exception("unknown exception");
    }
    return on_error;
}

// For a member without result: 0 when it returned, on_error when it threw.
template <class F>
int bio_slot_guard_void(int on_error, F&& f) noexcept {
    return bio_slot_guard(on_error, [&]() {
        std::forward<F>(f)();
        return bio_ok;
    });
}
