// UpdateSvc_t's implementation: the check's connection object and the reading of its answer.
#include "update/update_service.h"

#include "cloud/cloud_codes.h"

UpdateSvcImpl::UpdateSvcImpl() : server_(bio_new_object<UpdateServer>()) {}

UpdateSvcImpl::~UpdateSvcImpl() {
    // A check under way ends with an error on the server's strand; the server goes after it.
    server_->close_connection();
    server_->release();
}

void UpdateSvcImpl::get_update_info(const char* host, uint16_t port, int32_t ctype,
                                    const char* version, const char* os, callback_m* done) {
    server_->set_params(host, port, ctype, version, os);
    bas::callback<void(int, _KXUpdateInfo)> result(done);
    server_->start(bas::callback<void(int, const char*)>([result](int code, const char* text) {
        _KXUpdateInfo info;
        if (code != 0) {
            result(code, info);
            return;
        }
        int read = read_update_info(text, info);
        if (read != 0) info = _KXUpdateInfo();
        result(read, info);
    }));
}
