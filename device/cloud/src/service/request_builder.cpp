/*
 * Opens a request's envelope; op is stored uncopied, so it must outlive the builder.
 */
#include "service/request_builder.h"

#include "service/service_impl.h"

request_builder_t::request_builder_t(const char* op, MSG_TYPE_ type) : op_(op), type_(type) {
    ServiceImpl::build_envelope(op, doc_, type);
}
