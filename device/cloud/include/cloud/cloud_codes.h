#pragma once
// Results of the cloud service client: 0 success, otherwise one of the module's 0x408000xx codes
// (the call interface clears the top four bits before an app sees one).
#include <cstdint>

inline constexpr int cloud_ok = 0;
// The connect, a write or a read failed (also a TLS handshake or certificate check).
inline constexpr int cloud_err_io = 0x40800001;
// Only handed to the fault reader: the reply is an HTTP 500 fault.
inline constexpr int cloud_err_fault = 0x40800002;
// The status line lacks "200 OK", or the reply has no blank line after its header.
inline constexpr int cloud_err_http_status = 0x40800003;
// Administrator sign-in refused.
inline constexpr int cloud_err_admin_refused = 0x40800004;
// Logout while not signed in; nothing is sent.
inline constexpr int cloud_err_not_signed_in = 0x40800005;
// The device-bind reply has no result.
inline constexpr int cloud_err_bind_no_result = 0x4080000c;
// The request was cancelled (or refused by a full queue) before it went on the wire.
inline constexpr int cloud_err_cancelled = 0x4080000f;
// The operation is not supported by this client; nothing is sent.
inline constexpr int cloud_err_unsupported = 0x40800010;
// Malformed reply: no reply text, a reply cut short or without the length it needs, a reply over
// the size limit, a missing Envelope, Body, Response or Result level, or a required element
// missing.
inline constexpr int cloud_err_malformed = 0x40800011;
// A list reply asks for more memory than a reply of its size may take (service/reply_budget.h):
// refused, and nothing of it is kept.
inline constexpr int cloud_err_over_budget = 0x40800012;
// A network step exceeded its time limit.
inline constexpr int cloud_err_timeout = 0x4080001d;
// The service refused a user sign-in.
inline constexpr int cloud_err_sign_in_refused = -1001;
