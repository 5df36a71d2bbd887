/*
 * A recursive lock: its owner must unlock once per successful lock.
 */
#include "ipc_impl.h"

int mutex_t::lock() {
    mutex_.lock();
    return bio_ok;
}

bool mutex_t::try_lock() {
    return mutex_.try_lock();
}

int mutex_t::unlock() {
    mutex_.unlock();
    return bio_ok;
}
