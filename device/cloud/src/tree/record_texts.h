#pragma once
// Copying the tree's records into a node's own records: every text is replaced by a copy of the
// new one (the old one freed), every number copied.
#include "cloud/tree/records.h"

// The text fields of a device record, in record order, then its number fields.
// (clang-format 14 never settles on a list of macro calls, so it leaves these alone.)
// clang-format off
#define KX_WEB_DEVICE_TEXTS(X)                                                           \
    X(GuId) X(URI) X(SN) X(LoginKey) X(Name) X(Reserved1) X(LastUpdate) X(Channel)      \
    X(EthernetURI) X(Reserved2) X(Reserved3) X(Reserved4) X(Reserved5) X(PowerValue)    \
    X(Screenshot) X(Software) X(Description)
#define KX_WEB_DEVICE_NUMBERS(X) \
    X(UseTransferService) X(MediaType) X(OpenPrivacy) X(Share) X(Upgrade)
// clang-format on

namespace cloud {

// A copy of text from the device side's allocator, or null for null. Throws std::bad_alloc
// when no memory is left.
char* copy_text(const char* text);
// Frees old and gives the copy of text: `field = replace_text(field, text)`. A text equal to old
// keeps old (same contents, nothing allocated).
char* replace_text(char* old, const char* text);

void copy_record(_WebDeviceInfo& to, const _WebDeviceInfo& from);
void copy_record(_WebGroupInfo& to, const _WebGroupInfo& from);
void copy_record(_WebChannelInfo& to, const _WebChannelInfo& from);
void copy_record(_TRANSFER_SERVER_INFO& to, const _TRANSFER_SERVER_INFO& from);

}  // namespace cloud
