// Publishes xml_t under "uid.impl.xml.xml": 36 slots, then the object table.
#include <type_traits>

#include "runtime/xml.h"
#include "xml_document.h"

namespace {

// One table slot per member: the object comes first as void*; an exception (TinyXML allocates
// its nodes with new) never crosses the table and gives the slot's error value instead.
template <auto Member, int OnError = 0>
struct xml_slot;

// Takes the member's type apart into class, result and arguments, so fn has the same parameters
// behind a leading void*. A const member function does not match this pattern.
template <class C, class R, class... A, R (C::*Member)(A...), int OnError>
struct xml_slot<Member, OnError> {
    // self must point to the C object itself: a cast from void* cannot adjust the address.
    static R fn(void* self, A... args) noexcept {
        // Wrapped so that the member runs inside the guard. As fn is noexcept, an exception that
        // got past the guard would end the process.
        auto call = [&] { return (static_cast<C*>(self)->*Member)(args...); };
        if constexpr (std::is_void_v<R>) {
            bio_slot_guard_void(0, call);
        } else if constexpr (std::is_pointer_v<R>) {
            // Pointer results fail as null, whatever OnError says.
            return bio_slot_guard<R>(nullptr, call);
        } else {
            // With the default OnError, an exception in get_int gives 0, not the caller's def.
            return bio_slot_guard<R>(static_cast<R>(OnError), call);
        }
    }
};

bio_class_tables_tt<xml_intf_t> g_xml_tables;

}  // namespace

template <class T>
struct _bio_binder_xml_ {
    // Slots are set by name, so the order here does not matter. Each assignment compiles only
    // while the slot's type agrees with the method's signature, so a changed parameter in T must
    // be changed in xml_intf_t too.
    static void fill(xml_intf_t& t) {
        // Here -1 is also what decode_string returns for a failed parse, so callers see one error
        // value; child_count does the same, because 0 is a valid count.
        t.decode_string = &xml_slot<&T::decode_string, -1>::fn;
        t.encode_string = &xml_slot<&T::encode_string>::fn;
        t.get_root = &xml_slot<&T::get_root>::fn;
        t.new_root = &xml_slot<&T::new_root>::fn;
        t.get_int = &xml_slot<&T::get_int>::fn;
        t.get_int64 = &xml_slot<&T::get_int64>::fn;
        t.get_double = &xml_slot<&T::get_double>::fn;
        t.get_bool = &xml_slot<&T::get_bool>::fn;
        t.get_string = &xml_slot<&T::get_string>::fn;
        t.get_attribute_int = &xml_slot<&T::get_attribute_int>::fn;
        t.get_attribute_int64 = &xml_slot<&T::get_attribute_int64>::fn;
        t.get_attribute_double = &xml_slot<&T::get_attribute_double>::fn;
        t.get_attribute = &xml_slot<&T::get_attribute>::fn;
        t.get_all_attribute = &xml_slot<&T::get_all_attribute>::fn;
        t.set_int = &xml_slot<&T::set_int>::fn;
        t.set_double = &xml_slot<&T::set_double>::fn;
        t.set_bool = &xml_slot<&T::set_bool>::fn;
        t.set_string = &xml_slot<&T::set_string>::fn;
        t.set_attribute_int = &xml_slot<&T::set_attribute_int>::fn;
        t.set_attribute_int64 = &xml_slot<&T::set_attribute_int64>::fn;
        t.set_attribute_double = &xml_slot<&T::set_attribute_double>::fn;
        t.set_attribute = &xml_slot<&T::set_attribute>::fn;
        t.remove_attribute = &xml_slot<&T::remove_attribute>::fn;
        t.new_child = &xml_slot<&T::new_child>::fn;
        t.remove_child = &xml_slot<&T::remove_child>::fn;
        t.get_parent = &xml_slot<&T::get_parent>::fn;
        t.get_name = &xml_slot<&T::get_name>::fn;
        t.child_count = &xml_slot<&T::child_count, -1>::fn;
        t.first_child = &xml_slot<&T::first_child>::fn;
        t.last_child = &xml_slot<&T::last_child>::fn;
        t.prev_sibling = &xml_slot<&T::prev_sibling>::fn;
        t.next_sibling = &xml_slot<&T::next_sibling>::fn;
        t.find_all = &xml_slot<&T::find_all>::fn;
        t.set_int64 = &xml_slot<&T::set_int64>::fn;
        t.first_element = &xml_slot<&T::first_element>::fn;
        t.next_element = &xml_slot<&T::next_element>::fn;
    }
};

// May run again later; the white-space switch is still handled only once.
void bio_register_xml() {
    // Comes before publishing, so that no document is parsed through the table while white space
    // is still condensed.
    xml_t::keep_white_space();
    bio_publish_class<xml_t>(g_xml_tables, k_xml_uid, &_bio_binder_xml_<xml_t>::fill);
}

BIO_STATIC_REGISTER(bio_xml_module, bio_register_xml)
