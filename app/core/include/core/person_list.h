#pragma once
// The lists of people whose items are their "UserInfo" children (the contacts, a store's
// handlers).
#include "core/reply_document.h"

namespace kx::app {

// Whether such a result can be read: other children are passed over beside the people, but a
// result of only such children answers another question, and a "UserInfo" with no text in any of
// "Guid", "ID" and "Name" names nobody (as the signed-in user's own record must name someone). A
// result with no child element is the genuine empty list.
bool kxPersonListReadable(KXXmlNode result);

}  // namespace kx::app
