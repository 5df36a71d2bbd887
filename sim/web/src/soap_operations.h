#pragma once
// The service's SOAP operations over its model, apart from the sign-in (which keeps sessions):
// each gets the caller (from the credentials header or the session cookie; none when neither
// names a user) and answers with a reply body or a fault.
#include <string>

#include "sim/web_model.h"
#include "sim/web_service.h"
#include "soap_reply.h"

namespace kx::sim {

struct soap_answer_t {
    int status = 200;
    std::string reason;  // for a status other than 200
    std::string body;
};

struct soap_context_t {
    const web_model_t& model;
    const web_user_t* caller;  // null: nobody signed in
    const web_request_t& request;
    soap_reply_t reply;
    std::string picture_base;  // "host:port" the service's own pictures are served from
};

// False when the operation is not one of the service's.
bool answer_operation(const soap_context_t& context, soap_answer_t& answer);

}  // namespace kx::sim
