#pragma once
// Behind UpdateSvc_t: one update connection object for the checks of one service object.
#include <cstdint>

#include "runtime/callback.h"
#include "update/update_check.h"

class UpdateSvcImpl {
public:
    UpdateSvcImpl();
    ~UpdateSvcImpl();
    UpdateSvcImpl(const UpdateSvcImpl&) = delete;
    UpdateSvcImpl& operator=(const UpdateSvcImpl&) = delete;

    // One check; done gets (int, _KXUpdateInfo) exactly once.
    void get_update_info(const char* host, uint16_t port, int32_t ctype, const char* version,
                         const char* os, callback_m* done);

private:
    UpdateServer* server_;
};
