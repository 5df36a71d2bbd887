/*
 * Start-up only reports success and shutdown does nothing; neither keeps any state.
 */
#include "pj/pjlib.h"

pj_status_t pj_init() {
    return PJ_SUCCESS;
}
void pj_shutdown() {}
