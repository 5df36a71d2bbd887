#pragma once
// The reference-counted object model and the class side of the registry.
//
// An implementation class derives publicly from bio_base_t<itself> (first base; a class with
// virtual functions keeps its virtual-table pointer ahead of it). Objects are made with
// bio_new_object<T>() (zero-filled memory from mem_alloc_zero, count 1) and destroy themselves
// when release() brings the count to 0. type_counter_t<T>::count() tells how many are alive.
//
// A class's tables lie back to back in one zero-filled static record, bio_class_tables_tt:
// the class table (head, the class's own slots), the object table ("uid.lanterix.object":
// create, retain, release) and, for active objects, the active-object table
// (bio_class_tables_tt<my_intf_t, bio_active_object_table_t>, see active_object.h).
// bio_publish_class fills, links and registers them.
//
// Who owns what on the device side.
//
// - Every device-side object is reference counted and allocated zero-filled by `mem_alloc_zero`. A
//   handle is a plain pointer value: copying takes no reference; references are taken and given
//   back explicitly (`retain`/`reset`) or held by `retained<T>`.
// - Active objects (sockets, connector, acceptor, command ports, the session proxy, the login
//   handshake) run their `i_` members, completions and destruction on their own strand. A session
//   gives its ports its strand, and each port gives its socket the same one, so a session, its
//   ports, sockets and heartbeat form one serial domain.
// - A pending asynchronous step holds a `retained` reference on its object, so a running chain
//   keeps its object alive; objects that bind callbacks to their own members empty them in their
//   clean-up.
// - The call interface hands out handle boxes (`proxy_obj_t`) holding one reference; closing
//   empties the box but never frees it, so a closed handle stays safe to pass (the call returns
//   -1).
// - Time limits (heartbeat, login, handshake, connect guards, reconnection, sweep) live in one
//   record, `kx::timing()`, whose defaults are the production values; tests shorten them.
// - A ".kxv" reader reads the file into counted blocks (its window). Frames read forwards are
//   slices of the block (no copy); each holds the block until `kxv::frame_free`, on any thread,
//   also after the reader is gone, and the reader loads a block again only once no slice of it is
//   alive (else it moves on to a new one). Frames read backwards have buffers of their own.
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/atomic.h"
#include "runtime/memory.h"
#include "runtime/registry.h"

// Destroys an object made by bio_new_object and gives its memory back (for a class with virtual
// functions through its virtual destructor, freeing the start of the most derived object).
template <class T>
void bio_destroy_object(T* p) noexcept {
    static_assert(!std::is_polymorphic_v<T> || std::has_virtual_destructor_v<T>,
                  "a class with virtual functions needs a virtual destructor");
    void* start = p;
    if constexpr (std::is_polymorphic_v<T>) start = dynamic_cast<void*>(p);
    p->~T();
    mem_free(start);
}

// Allocates zero-filled memory and constructs T in it; throws std::bad_alloc without memory.
template <class T, class... A>
T* bio_new_object(A&&... args) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    void* p = mem_alloc_zero(static_cast<uint32_t>(sizeof(T)));
    if (!p) throw std::bad_alloc();
    try {
        return new (p) T(std::forward<A>(args)...);
    } catch (...) {
        mem_free(p);
        throw;
    }
}

template <class T>
class bio_base_t {
public:
    bio_base_t() noexcept : count_(1) { type_counter_t<T>::count_up(); }
    ~bio_base_t() { type_counter_t<T>::count_down(); }
    bio_base_t(const bio_base_t&) = delete;
    bio_base_t& operator=(const bio_base_t&) = delete;

    int64_t retain() noexcept { return atomic_increment(&count_); }
    // Subtracts one reference; the caller that brings the count to 0 destroys the object
    // (through T::bio_last_release, which active objects replace with a destruction on their
    // strand). Returns the count left.
    int32_t release() noexcept {
        int64_t left = atomic_decrement(&count_);
        if (left == 0) static_cast<T*>(this)->bio_last_release();
        return static_cast<int32_t>(left);
    }
    int32_t release_plain() noexcept { return release(); }
    int64_t ref_count() const noexcept { return atomic_read(&count_); }
    void destroy() noexcept { bio_destroy_object(static_cast<T*>(this)); }

    void bio_last_release() noexcept { destroy(); }

private:
    int64_t count_;
};

// An object that holds only the count: the create of classes with nothing else to hold.
struct bio_plain_object_t : bio_base_t<bio_plain_object_t> {};
bio_plain_object_t* bio_new_plain_object();

// The object table of every class.
inline constexpr const char bio_object_uid[] = "uid.lanterix.object";
struct bio_object_table_t : bio_interface_t {
    void* (*create)();
    int64_t (*retain)(void* obj);
    int32_t (*release)(void* obj);
};

template <class T>
struct _bio_binder_object_ {
    // Null when the object cannot be made (no memory, or its constructor threw).
    static void* create() noexcept {
        return bio_slot_guard<void*>(nullptr,
                                     [] { return static_cast<void*>(bio_new_object<T>()); });
    }
    static int64_t retain(void* obj) noexcept { return static_cast<T*>(obj)->retain(); }
    static int32_t release(void* obj) noexcept { return static_cast<T*>(obj)->release(); }
};

// The static record of one class: head, object table [, Third table]. Zero-initialised.
template <class Intf, class Third = void>
struct bio_class_tables_tt {
    Intf head;
    bio_object_table_t object;
    Third third;
};
template <class Intf>
struct bio_class_tables_tt<Intf, void> {
    Intf head;
    bio_object_table_t object;
};

// Handles find the tables after the head at fixed positions; nothing may pad them apart.
template <class Intf>
constexpr bool bio_tables_pack_v = std::is_base_of_v<bio_interface_t, Intf> &&
                                   sizeof(Intf) % alignof(bio_interface_t) == 0;

template <class Intf>
bio_object_table_t* bio_object_table_of(bio_interface_t* head) noexcept {
    static_assert(bio_tables_pack_v<Intf>);
    if (!head) return nullptr;
    char* end_of_head = reinterpret_cast<char*>(static_cast<Intf*>(head)) + sizeof(Intf);
    return reinterpret_cast<bio_object_table_t*>(end_of_head);
}

inline void bio_clear_header(bio_interface_t& t, const char* uid) {
    t.uid = bio_uid(uid);
    t.owner = nullptr;
    t.next = nullptr;
}

// Fills and links a class's tables; fill_slots(head) stores the class slots in order. A record
// filled once keeps its (identical) contents on later runs, so threads calling through its slots
// never see them rewritten. Returns the head.
template <class T, class Intf, class Third, class Fill>
Intf* bio_fill_class(bio_class_tables_tt<Intf, Third>& rec, const char* uid, Fill&& fill_slots) {
    static_assert(bio_tables_pack_v<Intf>);
    if (rec.head.uid != nullptr) return &rec.head;
    bio_clear_header(rec.head, uid);
    fill_slots(rec.head);
    bio_link_interface(&rec.head, &rec.head);
    bio_clear_header(rec.object, bio_object_uid);
    rec.object.create = &_bio_binder_object_<T>::create;
    rec.object.retain = &_bio_binder_object_<T>::retain;
    rec.object.release = &_bio_binder_object_<T>::release;
    bio_link_interface(&rec.head, &rec.object);
    if constexpr (!std::is_void_v<Third>) {
        Third::template fill<T>(rec.third);
        bio_link_interface(&rec.head, &rec.third);
    }
    return &rec.head;
}

// bio_fill_class, then registers the head under uid.
template <class T, class Intf, class Third, class Fill>
Intf* bio_publish_class(bio_class_tables_tt<Intf, Third>& rec, const char* uid, Fill&& fill_slots) {
    Intf* head = bio_fill_class<T>(rec, uid, std::forward<Fill>(fill_slots));
    bio_register_interface(head);
    return head;
}
