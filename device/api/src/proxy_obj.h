#pragma once
// The handle table of the call interface: sessions, streams, decoders, local players and searches
// reach the caller as opaque handles naming a slot of a process-wide table. A handle is the
// slot's index and the slot's generation, packed into a pointer-sized value (never null, never a
// pointer the caller could follow).
//
// A slot holds one reference of its object. Closing takes that reference out; when the close is
// over (and no call still holds the object) the slot's generation moves on and the slot is free
// for the next open. A closed handle therefore keeps no memory, and it can never reach a later
// object that reuses its slot: the generations differ and the call answers -1, like any handle
// that names no open object. The table only grows to the most handles ever open at once.
//
// The object pointer is read and retained under the slot's lock, so a call that is using the
// object keeps it alive even when another thread closes the handle meanwhile:
//
//   proxy_ref_t ref;
//   if (int rc = proxy_obj_t::borrow(handle, ref)) return rc;   // 0x1000003 or -1
//   codec_video_r codec = ref.handle<codec_video_r>();           // one reference, held by ref
//
// A close that must not run beside a call still inside the object (a local player's uninit)
// takes the slot's reference with proxy_close::after_calls: it empties the slot at once, so new
// calls find it empty, then waits for the calls that got in before to let go. Those calls never
// block, so the wait is short; a close that may overlap a blocking call (a session's logout)
// takes the reference at once instead.
#include <cstdint>

#include "runtime/object.h"

struct proxy_slot_t;

// One reference of an object in the table, given back when the ref dies: either a call's
// (borrowed) or the slot's own, taken out by a close. Move-only.
class proxy_ref_t {
public:
    proxy_ref_t() noexcept = default;
    ~proxy_ref_t() { reset(); }
    proxy_ref_t(proxy_ref_t&& o) noexcept;
    proxy_ref_t& operator=(proxy_ref_t&& o) noexcept;
    proxy_ref_t(const proxy_ref_t&) = delete;
    proxy_ref_t& operator=(const proxy_ref_t&) = delete;

    void* get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    // A client handle on the object (a plain value: the reference stays with this ref).
    template <class H>
    H handle() const noexcept {
        return H(obj_);
    }
    template <class T>
    T* as() const noexcept {
        return static_cast<T*>(obj_);
    }
    // Gives the reference back now (for a close's reference: the close is over).
    void reset() noexcept;

private:
    friend class proxy_obj_t;
    enum class kind_t : uint8_t { call, close };
    proxy_ref_t(void* obj, const bio_object_table_t* table, proxy_slot_t* slot,
                kind_t kind) noexcept
        : obj_(obj), table_(table), slot_(slot), kind_(kind) {}

    void* obj_ = nullptr;
    const bio_object_table_t* table_ = nullptr;
    proxy_slot_t* slot_ = nullptr;  // the slot this reference came from
    kind_t kind_ = kind_t::call;
};

enum class proxy_close {
    at_once,      // hand out the slot's reference right away
    after_calls,  // first wait for the calls that borrowed the object to let go
};

class proxy_obj_t {
public:
    // A new handle for obj; its slot adopts the caller's reference, which the table's release
    // gives back when the handle is closed. Null without memory (the reference then stays the
    // caller's).
    static void* create(void* obj, const bio_object_table_t* table) noexcept;
    // A handle for the object of a client handle (its class's object table).
    template <class H>
    static void* create_for(H h) noexcept {
        return create(h.get(), H::object_table());
    }
    // The end of every open call: puts the object of h (with the reference h owns) into a new
    // handle stored in *out. Without memory for it, `end` (which undoes what the open started)
    // runs, the reference is given back and 0x1000002 returned.
    template <class H, class End>
    static int32_t hand_out(H h, void** out, End&& end) noexcept {
        void* handle = create_for(h);
        if (!handle) {
            end(h);
            h.reset();
            return 0x1000002;
        }
        *out = handle;
        return 0;
    }
    // Closes a handle that was never handed out, releasing what it still holds (a failed open).
    static void destroy(void* handle) noexcept;

    // The handle check every call starts with: 0x1000003 for a null handle, -1 for a handle
    // that names no open object (closed, or never made), otherwise 0 and a new reference of the
    // object in `out`.
    static int32_t borrow(void* handle, proxy_ref_t& out) noexcept;
    // The same for a close: on 0 the handle is closed and `out` holds the reference its slot
    // held; the slot is free once `out` is given back and no call holds the object.
    static int32_t take(void* handle, proxy_ref_t& out,
                        proxy_close when = proxy_close::at_once) noexcept;
    // Puts a reference taken by `take` from this handle back: a close that failed leaves the
    // handle open as it was. False for any other reference (ref unchanged).
    static bool put_back(void* handle, proxy_ref_t& ref) noexcept;

    // Slots in use (handles open, or closed while a call still holds their object).
    static int64_t count() noexcept;
    // Slots the table has made so far (in use or free): the table's memory.
    static int64_t capacity() noexcept;
};

// The object table (retain, release) of a counted class that is not reached through the
// registry, for putting its objects into the handle table.
template <class T>
const bio_object_table_t* proxy_object_table() noexcept {
    static const bio_object_table_t table = [] {
        bio_object_table_t t{};
        t.uid = bio_object_uid;
        t.retain = &_bio_binder_object_<T>::retain;
        t.release = &_bio_binder_object_<T>::release;
        return t;
    }();
    return &table;
}
