#pragma once
// Active objects: their i_ members, the completions delivered to them and their destruction run
// on their own strand, one at a time, in posting order.
//
//   class my_t : public bas::active_object_tt<my_t> {
//   public:
//       void i_start(int x);                  // runs on the strand
//       void on_close() { ... }               // hooks: on_strand, on_open, on_close, on_clean
//   };
//   my_t* obj = bio_new_object<my_t>();       // count 1, no strand yet
//   obj->get_strand();                        // makes its strand (or open(s) / set_strand(s))
//   bas::post_call(obj, &my_t::i_start, 7);   // runs obj->i_start(7) on its strand; the posted
//                                             // call holds a reference until it has run
//   obj->close();                             // i_do_close on the strand: on_close, drop strand
//   obj->release();                           // the last release destroys it on its strand
//
// An active object published in the registry adds the active-object table to its record:
//   static bio_class_tables_tt<my_intf_t, bio_active_object_table_t> g_tables;
// and its handle derives from bio_active_handle_tt (open, get_strand, set_strand, close).
#include <atomic>
#include <utility>

#include "runtime/callback.h"
#include "runtime/handle.h"
#include "runtime/object.h"
#include "runtime/retained.h"
#include "runtime/strand.h"

inline constexpr const char bio_active_object_uid[] = "uid.intf.bas.activeobject";

struct bio_active_object_table_t : bio_interface_t {
    void (*set_strand)(void* obj, strand_r s);
    strand_r (*get_strand)(void* obj);
    void (*open)(void* obj, strand_r s);
    void (*close)(void* obj);

    template <class T>
    static void fill(bio_active_object_table_t& t);
};

template <class T>
struct _bio_binder_active_object_ {
    static void set_strand(void* obj, strand_r s) noexcept {
        bio_slot_guard_void(bio_err_not_created, [&] { static_cast<T*>(obj)->set_strand(s); });
    }
    static strand_r get_strand(void* obj) noexcept {
        return bio_slot_guard(strand_r(), [&] { return static_cast<T*>(obj)->get_strand(); });
    }
    static void open(void* obj, strand_r s) noexcept {
        bio_slot_guard_void(bio_err_not_created, [&] { static_cast<T*>(obj)->open(s); });
    }
    static void close(void* obj) noexcept {
        bio_slot_guard_void(bio_err_not_created, [&] { static_cast<T*>(obj)->close(); });
    }
};

template <class T>
void bio_active_object_table_t::fill(bio_active_object_table_t& t) {
    bio_clear_header(t, bio_active_object_uid);
    t.set_strand = &_bio_binder_active_object_<T>::set_strand;
    t.get_strand = &_bio_binder_active_object_<T>::get_strand;
    t.open = &_bio_binder_active_object_<T>::open;
    t.close = &_bio_binder_active_object_<T>::close;
}

// Handle of an active class: the active-object table follows the object table.
template <class Intf, bio_id_text Id, bio_getter Getter>
class bio_active_handle_tt : public bio_handle_tt<Intf, Id, Getter> {
    using base = bio_handle_tt<Intf, Id, Getter>;

public:
    using base::base;
    static bio_active_object_table_t* active_table() noexcept {
        bio_object_table_t* o = base::object_table();
        return o ? reinterpret_cast<bio_active_object_table_t*>(o + 1) : nullptr;
    }
    void open(strand_r s) const {
        if (auto* t = this->valid() ? active_table() : nullptr) t->open(this->get(), s);
    }
    strand_r get_strand() const {
        auto* t = this->valid() ? active_table() : nullptr;
        return t ? t->get_strand(this->get()) : strand_r();
    }
    void set_strand(strand_r s) const {
        if (auto* t = this->valid() ? active_table() : nullptr) t->set_strand(this->get(), s);
    }
    void close() const {
        if (auto* t = this->valid() ? active_table() : nullptr) t->close(this->get());
    }
};

namespace bas {

template <class T, class C, class... MA, class... A>
callback<void()> post_call(T* obj, void (C::*member)(MA...), A&&... args);

template <class T>
class active_object_tt : public bio_base_t<T> {
public:
    active_object_tt() noexcept = default;
    ~active_object_tt() { reset_strand(); }

    // The object's strand, made (and on_strand run) when it has none. No extra reference.
    strand_r get_strand() {
        if (void* s = strand_obj_.load(std::memory_order_acquire)) return strand_r(s);
        strand_r made(bio_new);
        void* expected = nullptr;
        if (!strand_obj_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
            made.reset();  // another thread made one first
            return strand_r(expected);
        }
        self()->on_strand();
        return made;
    }
    // The strand held now, possibly empty; makes nothing.
    strand_r strand() const noexcept {
        return strand_r(strand_obj_.load(std::memory_order_acquire));
    }

    void set_strand(strand_r s) {
        if (s.get() == strand_obj_.load(std::memory_order_acquire)) return;
        reset_strand();
        if (s.valid()) s.retain();
        strand_obj_.store(s.get(), std::memory_order_release);
        self()->on_strand();
    }
    void reset_strand() noexcept {
        strand_r old(strand_obj_.exchange(nullptr, std::memory_order_acq_rel));
        if (old.valid()) old.reset();
    }
    void open(strand_r s) {
        set_strand(s);
        self()->on_open();
    }
    // Posts i_do_close to the strand (runs it at once when the object has none).
    void close() { post_call(self(), &active_object_tt::i_do_close); }
    void i_do_close() {
        self()->on_close();
        reset_strand();
    }

    // The last reference went (bio_base_t::release): destroy on the strand.
    void bio_last_release() noexcept { delete_on_strand(); }
    // Runs x_clean_and_delete on the strand, after everything already queued there (at once when
    // the object has no strand).
    void delete_on_strand() noexcept {
        strand_r s = strand();
        try {
            callback<void()> cb(make_mfd(&active_object_tt::x_clean_and_delete, this));
            cb.set_strand(s);
            cb.call_on(s);
        } catch (...) {
            x_clean_and_delete();  // no memory for the deferred call: clean up here
        }
    }
    void x_clean_and_delete() noexcept {
        self()->on_clean();
        reset_strand();
        bio_destroy_object(self());
    }

    // Hooks; a derived class hides the ones it needs.
    void on_strand() {}
    void on_open() {}
    void on_close() {}
    void on_clean() {}

private:
    T* self() noexcept { return static_cast<T*>(this); }
    std::atomic<void*> strand_obj_{nullptr};
};

// Runs obj->member(args...) on obj's strand (at once when it has none). The call holds a
// reference on obj until it has run. Returns the callback (callers normally drop it).
template <class T, class C, class... MA, class... A>
callback<void()> post_call(T* obj, void (C::*member)(MA...), A&&... args) {
    callback<void()> cb(bind_member(retained<T*>(obj), member, std::forward<A>(args)...));
    strand_r s = obj->strand();
    cb.set_strand(s);
    cb.call_on(s);
    return cb;
}

}  // namespace bas
