#pragma once
// The small pjlib layer under the peer-to-peer traversal code, in one include.
#include "pj/activesock.h"
#include "pj/errno.h"
#include "pj/ioqueue.h"
#include "pj/log.h"
#include "pj/os.h"
#include "pj/pool.h"
#include "pj/sock.h"
#include "pj/timer.h"
#include "pj/types.h"

// Prepares the layer; may be called any number of times. Always PJ_SUCCESS here.
pj_status_t pj_init();
// Undoes nothing (the layer keeps no process-wide resources); kept for the callers' symmetry.
void pj_shutdown();
