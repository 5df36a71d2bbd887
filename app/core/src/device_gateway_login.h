#pragma once
// What every gateway object shares when it talks to the call interface: the login of a device
// from its record, and the reading of the interface's fixed text fields.
#include <QString>
#include <cstddef>

#include "core/device_gateway.h"

namespace kx::app {

// Logs in to the device (blocking: up to the login's time limit); on success `handle` is the
// session. Returns the call interface's result code.
int callDeviceLogin(const KXDeviceLogin& device, void** handle);

// The text of a fixed field of `capacity` bytes, up to its first zero.
QString fixedFieldText(const char* text, std::size_t capacity);
template <std::size_t N>
QString fixedFieldText(const char (&field)[N]) {
    return fixedFieldText(field, N);
}

}  // namespace kx::app
