#include "api/sdk.h"

#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/strand.h"
#include "sdk_modules.h"

extern "C" int sdk_init(void) {
    for (const sdk_module_t& m : sdk_modules()) {
        if (m.register_fn) m.register_fn();
    }
    // The strand object that asked the pool for its two workers, kept for the process.
    static strand_threads_init_t worker_threads(2);
    strand_r::set_threads_count(2);  // again on a repeated start-up: a stopped pool restarts
    return api_ok;
}

extern "C" int sdk_free(void* p) {
    if (!p) return api_err_invalid_argument;
    mem_free(p);
    return api_ok;
}

extern "C" int sdk_set_log_sink(sdk_log_fn fn, void* user) {
    kx::set_log_sink({fn, fn ? user : nullptr});
    return api_ok;
}
