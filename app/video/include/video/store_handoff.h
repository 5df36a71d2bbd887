#pragma once
// What the store screens hand to the next screen of a segue when its class is not theirs to name
// (the live pages, the add-device screen): Qt properties of the destination holding the records,
// "group" / "groupInfo" (the store) and "devicesUserInfo" (the user whose rights apply).
// The records' metatypes are declared with them in the app core.
#include "core/group_node.h"
#include "core/user_info.h"
