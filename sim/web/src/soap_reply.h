#pragma once
// Writes the service's SOAP 1.1 replies in the form the app's reply readers walk: the envelope,
// the body, "<Op>Response" in the service namespace, then "<Op>Result" as the first child of
// each, with no header and no text in between.
#include <string>
#include <utility>
#include <vector>

#include "sim/web_service.h"

namespace kx::sim {

struct soap_reply_t {
    std::string service_namespace;

    // "<name>text</name>" for each pair, in order.
    static std::string fields(const std::vector<std::pair<std::string, std::string>>& pairs) {
        std::string out;
        for (const auto& [name, text] : pairs)
            out += "<" + name + ">" + xml_escape(text) + "</" + name + ">";
        return out;
    }

    std::string result(const std::string& op, const std::string& inner) const {
        return envelope("<" + op + "Response xmlns=\"" + service_namespace + "\"><" + op +
                        "Result>" + inner + "</" + op + "Result></" + op + "Response>");
    }

    // A status result: "Code", and "Description" unless the code is 1.
    std::string status(const std::string& op, int code, const std::string& description) const {
        std::string inner = "<Code>" + std::to_string(code) + "</Code>";
        if (code != 1) inner += "<Description>" + xml_escape(description) + "</Description>";
        return result(op, inner);
    }

    std::string fault(const std::string& code, const std::string& text) const {
        return envelope("<soap:Fault><faultcode>" + code + "</faultcode><faultstring>" +
                        xml_escape(text) + "</faultstring></soap:Fault>");
    }

    static std::string envelope(const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
               "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>" +
               body + "</soap:Body></soap:Envelope>";
    }
};

}  // namespace kx::sim
