#pragma once
// A SOAP 1.2 request envelope as the web-service client sends it, for the tests and benchmarks
// that speak to the client's transport or the simulated service directly.
#include <string>

namespace cloud_test {

inline std::string soap_request(const std::string& op, const std::string& params = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope "
           "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"><soap:Body><" +
           op + " xmlns=\"http://www.lanterix.com/service\">" + params + "</" + op +
           "></soap:Body></soap:Envelope>";
}

}  // namespace cloud_test
