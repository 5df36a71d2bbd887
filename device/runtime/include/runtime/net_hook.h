#pragma once
// A hook slot bound to its object, as the handles of the network classes hand it out:
//   sock.hook_on_recv() = bas::callback<void(int, int)>(...);   // or sock.hook_on_recv()(cb)
// The slot takes its own reference on the callback's record; the caller keeps its own. A null
// slot (empty handle) does nothing.
#include "runtime/callback.h"

struct net_hook_setter_t {
    callback_m* (*slot)(void* obj, callback_m* cb) = nullptr;
    void* obj = nullptr;

    template <class Sig>
    callback_m* operator()(const bas::signature_t<Sig>& cb) const {
        return slot && obj ? slot(obj, cb.get()) : nullptr;
    }
    callback_m* operator()(callback_m* cb) const { return slot && obj ? slot(obj, cb) : nullptr; }
    template <class Sig>
    callback_m* operator=(const bas::signature_t<Sig>& cb) const {
        return (*this)(cb);
    }
};
