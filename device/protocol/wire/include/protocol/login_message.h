#pragma once
// The "Authentication" message that opens every login to a device or a relay server: local
// time, account type, serial number, protocol version "2.0" and a signature over the salt, the
// time and the account's secret text, so that the password never travels in clear.
#include <ctime>

#include "protocol/auth_info.h"
#include "protocol/login_digest.h"
#include "protocol/xml_cursor.h"

// Builds the message into a freshly constructed cursor from the account record, at the current
// local time (or at t). Returns the cursor, or null, leaving the document empty, when the
// account texts do not fit the signature (longer than their fields or than the work area
// allows), so that such an account is refused instead of being signed wrongly.
xml_cursor* kx_authentication_message(xml_cursor* cursor, const auth_info_t* info);
xml_cursor* kx_authentication_message_at(xml_cursor* cursor, const auth_info_t* info,
                                         std::time_t t);
