#pragma once
// What a screen shows for a failure of the instant-messaging service. The service describes its
// errors in its own words, for the log (some parts of it in the app's words already); the user
// reads the app's Chinese text for the error: the description when it is in the app's words,
// else the one written for that description, or else the one for its code.
#include <QString>

#include "core/im_types.h"

namespace kx::app {

// The text a screen shows for the error; the service's own description goes to the log.
QString imErrorText(const ImError& error);

}  // namespace kx::app
