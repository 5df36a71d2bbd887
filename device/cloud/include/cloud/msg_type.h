#pragma once
// The service a web-service request goes to: it picks the request path, the host and the SOAP
// namespace of the request.
enum MSG_TYPE_ {
    MSG_TYPE_CLIENT = 0,  // "/Service/Clientex.asmx" on the service host
    MSG_TYPE_TOKEN = 1,   // "/TokenService.asmx" on the token-service host
    MSG_TYPE_MANAGE = 2,  // "/Service/Manage.asmx" on the service host
};
