/*
 * Hands out one process-wide KXAccountTiming, constructed on the first call.
 */
#include "messages/account_timing.h"

namespace kx::app {

KXAccountTiming& accountTiming() {
    static KXAccountTiming timing;
    return timing;
}

}  // namespace kx::app
