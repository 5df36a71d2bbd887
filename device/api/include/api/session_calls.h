#pragma once
// Device sessions: log in to a camera or recorder, ask for its description, log out.
//
//   _DEVICE_LOGIN_INFO dev{};  dev.sn = "KX0001";  dev.uri = "tcp://127.0.0.1:8000";
//   _TRANSFER_SERVER_INFO servers{};
//   _LOGIN_OPTION opt{0, 4, 5};               // direct TCP and the relay, default policy
//   void* session = nullptr;
//   if (pu_login(&dev, &servers, &opt, &session) == 0) {
//       _DEVICE_INFO info{};
//       pu_get_device_info(session, &info);   // free each info.channels[i] with sdk_free
//       pu_logout(session);
//   }
#include <stdint.h>

#include "api/records.h"
#include "api/result_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Logs in and blocks until the login succeeded or failed (at most the login limit, 60 s).
// 0 and a session handle; 0x1000003 for a missing argument, an address that is not
// "scheme://host:port" or a text longer than its field (serial number 13, login key 32, hosts
// 99 characters) before anything is created; 2 when the login limit passed; another failure
// of the login as its code with the top four bits cleared (0x900103 busy, 0x900105 a failed
// connection or handshake). 0x1000002 when called from inside a device callback.
int pu_login(const _DEVICE_LOGIN_INFO* device, const _TRANSFER_SERVER_INFO* servers,
             const _LOGIN_OPTION* option, void** out_session);
int pu_login_ex(const _DEVICE_LOGIN_INFO* device, const _TRANSFER_SERVER_INFO* servers,
                void** out_session, int auth_type, int policy, int way_mask);

// Closes the session (requests still waiting on it end at once) and empties the handle; it
// does not wait for the close. What the session holds (its connections, buffers and commands)
// is let go by the close, which the device side's workers run right after this returns: no time
// limit of the login that made the session, and no way of it still trying, holds it longer.
// Streams the caller still holds open keep their own part until they are closed. 0; 0x1000003
// for null; -1 for an empty handle.
int pu_logout(void* session);

// Asks for the device's description and blocks for the answer. On success every one of the
// first channel_count entries of out->channels (at most 20) is a new record that the caller
// frees with sdk_free; a device name answered empty leaves out->name as it was. 0; 0x1000003
// for null arguments; -1 for an empty handle; a failure as its code with the top four bits
// cleared (out unchanged); 2 when no answer came within the request limit.
int pu_get_device_info(void* session, _DEVICE_INFO* out);
#ifdef __cplusplus
}
#endif
