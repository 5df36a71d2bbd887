#pragma once
// The product's web service as the app sees it, on loopback: SOAP 1.1 at
// "service/clientex.asmx" (replies in the envelope form the app's reply readers walk), a session
// cookie set at sign-in, "Inspect.aspx" picture uploads checked against the hash word,
// "api/Attendance/Sign" (JSON) and the statistics and ranking pages. It serves HTTPS when given a
// certificate and key, plain HTTP otherwise, on its own threads; every request is recorded.
//
//     kx::sim::web_config_t cfg;
//     cfg.cert_file = dir + "/server.pem";
//     cfg.key_file = dir + "/server.key";
//     kx::sim::web_service_t web(cfg);     // https://127.0.0.1:web.port()/service/clientex.asmx
//
// Faults for tests: a path (or one SOAP operation of it) can be made to answer a given status
// (a redirect with its address), to stall (hold the request without answering until the service
// stops or the fault is cleared), or to close the connection in the middle of its answer.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/web_model.h"

namespace kx::sim {

struct web_config_t {
    std::string host = "127.0.0.1";  // loopback only
    uint16_t port = 0;               // 0: any free port
    std::string cert_file;           // PEM; empty: plain HTTP
    std::string key_file;
    std::string model_file;  // JSON model; empty: the built-in one
    // A model made by the caller (a generated company, see company_generator.h); when set it
    // is served instead of the file or the built-in one.
    std::optional<web_model_t> model;
    std::string service_namespace = "http://kx-inspect.test/service";
    std::string session_cookie = "ASP.NET_SessionId";
    // The 15-character word that upload hashes are made with (a shared setting of app and
    // service).
    std::string upload_hash_word = "kxInspectUpload";
    // The public address stored pictures are shared under.
    std::string share_base = "https://kx-inspect.test/upload/";
};

struct web_request_t {
    std::string method;
    std::string path;
    std::string query;  // the raw query text, without "?"
    std::string content_type;
    std::string cookie;  // the Cookie header as sent
    std::string body;
    std::string operation;                      // SOAP: the operation element's name
    std::map<std::string, std::string> params;  // SOAP: parameter name -> text
    std::string auth_user, auth_key;            // SOAP: the AuthUser header, when sent
    size_t files = 0;                           // uploads: the number of file parts
    // When the request's head had come, and when its body had (as far as the service saw).
    std::chrono::steady_clock::time_point head_time, body_time;
};

struct web_fault_t {
    int status = 0;            // answer this status (0: no status fault)
    std::string reason;        // its reason text; empty: the standard one
    std::string content_type;  // answer with this content type (with `body`)
    std::string body;
    bool stall = false;          // never answer (until cleared or stopped)
    int skip = 0;                // requests to the path that pass before it applies
    int times = -1;              // how many requests it applies to; -1: all
    std::string operation = {};  // SOAP: only the requests of this operation (empty: any)
    bool cut = false;            // send the status and headers, then close the connection
    std::string location = {};   // with a 3xx status: where it redirects to
    // Further header fields of the answer, as written (a sign-in challenge, a cookie).
    std::vector<std::pair<std::string, std::string>> headers = {};
};

class web_service_t {
public:
    explicit web_service_t(web_config_t config);
    ~web_service_t();
    web_service_t(const web_service_t&) = delete;
    web_service_t& operator=(const web_service_t&) = delete;

    uint16_t port() const;
    // "https://127.0.0.1:<port>" (or "http://..."), without a trailing "/".
    std::string base_address() const;

    std::vector<web_request_t> requests() const;
    size_t count(const std::string& path) const;
    void clear_requests();

    void set_fault(const std::string& path, web_fault_t fault);
    void clear_faults();

    web_model_t model() const;
    // Sets the service's "now" ("yyyy-MM-ddTHH:mm:ss.SSS"; empty: the clock again).
    void set_now(const std::string& server_time);

    void stop();

private:
    struct impl_t;
    std::unique_ptr<impl_t> impl_;
};

// The MD5 of `text` as 32 lower-case hexadecimal digits.
std::string md5_hex(const std::string& text);

// The hash word of a check-in record: the MD5, in upper-case hexadecimal digits, of the kind, the
// longitude and latitude texts, the address, the remark, the picture name, the time and the
// device identifier, written one after the other.
std::string attendance_hash(long long type, const std::string& lng, const std::string& lat,
                            const std::string& addr, const std::string& remark,
                            const std::string& images, const std::string& time,
                            const std::string& agent_id);

// The XML character data of `text` ("&", "<", ">" as references).
std::string xml_escape(const std::string& text);

}  // namespace kx::sim
