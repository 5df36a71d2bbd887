#pragma once
// The simulated cloud web service: SOAP 1.2 over HTTP/1.1 (or HTTPS) on two loopback ports, the
// service port ("/Service/Clientex.asmx", "/Service/Manage.asmx") and the token port
// ("/TokenService.asmx"). Requests are parsed with libxml2 and checked (path, Content-Type,
// SOAPAction, envelope, namespaces, parameter names and order); every request is recorded with
// what was wrong with it. Replies are scripted per operation: a normal result, an empty result, a
// missing level, a body that is not XML, a SOAP fault, an HTML 404, a delay, Set-Cookie lines.
// The group, device and relay operations answer from the account's model (cloud_model.h).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/cloud_model.h"

namespace kx::sim {

struct cloud_request_t {
    int port_kind = 0;   // 0 the service port, 1 the token port
    int connection = 0;  // number of the connection it came on (from 1, per port, in order seen)
    std::string path;
    std::string soap_action;
    std::string content_type;
    std::string host;
    std::string cookie;
    std::string user_agent;
    std::string operation;     // local name of the Body's element
    std::string op_namespace;  // its namespace
    // The operation element's children in order: name and text (the inner XML for an element
    // with element children).
    std::vector<std::pair<std::string, std::string>> params;
    std::string body;
    std::string problem;  // empty when the request was well formed
};

struct cloud_reply_t {
    enum kind_t {
        normal,         // <op>Result with result_xml (the operation's usual result when empty)
        empty_result,   // <op>Result with nothing in it
        missing_level,  // the Response element without its Result
        not_xml,        // 200 OK with a body that is not XML
        fault,          // 500 with a SOAP fault whose Text is fault_text
        html_404,       // 404 with an HTML page
        raw,            // 200 OK with `raw_body` as it is
    } kind = normal;
    std::string result_xml;
    std::string fault_text;
    std::string raw_body;
    std::chrono::milliseconds delay{0};
    std::vector<std::string> set_cookies;  // each becomes one Set-Cookie header
};

class cloud_service_sim_t {
public:
    struct config_t {
        std::string host = "127.0.0.1";
        uint16_t port = 0;  // 0: any free port
        uint16_t token_port = 0;
        std::string cert_file;  // both set: the two ports speak TLS
        std::string key_file;
        std::string client_namespace = "http://www.lanterix.com/service";
        std::string token_namespace = "http://www.lanterix.com/";
        // The word the update check's hash ends with ("GET /Update.aspx" on the service port).
        std::string update_word = "Lx#up8";
    };

    cloud_service_sim_t();
    explicit cloud_service_sim_t(config_t config);
    ~cloud_service_sim_t();
    cloud_service_sim_t(const cloud_service_sim_t&) = delete;
    cloud_service_sim_t& operator=(const cloud_service_sim_t&) = delete;

    uint16_t port() const;
    uint16_t token_port() const;
    const std::string& host() const;

    // The next request of op gets this reply (replies queue up per operation); without one, op
    // gets its usual result.
    void script(const std::string& op, cloud_reply_t reply);
    // Every later request of op gets this reply (a queued script still comes first).
    void set_default(const std::string& op, cloud_reply_t reply);
    // The usual result of op (inner XML of its Result element).
    void set_result(const std::string& op, std::string result_xml);
    // Forgets the result set for op: the model's operations answer from the model again (others
    // then get the generic "<Code>1</Code>").
    void clear_result(const std::string& op);
    // The account's groups, devices and transfer services: the group, device and relay operations
    // answer from it and change it (unless a script or set_result answers them instead).
    void set_model(cloud_model_t model);
    cloud_model_t model() const;
    // Expected parameter names, in order, of op; a request that differs is recorded as a problem.
    void expect_params(const std::string& op, std::vector<std::string> names);

    std::vector<cloud_request_t> requests() const;
    std::vector<cloud_request_t> requests_of(const std::string& op) const;
    bool wait_requests(size_t n, std::chrono::milliseconds bound) const;
    // Distinct connections seen on the service port / the token port.
    size_t connections() const;
    size_t token_connections() const;
    // The CPU time the service has spent answering so far (from a request's routing until its
    // reply is written), so that a benchmark can tell its client's share from the simulator's.
    double busy_cpu_seconds() const;
    void stop();

    // The usual parameter names of the operations the simulator knows.
    static const std::map<std::string, std::vector<std::string>>& known_params();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace kx::sim
