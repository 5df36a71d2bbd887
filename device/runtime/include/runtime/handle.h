#pragma once
// Client handles: one pointer to an implementation object, or null. A handle is a plain value:
// copying it copies the pointer and takes no reference; destroying it does nothing. Whoever keeps
// a handle beyond the call that handed it over owns one reference and gives it back with reset()
// (or holds it in a retained<...>, which does both for you).
//
// Declaring the handle of a class (the class's public header):
//   struct my_intf_t : bio_interface_t { int (*frob)(void* self, int x); };
//   class my_r : public bio_handle_tt<my_intf_t, "uid.impl.my.thing", bio_getter::waits> {
//   public:
//       using bio_handle_tt::bio_handle_tt;
//       int frob(int x) const { return call_slot(&my_intf_t::frob, bio_err_no_object, x); }
//   };
//   my_r h(bio_new);   // creates an object through the class's object table (count 1)
//   h.frob(3);
//   h.reset();         // gives the reference back
// A waiting getter (bio_getter::waits) waits for the class to register, at most
// kx::timing().registry_wait_ms; a getter that does not wait returns null while it is unregistered.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "runtime/object.h"
#include "runtime/registry.h"
#include "runtime/timing.h"

// An interface id as a template argument; each handle type keeps its own copy of the text.
template <std::size_t N>
struct bio_id_text {
    char text[N];
    constexpr bio_id_text(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

enum class bio_getter { no_wait, waits };

// Tag of the creating construction: `timer_r t(bio_new);`.
struct bio_new_t {
    explicit constexpr bio_new_t() = default;
};
inline constexpr bio_new_t bio_new{};

template <class Intf, bio_id_text Id, bio_getter Getter>
class bio_handle_tt {
public:
    using intf_type = Intf;
    static constexpr const char* id() { return Id.text; }

    bio_handle_tt() noexcept = default;
    // Wraps an object pointer; takes no reference.
    explicit bio_handle_tt(void* obj) noexcept : obj_(obj) {}
    // Creating construction: a new object through the object table (empty when that fails or
    // the class is not registered). Does not release what the handle held before.
    explicit bio_handle_tt(bio_new_t) noexcept { create_object(); }

    void* get() const noexcept { return obj_; }
    bool valid() const noexcept { return obj_ != nullptr; }
    int check() const noexcept { return obj_ ? 0 : -1; }
    explicit operator bool() const noexcept { return valid(); }
    friend bool operator==(const bio_handle_tt& a, const bio_handle_tt& b) {
        return a.obj_ == b.obj_;
    }

    // One more reference on the held object; returns the new count (0 for an empty handle).
    int32_t retain() const noexcept {
        bio_object_table_t* t = obj_ ? object_table() : nullptr;
        return t ? static_cast<int32_t>(t->retain(obj_)) : 0;
    }
    // Gives one reference back. When others still hold the object the count left is returned
    // and the pointer stays (though this handle no longer owns a reference); otherwise the
    // handle is emptied and 0 returned.
    int32_t reset() noexcept {
        bio_object_table_t* t = obj_ ? object_table() : nullptr;
        if (!t) {
            obj_ = nullptr;
            return 0;
        }
        int32_t left = t->release(obj_);
        if (left > 0) return left;
        obj_ = nullptr;
        return 0;
    }
    // Empties the handle without touching the object (after handing the reference on).
    void forget() noexcept { obj_ = nullptr; }

    // Whether the getter waits for the class to register.
    static constexpr bio_getter getter = Getter;

    // The class table: looked up once per process; parked when the class is not yet registered.
    static Intf* vtbl() noexcept {
        static bio_interface_t* pv = nullptr;
        static const bool looked_up = [] {
            if (bio_interface_t* head = bio_lookup_interface(Id.text, &pv))
                bio_write_slot(&pv, head);
            return true;
        }();
        (void)looked_up;
        bio_interface_t* head = bio_read_slot(&pv);
        if constexpr (Getter == bio_getter::waits) {
            if (!head) head = bio_wait_interface(Id.text, &pv, kx::timing().registry_wait_ms);
        }
        return static_cast<Intf*>(head);
    }
    static bio_object_table_t* object_table() noexcept { return bio_object_table_of<Intf>(vtbl()); }

protected:
    // Calls an object slot with the held object first; on_empty when there is no object or table.
    template <class Fn, class R, class... A>
    R call_slot(Fn Intf::*slot, R on_empty, A&&... args) const {
        Intf* t = obj_ ? vtbl() : nullptr;
        if (!t || !(t->*slot)) return on_empty;
        return (t->*slot)(obj_, std::forward<A>(args)...);
    }
    template <class Fn, class... A>
    void call_slot_void(Fn Intf::*slot, A&&... args) const {
        Intf* t = obj_ ? vtbl() : nullptr;
        if (t && (t->*slot)) (t->*slot)(obj_, std::forward<A>(args)...);
    }
    // Calls a class-level slot (no object).
    template <class Fn, class R, class... A>
    static R call_class_slot(Fn Intf::*slot, R on_missing, A&&... args) {
        Intf* t = vtbl();
        if (!t || !(t->*slot)) return on_missing;
        return (t->*slot)(std::forward<A>(args)...);
    }

    template <class Fn, class... A>
    static void call_class_slot_void(Fn Intf::*slot, A&&... args) {
        Intf* t = vtbl();
        if (t && (t->*slot)) (t->*slot)(std::forward<A>(args)...);
    }

    void create_object() noexcept {
        bio_object_table_t* t = object_table();
        obj_ = (t && t->create) ? t->create() : nullptr;
    }

    void* obj_ = nullptr;
};
