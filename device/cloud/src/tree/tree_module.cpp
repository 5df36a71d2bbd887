// Registration of the node and manager classes of the device tree.
#include "cloud/tree/device.h"
#include "cloud/tree/device_manager.h"
#include "device_manager.h"
#include "device_node.h"

namespace cloud {

namespace {

// Exceptions (std::bad_alloc from a record copy) stop at the slot: the call then does nothing
// more, or gives an empty result.
template <class T>
struct _bio_binder_device_ {
    // Called without a guard, like the other slots here that go straight to the node: the wrapper
    // is noexcept, so an exception leaving the method would end the process through
    // std::terminate. A method that starts to allocate or throw needs bio_slot_guard around its
    // call.
    static void get_device_config(void* self, int32_t command, void** out,
                                  int32_t* length) noexcept {
        as_node(self)->get_device_config(command, out, length);
    }
    // The length stays unnamed because it is not passed on: the node gets only the command and the
    // data pointer, so the command alone has to tell it how much to read.
    static void set_device_config(void* self, int32_t command, void* data, int32_t) noexcept {
        bio_slot_guard_void(0, [&] { as_node(self)->set_device_config(command, data); });
    }
    static void* get_parent(void* self) noexcept { return as_node(self)->get_parent(); }
    static void clear_children_list(void* self) noexcept { as_node(self)->clear_children_list(); }
    static int32_t get_children_count(void* self) noexcept {
        return as_node(self)->get_children_count();
    }
    static void* get_child_at(void* self, uint32_t index) noexcept {
        // The first argument is the result when the call throws. The lambda names void* as its
        // return type so that the node pointer converts there and matches the type of that
        // fallback.
        return bio_slot_guard(static_cast<void*>(nullptr),
                              [&]() -> void* { return as_node(self)->get_child_at(index); });
    }
    static void append_child(void* self, void* child) noexcept {
        // The guard only stops the exception and rolls nothing back: the state of both nodes after
        // a failure is whatever append_child left.
        bio_slot_guard_void(0, [&] { as_node(self)->append_child(as_node(child)); });
    }
    static void remove_child(void* self, void* child) noexcept {
        as_node(self)->remove_child(as_node(child));
    }
    static bool delete_child_from_list(void* self, void* child) noexcept {
        return as_node(self)->delete_child_from_list(as_node(child));
    }
    static void* get_channel(void* self, uint32_t number) noexcept {
        // Null is also what the caller gets when the lookup throws, so a null channel does not
        // prove that the number is unknown.
        return bio_slot_guard(static_cast<void*>(nullptr),
                              [&]() -> void* { return as_node(self)->get_channel(number); });
    }
    static void set_online(void* self, bool online) noexcept { as_node(self)->set_online(online); }
    static bool is_online(void* self) noexcept { return as_node(self)->is_online(); }
    static void set_valid(void* self, bool valid) noexcept { as_node(self)->set_valid(valid); }
    static bool is_valid(void* self) noexcept { return as_node(self)->is_valid(); }
};

template <class T>
struct _bio_binder_device_manager_ {
    // A cast from void* adjusts nothing, so self must be the address of the T object itself, not
    // of some other base or member. Since T is a template parameter, calls through m() are checked
    // against the manager only when a wrapper is instantiated, which happens where registration
    // takes its address.
    static T* m(void* self) { return static_cast<T*>(self); }
    static void* get_node(void* self, int32_t id, int32_t type) noexcept {
        return bio_slot_guard(static_cast<void*>(nullptr),
                              [&]() -> void* { return m(self)->get_node(id, type); });
    }
    static void update_sn(void* self, void* node, const char* sn) noexcept {
        // The node is converted inside the guard as well, so the conversion and the update fail
        // together as one call that does nothing more.
        bio_slot_guard_void(0, [&] { m(self)->update_sn(as_node(node), sn); });
    }
    static void* find_group_by_id(void* self, int32_t id) noexcept {
        return m(self)->find_group_by_id(id);
    }
    static void* find_device_by_id(void* self, int32_t id) noexcept {
        return m(self)->find_device_by_id(id);
    }
    static void* find_device_by_sn(void* self, const char* sn) noexcept {
        // Guarded, unlike the two lookups by id above: if the search by serial throws, the caller
        // sees null, the same as for a device that was not found.
        return bio_slot_guard(static_cast<void*>(nullptr),
                              [&]() -> void* { return m(self)->find_device_by_sn(sn); });
    }
    static void* get_root(void* self) noexcept { return m(self)->get_root(); }
    static void delete_node(void* self, int32_t id) noexcept {
        bio_slot_guard_void(0, [&] { m(self)->delete_node(id); });
    }
    static void clear_invalid_device(void* self, int32_t* ids, int32_t count) noexcept {
        // ids and count go through unchecked, so the array must hold at least count entries for
        // the length of the call.
        bio_slot_guard_void(0, [&] { m(self)->clear_invalid_device(ids, count); });
    }
    static void clear_invalid_group(void* self, int32_t* ids, int32_t count) noexcept {
        bio_slot_guard_void(0, [&] { m(self)->clear_invalid_group(ids, count); });
    }
    static bool sort(void* self, void* node, int32_t mode) noexcept {
        // False also stands for an exception caught on the way, so it does not show whether the
        // order was left untouched.
        return bio_slot_guard(false, [&] { return m(self)->sort(as_node(node), mode); });
    }
    static bool filter(void* self, void* node, const char* text) noexcept {
        return bio_slot_guard(false, [&] { return m(self)->filter(as_node(node), text); });
    }
    static int32_t get_all_device_count(void* self) noexcept {
        return m(self)->get_all_device_count();
    }
    static void* get_all_device_at(void* self, uint32_t index) noexcept {
        return bio_slot_guard(static_cast<void*>(nullptr),
                              [&]() -> void* { return m(self)->get_all_device_at(index); });
    }
    // Locking and unlocking are separate calls, with no scope object to pair them: the caller must
    // call unlock once for each lock, on its error paths too. The wrappers for the other slots
    // take no lock themselves.
    static void lock(void* self) noexcept { m(self)->lock(); }
    static void unlock(void* self) noexcept { m(self)->unlock(); }
};

// The tables have static storage, so pointers to them stay valid after registration returns. They
// stand above the registration at the end because objects of one source file are initialised in
// order of definition: if registration runs during start-up, the tables already exist.
bio_class_tables_tt<device_intf_t> g_device_tables;
bio_class_tables_tt<device_manager_intf_t> g_device_manager_tables;

}  // namespace

}  // namespace cloud

void bio_register_device() {
    using namespace cloud;
    using B = _bio_binder_device_<device_t>;
    // The lambda receives the table to fill and sets its slots one at a time. A wrong signature
    // fails to compile, but a forgotten assignment does not, so a slot added to device_intf_t
    // needs both a wrapper above and a line here.
    bio_publish_class<device_t>(g_device_tables, device_uid, [](device_intf_t& t) {
        t.get_device_config = &B::get_device_config;
        t.set_device_config = &B::set_device_config;
        t.get_parent = &B::get_parent;
        t.clear_children_list = &B::clear_children_list;
        t.get_children_count = &B::get_children_count;
        t.get_child_at = &B::get_child_at;
        t.append_child = &B::append_child;
        t.remove_child = &B::remove_child;
        t.delete_child_from_list = &B::delete_child_from_list;
        t.get_channel = &B::get_channel;
        t.set_online = &B::set_online;
        t.is_online = &B::is_online;
        t.set_valid = &B::set_valid;
        t.is_valid = &B::is_valid;
    });
}

void bio_register_device_manager() {
    using namespace cloud;
    using B = _bio_binder_device_manager_<device_manager_t>;
    // Same scheme as for the nodes, with the manager's own tables and uid; B is bound to
    // device_manager_t, which makes m() cast to that class.
    bio_publish_class<device_manager_t>(g_device_manager_tables, device_manager_uid,
                                        [](device_manager_intf_t& t) {
                                            t.get_node = &B::get_node;
                                            t.update_sn = &B::update_sn;
                                            t.find_group_by_id = &B::find_group_by_id;
                                            t.find_device_by_id = &B::find_device_by_id;
                                            t.find_device_by_sn = &B::find_device_by_sn;
                                            t.get_root = &B::get_root;
                                            t.delete_node = &B::delete_node;
                                            t.clear_invalid_device = &B::clear_invalid_device;
                                            t.clear_invalid_group = &B::clear_invalid_group;
                                            t.sort = &B::sort;
                                            t.filter = &B::filter;
                                            t.get_all_device_count = &B::get_all_device_count;
                                            t.get_all_device_at = &B::get_all_device_at;
                                            t.lock = &B::lock;
                                            t.unlock = &B::unlock;
                                        });
}

namespace {
// Joins both classes in one registration, so that nodes and their manager become available
// together.
void bio_register_device_tree() {
    bio_register_device();
    bio_register_device_manager();
}
}  // namespace

// The function has internal linkage, so this line is its only way to be reached; without it
// neither class would be published from here.
BIO_STATIC_REGISTER(bio_device_tree, bio_register_device_tree)
