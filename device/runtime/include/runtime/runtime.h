#pragma once
// The device runtime in one include, and how to build a device-side class on it.
//
// 1. Publish a class in the registry (class side; see object.h, registry.h):
//
//      // my_thing.h (public): the class slots, in a fixed order, object first
//      struct my_thing_intf_t : bio_interface_t {
//          int (*start)(void* self, int port, callback_m* done);
//      };
//      // my_thing.cpp (private): the implementation, a binder per slot, the static record
//      class my_thing_t : public bas::active_object_tt<my_thing_t> {   // or bio_base_t<my_thing_t>
//      public:
//          int start(int port, callback_m* done);
//      };
//      template <class T> struct _bio_binder_my_thing_ {
//          static int start(void* self, int port, callback_m* done) noexcept {
//              // exceptions (Boost's too) stop here and become an error result
//              return bio_slot_guard(bio_err_not_created,
//                                    [&] { return static_cast<T*>(self)->start(port, done); });
//          }
//      };
//      static bio_class_tables_tt<my_thing_intf_t, bio_active_object_table_t> g_tables;
//      void bio_register_my_module() {                   // idempotent: run again by start-up
//          bio_publish_class<my_thing_t>(g_tables, "uid.impl.my.thing", [](my_thing_intf_t& t) {
//              t.start = &_bio_binder_my_thing_<my_thing_t>::start;
//          });
//      }
//      BIO_STATIC_REGISTER(bio_my_module, bio_register_my_module)   // at program load
//    and in the library's CMakeLists.txt:
//      target_link_options(kx_<lib> INTERFACE "LINKER:--undefined=bio_my_module_anchor")
//    (a class that is not active leaves out bio_active_object_table_t).
//
// 2. Declare its handle (public header; see handle.h, active_object.h):
//
//      class my_thing_r : public bio_active_handle_tt<my_thing_intf_t, "uid.impl.my.thing",
//                                                     bio_getter::waits> {
//      public:
//          using bio_active_handle_tt::bio_active_handle_tt;
//          int start(int port, callback_m* done) const {
//              return call_slot(&my_thing_intf_t::start, bio_err_no_object, port, done);
//          }
//      };
//      my_thing_r t(bio_new);  ...  t.reset();     // handles are plain values: copies take no
//                                                  // reference; reset gives the owned one back
//    (bio_handle_tt for a class without the active-object table; bio_getter::no_wait for a
//    getter that returns null while the class is unregistered instead of waiting for it).
//
// 3. Callbacks and strands (see callback.h, active_object.h):
//
//      // a member bound with a reference on the object, delivered on the object's strand
//      bas::callback<void(int)> done(bas::bind_member(make_retained(this), &my_thing_t::on_done));
//      done.set_strand(get_strand());
//      other.start(80, done.get());                // the slot takes its own reference
//      // inside a slot that got a raw record:
//      bas::callback<void(int)> cb(raw);  cb(0);   // posted to its strand, or run at once
//      // run an i_ member on an active object's strand:
//      bas::post_call(obj, &my_thing_t::i_send, buf);
//      // run a function object on any strand:
//      bas::post(strand, [] { ... });
//    Callbacks an object binds to its own members with a raw `this` must be emptied in its
//    on_clean hook; a retained pointer keeps the object alive until the record dies.
//
// Memory: objects come from bio_new_object (mem_alloc_zero); texts handed out are mem_free'd.
// Counting: type_counter_t<T>::count() is the number of live objects of T (tests check 0).
#include "runtime/active_object.h"
#include "runtime/atomic.h"
#include "runtime/buffer.h"
#include "runtime/callback.h"
#include "runtime/event.h"
#include "runtime/handle.h"
#include "runtime/memory.h"
#include "runtime/mutex.h"
#include "runtime/object.h"
#include "runtime/registry.h"
#include "runtime/retained.h"
#include "runtime/strand.h"
#include "runtime/text.h"
#include "runtime/timer.h"
#include "runtime/timing.h"
