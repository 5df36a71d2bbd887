#pragma once
// The device-side modules that start-up registers, in the order it registers them. Each module
// also registers itself when the program loads; start-up runs the registrations again so that
// every class is known before the first call, whatever the linker kept or the loader ran first.
#include <cstddef>
#include <span>

struct sdk_module_t {
    const char* name;
    void (*register_fn)();    // null: the module is not part of this build yet
    const char* const* uids;  // the interface ids it registers, null-terminated
};

// The modules in registration order.
std::span<const sdk_module_t> sdk_modules();
