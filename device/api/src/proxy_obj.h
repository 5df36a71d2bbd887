#pragma once
// The handle box of the call interface: a heap cell holding one object pointer, handed to the
// caller as an opaque handle for sessions, streams, decoders, local players and searches.
//
// A box holds one reference of its object. Closing takes that reference out and leaves the box
// empty; the box itself is never freed once handed out, so a closed handle stays safe to pass
// (the call finds the box empty and returns -1). The object pointer is read and retained under
// the box's lock, so a call that is using the object keeps it alive even when another thread
// closes the handle meanwhile:
//
//   proxy_ref_t ref;
//   if (int rc = proxy_obj_t::borrow(handle, ref)) return rc;   // 0x1000003 or -1
//   codec_video_r codec = ref.handle<codec_video_r>();           // one reference, held by ref
//
// A close that must not run beside a call still inside the object (a local player's uninit)
// takes the box's reference with proxy_close::after_calls: it empties the box at once, so new
// calls find it empty, then waits for the calls that got in before to let go. Those calls never
// block, so the wait is short; a close that may overlap a blocking call (a session's logout)
// takes the reference at once instead.
//
// Boxes that were handed out stay listed process-wide (they remain reachable, not leaked).
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "runtime/atomic.h"
#include "runtime/object.h"

// One reference of a boxed object, given back when the ref dies. Move-only.
class proxy_obj_t;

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
    // Gives the reference back now.
    void reset() noexcept;

private:
    friend class proxy_obj_t;
    proxy_ref_t(void* obj, const bio_object_table_t* table, proxy_obj_t* call_of) noexcept
        : obj_(obj), table_(table), call_of_(call_of) {}

    void* obj_ = nullptr;
    const bio_object_table_t* table_ = nullptr;
    proxy_obj_t* call_of_ = nullptr;  // the box whose call this reference serves, if any
};

enum class proxy_close {
    at_once,      // hand out the box's reference right away
    after_calls,  // first wait for the calls that borrowed the object to let go
};

class proxy_obj_t {
public:
    // A new box holding obj; it adopts the caller's reference, which the table's release gives
    // back when the box is closed. Null without memory (the reference then stays the caller's).
    static proxy_obj_t* create(void* obj, const bio_object_table_t* table) noexcept;
    // A box for the object of a client handle (its class's object table).
    template <class H>
    static proxy_obj_t* create_for(H h) noexcept {
        return create(h.get(), H::object_table());
    }
    // The end of every open call: puts the object of h (with the reference h owns) into a new
    // box and stores the box in *out. Without memory for the box, `end` (which undoes what the
    // open started) runs, the reference is given back and 0x1000002 returned.
    template <class H, class End>
    static int32_t hand_out(H h, void** out, End&& end) noexcept {
        proxy_obj_t* box = create_for(h);
        if (!box) {
            end(h);
            h.reset();
            return 0x1000002;
        }
        *out = box;
        return 0;
    }
    // Frees a box that was never handed out, releasing what it still holds (a failed open).
    static void destroy(proxy_obj_t* box) noexcept;

    // The handle check every call starts with: 0x1000003 for a null handle, -1 for an empty
    // box, otherwise 0 and a new reference of the object in `out`.
    static int32_t borrow(void* handle, proxy_ref_t& out) noexcept;
    // The same for a close: on 0 the box is empty and `out` holds the reference it held.
    static int32_t take(void* handle, proxy_ref_t& out,
                        proxy_close when = proxy_close::at_once) noexcept;
    // Puts a reference taken by `take` back into its (still empty) box: a close that failed
    // leaves the handle as it was. False when the box has been filled meanwhile (ref unchanged).
    static bool put_back(void* handle, proxy_ref_t& ref) noexcept;

    bool empty() const noexcept;
    // Boxes alive in the process (every construction counts up, every destruction down).
    static int64_t count() noexcept { return type_counter_t<proxy_obj_t>::count(); }

    proxy_obj_t(const proxy_obj_t&) = delete;
    proxy_obj_t& operator=(const proxy_obj_t&) = delete;

private:
    proxy_obj_t(void* obj, const bio_object_table_t* table) noexcept;
    ~proxy_obj_t();
    proxy_ref_t borrow_ref() noexcept;
    proxy_ref_t take_ref(proxy_close when) noexcept;
    void end_call() noexcept;
    friend class proxy_ref_t;

    mutable std::mutex lock_;
    std::condition_variable calls_done_;
    void* obj_;
    const bio_object_table_t* table_;
    int64_t calls_ = 0;  // borrowed references still held
    // The process-wide list of boxes (guarded by the list's own lock).
    proxy_obj_t* prev_ = nullptr;
    proxy_obj_t* next_ = nullptr;
    friend struct proxy_obj_list_t;
};

// The object table (retain, release) of a counted class that is not reached through the
// registry, for boxing its objects.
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
