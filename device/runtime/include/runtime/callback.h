#pragma once
// Callback objects. callback_m is the one callback type that crosses interface tables: a
// reference-counted record with a forwarder, a cleaner, an optional delivery strand and 24 bytes
// holding the bound function object (a larger one goes to the heap). Typed code uses
// bas::callback<void(Args...)>, which owns one reference on a record.
//
// Binding and calling:
//   bas::callback<void(int)> cb(bas::bind_member(make_retained(this), &my_t::on_done));
//   cb.set_strand(strand);      // deliver on a strand (optional)
//   cb(42);                     // strand bound: posted there (even from that strand);
//                               // no strand: runs at once on the calling thread
//   cb.call_on(other, 42);      // the callback's own strand if it has one, else `other`
//   slot(obj, cb.get());        // hand the record to a slot; the slot takes its own reference
// A member bound with a retained pointer (or a raw pointer) and no extra values fits in place;
// each bound value adds to the size (bas::bind_member(self, &my_t::on_x, 7) goes to the heap).
// A slot that receives a raw callback_m* wraps it: `bas::callback<void(int)> done(raw);`.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/retained.h"
#include "runtime/strand.h"

using callback_fn_t = void (*)();  // a typed forwarder, stored untyped
using callback_clr_t = void (*)(void* storage);

inline constexpr std::size_t callback_storage_size = 24;
// Room for the strand queue's entry while the record waits on a strand, so that posting a record
// allocates nothing beyond the record itself.
inline constexpr std::size_t callback_queue_node_size = 96;
inline constexpr std::size_t callback_queue_node_align = 16;

struct callback_m {
    int64_t refcount;
    callback_fn_t forwarder;
    callback_clr_t cleaner;
    strand_r strand;
    alignas(void*) unsigned char storage[callback_storage_size];
    alignas(callback_queue_node_align) unsigned char queue_node[callback_queue_node_size];
    std::atomic<bool> queue_node_taken;  // a record posted twice at once queues its second entry
                                         // on the heap
};

callback_m* callback_m_create();  // zero-filled, count 1; null without memory
int64_t callback_m_retain(callback_m* cb);
int64_t callback_m_release(callback_m* cb);  // at 0: clear, drop the strand, free
void callback_m_destroy(callback_m* cb);
void callback_m_set_fn(callback_m* cb, callback_fn_t fn);
void callback_m_set_clr(callback_m* cb, callback_clr_t fn);
callback_fn_t callback_m_get_fn(callback_m* cb);
void callback_m_clear(callback_m* cb);  // runs the cleaner once, then forgets both functions
void* callback_m_storage(callback_m* cb);
// Holds s (one reference) instead of the strand held before. The new strand is retained before
// the old one is released, so passing the strand already held never frees it.
void callback_m_set_strand(callback_m* cb, strand_r s);
void* callback_m_get_strand(callback_m* cb);
void callback_m_drop_strand(callback_m* cb);

namespace bas {

template <class F>
inline constexpr bool fits_in_place_v = sizeof(F) <= callback_storage_size &&
                                        alignof(F) <= alignof(void*);

// Deferred member call descriptor (bas::make_mfd): object (no reference), member, cleaner, strand.
template <class T, class M>
struct mfd_desc {
    T* object;
    M member;
    callback_clr_t cleaner;
    strand_r strand;
};
template <class T, class C, class... A>
mfd_desc<T, void (C::*)(A...)> make_mfd(void (C::*member)(A...), T* object) {
    return {object, member, nullptr, strand_r()};
}

// Plain-function callback: fn(user, args...), clear(user) once when the record dies.
template <class Sig>
struct sfd_binding;
template <class... Args>
struct sfd_binding<void(Args...)> {
    void* user;
    void (*fn)(void* user, Args...);
    void (*clear)(void* user);
    strand_r strand;
};

// A member function bound with its object (raw pointer or retained<T*>) and leading values;
// calling it passes the bound values, then the call's arguments.
template <class P, class M, class... B>
struct member_binder {
    P object;
    M member;
    [[no_unique_address]] std::tuple<B...> bound;

    template <class... A>
    void operator()(A&&... args) const {
        auto* obj = pointer_of(object);
        std::apply([&](const auto&... b) { (obj->*member)(b..., std::forward<A>(args)...); },
                   bound);
    }

private:
    template <class T>
    static T* pointer_of(T* p) {
        return p;
    }
    template <class T>
    static T* pointer_of(const retained<T*>& p) {
        return p.get();
    }
};
template <class P, class M, class... B>
member_binder<std::decay_t<P>, M, std::decay_t<B>...> bind_member(P&& object, M member,
                                                                  B&&... bound) {
    return {std::forward<P>(object), member, {std::forward<B>(bound)...}};
}

template <class Sig>
class signature_t;

template <class... Args>
class signature_t<void(Args...)> {
public:
    using forwarder_t = void (*)(void* storage, Args...);

    signature_t() noexcept = default;
    ~signature_t() { reset(); }
    signature_t(const signature_t& o) noexcept { assign(o.cb_); }
    signature_t& operator=(const signature_t& o) noexcept {
        assign(o.cb_);
        return *this;
    }
    signature_t(signature_t&& o) noexcept : cb_(std::exchange(o.cb_, nullptr)) {}
    signature_t& operator=(signature_t&& o) noexcept {
        if (this != &o) {
            callback_m* old = std::exchange(cb_, std::exchange(o.cb_, nullptr));
            if (old) callback_m_release(old);
        }
        return *this;
    }

    // Releases the held record; holds nothing afterwards.
    void reset() noexcept {
        if (callback_m* old = std::exchange(cb_, nullptr)) callback_m_release(old);
    }
    // Adopts the caller's reference on rec (no retain).
    void attach(callback_m* rec) noexcept {
        reset();
        cb_ = rec;
    }
    // Holds a fresh empty record. Throws std::bad_alloc without memory.
    void renew() {
        callback_m* rec = callback_m_create();
        if (!rec) throw std::bad_alloc();
        attach(rec);
    }
    // Shares rec. It is retained before the old record is released, so assigning a callback its
    // own record keeps that record alive even when this was its only holder.
    void assign(callback_m* rec) noexcept {
        if (rec) callback_m_retain(rec);
        callback_m* old = std::exchange(cb_, rec);
        if (old) callback_m_release(old);
    }
    void add_ref() noexcept {
        if (cb_) callback_m_retain(cb_);
    }
    // Hands the held reference to the caller; holds nothing afterwards.
    callback_m* detach() noexcept { return std::exchange(cb_, nullptr); }

    callback_m* get() const noexcept { return cb_; }
    bool valid() const noexcept { return cb_ != nullptr; }
    void* storage() const noexcept { return cb_ ? callback_m_storage(cb_) : nullptr; }
    void set_forwarders(forwarder_t fwd, callback_clr_t clr) noexcept {
        if (!cb_) return;
        callback_m_set_fn(cb_, reinterpret_cast<callback_fn_t>(fwd));
        callback_m_set_clr(cb_, clr);
    }
    void set_strand(strand_r s) noexcept {
        if (cb_) callback_m_set_strand(cb_, s);
    }
    strand_r strand() const noexcept { return cb_ ? cb_->strand : strand_r(); }
    forwarder_t forwarder() const noexcept {
        return cb_ ? reinterpret_cast<forwarder_t>(callback_m_get_fn(cb_)) : nullptr;
    }
    // Destroys the bound function object for every holder; the record stays, calls do nothing.
    void clear() noexcept {
        if (cb_) callback_m_clear(cb_);
    }

    // Runs the forwarder at once on this thread (never looks at the strand).
    void i_call(Args... args) const {
        if (forwarder_t fwd = forwarder()) fwd(callback_m_storage(cb_), std::move(args)...);
    }

    // Binds a function object: in place when it fits the 24 bytes, else a heap copy.
    template <class F>
    void bind(F f) {
        renew();
        try {
            if constexpr (fits_in_place_v<F>) {
                ::new (storage()) F(std::move(f));
                set_forwarders(&fwd_functor_inplace<F>, &clr_functor_inplace<F>);
            } else {
                *static_cast<F**>(storage()) = new F(std::move(f));
                set_forwarders(&fwd_functor_indirect<F>, &clr_functor_indirect<F>);
            }
        } catch (...) {
            reset();
            throw;
        }
    }
    // Binds one fixed member of obj (raw pointer, no reference); no strand, no cleaner.
    template <auto Member, class T>
    void bind_memfun(T* obj) {
        renew();
        *static_cast<T**>(storage()) = obj;
        set_forwarders(&fwd_memfun<Member, T>, nullptr);
    }
    template <class T, class M>
    void bind_mfd(const mfd_desc<T, M>& d) {
        renew();
        ::new (storage()) mfd_storage<T, M>{d.object, d.member};
        set_forwarders(&fwd_mfd<T, M>, d.cleaner);
        set_strand(d.strand);
    }
    void bind_sfd(const sfd_binding<void(Args...)>& b) {
        renew();
        ::new (storage()) sfd_storage{b.user, b.fn, b.clear};
        set_forwarders(&fwd_sfd, &fwd_sfd_clr);
        set_strand(b.strand);
    }
    // A waiter's address in the first storage word (no reference); fn is the waiter's forwarder.
    void bind_waiter(void* waiter, forwarder_t fn) {
        renew();
        *static_cast<void**>(storage()) = waiter;
        set_forwarders(fn, nullptr);
    }

protected:
    callback_m* cb_ = nullptr;

private:
    template <class F>
    static void fwd_functor_inplace(void* s, Args... args) {
        (*static_cast<F*>(s))(std::move(args)...);
    }
    template <class F>
    static void clr_functor_inplace(void* s) {
        static_cast<F*>(s)->~F();
    }
    template <class F>
    static void fwd_functor_indirect(void* s, Args... args) {
        (**static_cast<F**>(s))(std::move(args)...);
    }
    template <class F>
    static void clr_functor_indirect(void* s) {
        delete std::exchange(*static_cast<F**>(s), nullptr);
    }
    template <auto Member, class T>
    static void fwd_memfun(void* s, Args... args) {
        ((*static_cast<T**>(s))->*Member)(std::move(args)...);
    }
    template <class T, class M>
    struct mfd_storage {
        T* object;
        M member;
    };
    template <class T, class M>
    static void fwd_mfd(void* s, Args... args) {
        auto* st = static_cast<mfd_storage<T, M>*>(s);
        (st->object->*st->member)(std::move(args)...);
    }
    struct sfd_storage {
        void* user;
        void (*fn)(void*, Args...);
        void (*clear)(void*);
    };
    static void fwd_sfd(void* s, Args... args) {
        auto* st = static_cast<sfd_storage*>(s);
        if (st->fn) st->fn(st->user, std::move(args)...);
    }
    static void fwd_sfd_clr(void* s) {
        auto* st = static_cast<sfd_storage*>(s);
        if (st->clear) st->clear(st->user);
    }
};

template <class Sig>
class callback;

template <class T>
struct is_callback : std::false_type {};
template <class Sig>
struct is_callback<callback<Sig>> : std::true_type {};
template <class T>
struct is_mfd : std::false_type {};
template <class T, class M>
struct is_mfd<mfd_desc<T, M>> : std::true_type {};
template <class T>
struct is_sfd : std::false_type {};
template <class Sig>
struct is_sfd<sfd_binding<Sig>> : std::true_type {};

template <class... Args>
class callback<void(Args...)> : public signature_t<void(Args...)> {
    using base = signature_t<void(Args...)>;

public:
    callback() noexcept = default;
    callback(const callback&) noexcept = default;
    callback(callback&&) noexcept = default;
    callback& operator=(const callback&) noexcept = default;
    callback& operator=(callback&&) noexcept = default;

    // Wraps a raw record (retained; the caller keeps its own reference). Null leaves it empty.
    callback(callback_m* raw) noexcept { this->assign(raw); }
    callback& operator=(callback_m* raw) noexcept {
        this->assign(raw);
        return *this;
    }
    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, callback> && !is_mfd<std::decay_t<F>>::value &&
             !is_sfd<std::decay_t<F>>::value && !std::is_convertible_v<F, callback_m*> &&
             std::is_invocable_v<std::decay_t<F>&, Args...>) callback(F&& f) {
        this->bind(std::decay_t<F>(std::forward<F>(f)));
    }
    template <class T, class M>
    callback(const mfd_desc<T, M>& d) {
        this->bind_mfd(d);
    }
    callback(const sfd_binding<void(Args...)>& b) { this->bind_sfd(b); }

    // Delivers on the callback's own strand, or at once when it has none.
    void operator()(Args... args) const { call(this->strand(), std::move(args)...); }

    // With a strand: posts a wrapper (a copy of this callback and of the arguments) to s and
    // returns; without: runs the forwarder at once on this thread.
    void call(strand_r s, Args... args) const {
        if (!s.valid()) {
            this->i_call(std::move(args)...);
            return;
        }
        if (!this->valid()) return;
        if constexpr (sizeof...(Args) == 0) {
            // Nothing to bind: the record itself goes to the strand (its queue runs a record
            // bound to that strand at once), so a call costs no wrapper.
            if (s.get() == this->strand().get()) {
                s.post(this->get());
                return;
            }
        }
        callback<void()> wrapper([self = *this, ... a = std::move(args)]() { self.i_call(a...); });
        s.post(wrapper.get());
    }
    // The callback's own strand when it has one, otherwise s.
    void call_on(strand_r s, Args... args) const {
        strand_r own = this->strand();
        call(own.valid() ? own : s, std::move(args)...);
    }
};

// Runs f on strand s (at once when s is empty). The record goes to the strand's queue as it is
// (it has no strand of its own), so a post costs one record.
template <class F>
void post(strand_r s, F&& f) {
    callback<void()> cb(std::forward<F>(f));
    if (s.valid())
        s.post(cb.get());
    else
        cb.i_call();
}

}  // namespace bas
