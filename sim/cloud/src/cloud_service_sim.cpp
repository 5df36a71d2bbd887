/*
 * Runs two HTTP or HTTPS servers on a loopback address, a client and management service and a
 * token service, that check SOAP 1.2 requests strictly and answer them from queued replies,
 * standing defaults, preset results or a device model. A POST goes to handle, which has read parse
 * and check it, then picks the reply and logs the request in one locked section, and writes the
 * answer with the lock released. The update GET has its own shorter path over the same scripts,
 * results and log. The public methods reach this state under the same lock. The constructor binds
 * both ports before it starts the threads, and stop joins them.
 */
#include "sim/cloud_service_sim.h"

#include <httplib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>

#include <cstring>
#include <ctime>
#include <deque>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "sim/xml.h"

namespace kx::sim {
namespace {

// Serves both directions: read compares a request's Envelope and Body namespaces with it, and the
// reply builders write it.
constexpr const char k_soap12[] = "http://www.w3.org/2003/05/soap-envelope";

// Like ns_of and prefix_of, turns a null node or a missing part into an empty string, so read can
// test root, body and op in a chain without checking each for null first.
std::string name_of(const xmlNode* n) {
    return n && n->name ? reinterpret_cast<const char*>(n->name) : "";
}
std::string ns_of(const xmlNode* n) {
    return n && n->ns && n->ns->href ? reinterpret_cast<const char*>(n->ns->href) : "";
}
std::string prefix_of(const xmlNode* n) {
    return n && n->ns && n->ns->prefix ? reinterpret_cast<const char*>(n->ns->prefix) : "";
}
// Accepts null and gives null, which lets read step from document root to Body to operation even
// when a level is absent.
const xmlNode* first_element(const xmlNode* n) {
    for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return c;
    return nullptr;
}
// Unlike first_element, needs a node that is not null. Callers establish that first, for instance
// by a name check that a null node fails.
const xmlNode* next_element(const xmlNode* n) {
    for (const xmlNode* c = n->next; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return c;
    return nullptr;
}
// Text of an element without element children; the inner XML of one with them.
std::string content_of(xmlDoc* doc, const xmlNode* n) {
    if (!first_element(n)) {
        // xmlNodeGetContent hands over a new string that the caller must release. The text is
        // copied into s before xmlFree.
        xmlChar* t = xmlNodeGetContent(n);
        std::string s = t ? reinterpret_cast<const char*>(t) : "";
        xmlFree(t);
        return s;
    }
    std::string s;
    // Goes over the child nodes of every type, so text between the elements is kept too. Each
    // child is dumped into its own buffer without formatting, and the pieces joined give the inner
    // XML without the element's own tags.
    for (const xmlNode* c = n->children; c; c = c->next) {
        xmlBufferPtr buf = xmlBufferCreate();
        xmlNodeDump(buf, doc, const_cast<xmlNode*>(c), 0, 0);
        s += reinterpret_cast<const char*>(xmlBufferContent(buf));
        xmlBufferFree(buf);
    }
    return s;
}
// Looks at the declarations written on this very element, not at those inherited from ancestors.
// Prefix and address must both match; a default namespace has no prefix and is passed over.
bool has_ns_decl(const xmlNode* n, const char* prefix, const char* href) {
    for (const xmlNs* ns = n->nsDef; ns; ns = ns->next)
        if (ns->prefix && std::string(reinterpret_cast<const char*>(ns->prefix)) == prefix &&
            ns->href && std::string(reinterpret_cast<const char*>(ns->href)) == href)
            return true;
    return false;
}

// The body is pasted in as it stands, so it must already be well-formed XML with its text escaped.
// Used for the short replies; results go through result_envelope.
std::string envelope(const std::string& body) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") +
           "<soap:Envelope xmlns:soap=\"" + k_soap12 +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>" +
           body + "</soap:Body></soap:Envelope>";
}

// The envelope of a result, built in one string (a device list's result is tens of MiB): fill
// appends the result's inner XML in place.
template <class Fill>
std::string result_envelope(std::string_view response_open, std::string_view op,
                            std::string_view response_close, std::size_t inner_hint, Fill fill) {
    const std::string_view head =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"";
    const std::string_view namespaces =
        "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>";
    const std::string_view tail = "</soap:Body></soap:Envelope>";
    std::string out;
    // Twice op.size() because the name stands in both the opening and the closing Result tag; the
    // 20 covers the 17 fixed characters of "<", "Result>", "</" and "Result>". With a correct
    // inner_hint the string is allocated once; a hint of 0 is allowed and leaves the string to
    // grow while fill appends.
    out.reserve(head.size() + std::strlen(k_soap12) + namespaces.size() + response_open.size() +
                2 * op.size() + 20 + inner_hint + response_close.size() + tail.size());
    out.append(head).append(k_soap12).append(namespaces).append(response_open);
    out.append("<").append(op).append("Result>");
    fill(out);
    out.append("</").append(op).append("Result>").append(response_close).append(tail);
    return out;
}

// Response::set_content without its copy of the body.
void set_body(httplib::Response& res, std::string&& body, const char* type) {
    res.body = std::move(body);
    // set_header adds to a multimap, so an earlier Content-Type would otherwise be sent beside the
    // new one.
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", type);
}

// A body kept by the service and written as it is, without a copy per reply.
void set_shared_body(httplib::Response& res, std::shared_ptr<const std::string> body,
                     const char* type) {
    // Read before body is moved into the lambda below, since the pointer is empty after that.
    const std::size_t size = body->size();
    res.set_content_provider(
        size, type,
        [body = std::move(body)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Comparing length with what remains after offset avoids the sum offset + length,
            // which could wrap around. A false result ends the transfer.
            return offset <= body->size() && length <= body->size() - offset &&
                   sink.write(body->data() + offset, length);
        });
}

// Scripts, results and parameter lists of the management path are keyed "Manage/" + operation.
std::string key_of(const cloud_request_t& r) {
    return (r.path == "/Service/Manage.asmx" ? "Manage/" : "") + r.operation;
}

}  // namespace

// Gives the parameter names of each known operation in the order a request must carry them.
// Spelling and case count, because read compares the names exactly. An empty list means that no
// parameters may be sent, while an operation absent from the table is not checked at all. The
// table is built once, on first use, and each service copies it into params.
const std::map<std::string, std::vector<std::string>>& cloud_service_sim_t::known_params() {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"Logout", {}},
        {"Authenticate", {"name", "pass"}},
        {"AuthenticateV2", {"name", "pass"}},
        {"AuthenticateWithCaptcha", {"name", "pass", "captcha"}},
        {"Request2StepCaptcha", {"name", "type"}},
        {"GetUserInfo", {}},
        {"RegisterUser", {"name", "pass"}},
        {"RegisterAndBindUser", {"name", "pass", "sn", "bindpass"}},
        {"ModifyPassword", {"oldPass", "newPass"}},
        {"SetPrivacy", {"sns", "privacyStatus"}},
        {"UserExists", {"userName"}},
        {"RegisterUserWithMobile", {"name", "pass", "mobile", "captcha"}},
        {"RegisterUserWithEmail", {"name", "pass", "email"}},
        {"RequestMobileCaptcha", {"name", "mobile"}},
        {"RequestMobileAuthCode", {"name", "mobile"}},
        {"ResetPasswordByEMail", {"name", "email"}},
        {"ResetPasswordByMobile", {"name", "newpass", "mobile", "captcha"}},
        {"GetPrivacy", {"sn"}},
        {"UpdateUserName", {"userName", "captCha"}},
        {"RegisterUserByMobile", {"mobile", "nickname", "pass", "captcha"}},
        {"NickNameExists", {"nickName"}},
        {"GetTime", {}},
        {"GetMyIP", {}},
        {"GetSessionLeftTime", {}},
        {"Version", {}},
        {"Feedback", {"content", "phone", "qq"}},
        {"SetVASDetailRecord",
         {"DeviceSN", "StartTime", "EndTime", "Flow", "TimeLong", "Ip", "LoginWay", "Destination"}},
        {"GetVASDetailRecord",
         {"DeviceSN", "StartTime", "EndTime", "Ip", "LoginWay", "nextPageNum"}},
        {"GetVASUserinfo", {}},
        {"GetAlarmHistory", {"startTime", "endTime", "pageIndex"}},
        {"GetAlarmHistoryUnReadCount", {}},
        {"MarkAlarmHistoryAllRead", {}},
        {"MarkAlarmHistroyRead", {"id"}},
        {"GetSystemNoticationInfo", {"startTime", "endTime"}},
        {"GetAlarm", {"aid"}},
        {"DeleteAlarmHistory", {"alarmId"}},
        {"GetShareDevice", {"pageIndex", "tags", "isOnlie"}},
        {"CancelDeviceShare", {"ids"}},
        {"UpdateDeviceShare", {"ds"}},
        {"SetDeviceShare", {"ds"}},
        {"GetDeviceShareStateById", {"deviceid"}},
        {"Manage/Authenticate", {"adminUserName", "password"}},
        {"Manage/RegisterUser", {"userName", "passWord"}},
        {"Manage/BindDevice", {"userName", "sn", "devicePassword"}},
        {"Manage/DeleteUser", {"userName"}},
        {"Manage/ResetUserPassWord", {"userName"}},
        {"Manage/UnbindDevice", {"userName", "sn"}},
        {"Manage/GetDeviceInfoBySN", {"sn"}},
        {"AddGroup", {"name", "comment", "parentID"}},
        {"BindDevice", {"sn", "pass"}},
        {"ChangeDeviceGroup", {"deviceID", "groupID"}},
        {"DeleteGroup", {"groupID"}},
        {"GetDeviceInfoByIDNew", {"did"}},
        {"GetDeviceList", {}},
        {"GetGroupList", {}},
        {"ModifyGroup", {"g"}},
        {"MoveGroup", {"groupID", "parentID"}},
        {"RenameDevice", {"deviceID", "newName"}},
        {"UnbindDevice", {"deviceID"}},
        {"UpdateDeviceConfigForLinkManInfo",
         {"deviceID", "linkmanName", "linkmanMobile", "linkmanAddress"}},
        {"GetTransferServiceInfoEx", {}},
        {"GetDeviceTransferConfig", {"deviceID"}},
        {"SaveDeviceToken",
         {"username", "deviceType", "deviceToken", "forall", "status", "timestamp", "starttime",
          "endtime", "sn", "key", "sound"}},
    };
    return table;
}

// State and request handling behind the public class. The members up to the two ports are set
// before the server threads start, so they are read without the lock; the data members declared
// after lock are reached while holding it. Handlers run on several threads at once.
struct cloud_service_sim_t::impl {
    config_t config;
    std::unique_ptr<httplib::Server> service;
    std::unique_ptr<httplib::Server> token;
    std::thread service_thread;
    std::thread token_thread;
    uint16_t service_port = 0;
    uint16_t token_port = 0;

    // Not recursive: a method that holds it must not call another that takes it. It is mutable so
    // that the const getters can lock.
    mutable std::mutex lock;
    double busy_cpu = 0;  // seconds of CPU spent answering, on the service's threads
    // Signalled after a request is logged and when stopping is set. wait_requests waits on it for
    // the log to grow, and handle waits on it during a reply's delay.
    mutable std::condition_variable changed;
    // Set once by stop and not reset, so a stopped service cannot be started again.
    bool stopping = false;
    std::vector<cloud_request_t> log;
    // Replies to be used once each, in the order they were queued, by key_of's key. An entry whose
    // queue has run empty counts as having no script.
    std::map<std::string, std::deque<cloud_reply_t>> scripts;
    // Replies used for an operation when its queue in scripts is empty; they are copied, not used
    // up.
    std::map<std::string, cloud_reply_t> defaults;
    // The inner XML placed in the Result element when no reply is scripted or the scripted one
    // brings none. An entry here wins over the model, which is why the operations meant for the
    // model have none. "Update" is different: it holds a whole document, sent without an envelope.
    std::map<std::string, std::string> results = {
        {"Logout", "<Code>1</Code><Description>signed out</Description>"},
        {"Authenticate", "0"},
        {"AuthenticateV2", "<Code>1</Code><Description>welcome</Description>"},
        {"AuthenticateWithCaptcha", "true"},
        {"Request2StepCaptcha", "true"},
        {"GetUserInfo",
         "<ID>42</ID><Name>ann</Name><NickName>Ann</NickName><Tel>010-1</Tel>"
         "<Mobile>13900000000</Mobile><Address>1 Main St</Address>"
         "<RegDate>2016-01-01T00:00:00</RegDate><LastLoginDate>2016-02-01T08:00:00</LastLoginDate>"
         "<Email>ann@example.com</Email><EmailValid>1</EmailValid><Actor>3</Actor>"
         "<Roles><string>admin</string><string>viewer</string></Roles>"
         "<UseAlarmService>0</UseAlarmService><UseTransferService>1</UseTransferService>"},
        {"RegisterUser", "true"},
        {"RegisterAndBindUser", "true"},
        {"ModifyPassword", "true"},
        {"SetPrivacy", "true"},
        {"GetPrivacy", "1"},
        {"UpdateUserName", "<Code>0</Code>"},
        {"RegisterUserByMobile", "<Code>0</Code>"},
        {"NickNameExists", "<Code>0</Code>"},
        {"GetTime", "2016-05-04T10:20:30"},
        {"GetMyIP", "127.0.0.1"},
        {"GetSessionLeftTime", "1800"},
        {"Version", "3.1.0"},
        {"SetVASDetailRecord", "true"},
        {"GetVASDetailRecord", "true"},
        {"GetVASUserinfo", "<Balance>5</Balance>"},
        {"SaveDeviceToken", "1"},
        {"GetAlarmHistory",
         "<AlarmHistoryInfo><ID>a1</ID><SN>SN1</SN><State>2</State><Dtime>2016-05-04 "
         "10:00:00</Dtime>"
         "</AlarmHistoryInfo><AlarmHistoryInfo><ID>a2</ID><SN>SN2</SN><State>0</State>"
         "</AlarmHistoryInfo>"},
        {"GetAlarmHistoryUnReadCount", "7"},
        {"GetShareDevice",
         "<ShareDeviceInfo><ID>d1</ID><SN>SN1</SN><Name>door</Name><is_Online>true</is_Online>"
         "<Tags><string>front</string><string>street</string></Tags></ShareDeviceInfo>"},
        {"GetDeviceShareStateById", "<Code>1</Code><Description>3</Description>"},
        {"Update",
         "<?xml version=\"1.0\"?><UpdateInfo><Name>client</Name><Version>3.2.0</Version>"
         "<Importance>2</Importance><ForceUpdate>true</ForceUpdate><ReleaseNotes>fixes"
         "</ReleaseNotes><Files><File Name=\"app.pkg\">http://dl/app.pkg</File>"
         "<File Name=\"notes.txt\">http://dl/notes.txt</File></Files></UpdateInfo>"},
        {"Manage/Authenticate", "true"},
        {"Manage/RegisterUser", "1"},
        {"Manage/BindDevice", "1"},
        {"Manage/DeleteUser", "1"},
        {"Manage/ResetUserPassWord", "1"},
        {"Manage/UnbindDevice", "1"},
        {"Manage/GetDeviceInfoBySN",
         "<ID>9</ID><SN>SN9</SN><Name>hall</Name><MediaType>2</MediaType>"
         "<NATServerIP1>10.0.0.1</NATServerIP1><NATServerPort1>7000</NATServerPort1>"
         "<RelayServerIP>10.0.0.2</RelayServerIP><RelayServerPort>7100</RelayServerPort>"},
        {"MarkAlarmHistoryAllRead", "<Code>0</Code>"},
        {"MarkAlarmHistroyRead", "<Code>0</Code>"},
        {"GetSystemNoticationInfo",
         "<SysNotiInfo><ID>n1</ID><content>maintenance</content><title>notice</title>"
         "<dtime>2016-05-04</dtime></SysNotiInfo>"},
        {"GetAlarm",
         "<ID>a1</ID><ImageUrl>http://img/a1.jpg</ImageUrl><Content>motion</Content><SN>SN1</SN>"
         "<DeviceName>door</DeviceName><State>2</State><Dtime>2016-05-04 10:00:00</Dtime>"},
    };
    // A copy for this service, so expect_params changes neither the shared table nor another
    // service.
    std::map<std::string, std::vector<std::string>> params = known_params();
    cloud_model_t model;
    // The whole reply bodies of the model's lists, built once for each state of the model: a large
    // account's device list is tens of MiB, and building it again for every request cost the
    // service more than sending it. Keyed by operation and parameters; emptied by every change.
    std::map<std::string, std::shared_ptr<const std::string>> list_replies;
    // One map per server, indexed by kind (0 service, 1 token), from "address:port" of the client
    // to a number counted from 1.
    std::map<std::string, int> connection_ids[2];

    // Makes a TLS server when both the certificate and the key file are given, and a plain one
    // when either is missing. Both servers come from here, so busy_cpu sums the time of the two.
    std::unique_ptr<httplib::Server> make_server() {
        std::unique_ptr<httplib::Server> s;
        if (!config.cert_file.empty() && !config.key_file.empty())
            s = std::make_unique<httplib::SSLServer>(config.cert_file.c_str(),
                                                     config.key_file.c_str());
        else
            s = std::make_unique<httplib::Server>();
        // A TLS server whose certificate or key cannot be loaded shows up here as not valid;
        // throwing now stops start before any thread exists.
        if (!s->is_valid()) throw std::runtime_error("cloud service: cannot make the server");
        s->set_keep_alive_max_count(100000);
        s->set_keep_alive_timeout(10);
        // The CPU time of each request, from its routing until its reply is written (the logger
        // runs after the write), on the thread that serves it.
        s->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
            request_cpu_start() = thread_cpu_seconds();
            // Unhandled passes the request on to the normal routes.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        s->set_logger([this](const httplib::Request&, const httplib::Response&) {
            double& start = request_cpu_start();
            // Negative means that no start was noted on this thread, as for a reply that is logged
            // without having gone through routing.
            if (start < 0) return;
            const double taken = thread_cpu_seconds() - start;
            // Reset so that one start is counted once, even though the thread goes on to serve
            // other requests.
            start = -1;
            std::lock_guard guard(lock);
            busy_cpu += taken;
        });
        return s;
    }

    // One value per thread. The routing handler and the logger run on the same thread for a
    // request, so they share it without a lock.
    static double& request_cpu_start() {
        thread_local double start = -1;
        return start;
    }
    // Counts processor time of the calling thread and not elapsed time, so a reply held back by
    // its delay adds almost nothing to busy_cpu.
    static double thread_cpu_seconds() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }

    void serve(httplib::Server& s, int kind) {
        // The pattern matches every path, so a POST to a wrong one still reaches handle, where it
        // is logged with a problem instead of getting the library's own 404.
        s.Post(".*", [this, kind](const httplib::Request& req, httplib::Response& res) {
            handle(kind, req, res);
        });
        if (kind == 0)
            s.Get("/Update.aspx", [this](const httplib::Request& req, httplib::Response& res) {
                handle_update(req, res);
            });
    }

    static std::string md5_upper(const std::string& text) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        // MD5 gives 16 bytes, so the text has 32 digits. The high half of a byte comes first: 0x3F
        // becomes "3F".
        for (unsigned int i = 0; i < n; ++i) {
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }

    // The value of a query parameter as the request target carries it (not decoded).
    static std::string raw_param(const std::string& target, const std::string& name) {
        std::size_t query = target.find('?');
        if (query == std::string::npos) return {};
        std::size_t at = query + 1;
        while (at <= target.size()) {
            std::size_t end = target.find('&', at);
            if (end == std::string::npos) end = target.size();
            std::string pair = target.substr(at, end - at);
            // Comparing with name and "=" at the start of the pair keeps a longer name that merely
            // begins with this one from matching.
            if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
            // After the last pair, end is target.size(), so at becomes one more than that and the
            // loop ends.
            at = end + 1;
        }
        return {};
    }

    // The update server: checks the hash over "<ctype>-<version>-<word>" and answers the scripted
    // "Update" reply (raw_body as the XML answer; html_404 and not_xml as for SOAP).
    void handle_update(const httplib::Request& req, httplib::Response& res) {
        cloud_request_t r;
        r.path = req.path;
        r.operation = "Update";
        r.host = req.get_header_value("Host");
        for (const char* name : {"ctype", "version", "os", "hash"})
            if (req.has_param(name)) r.params.emplace_back(name, req.get_param_value(name));
        // The hash covers the version as the request carries it, before any decoding.
        std::string expected =
            md5_upper(raw_param(req.target, "ctype") + "-" + raw_param(req.target, "version") +
                      "-" + config.update_word);
        // A hash mismatch is recorded in the log and answered with 403 below, even when a reply
        // was scripted. handle does the opposite and lets a scripted reply win.
        if (req.get_param_value("hash") != expected) r.problem = "hash";
        cloud_reply_t reply;
        {
            std::lock_guard guard(lock);
            auto q = scripts.find("Update");
            // A queued reply is taken before the hash verdict is acted on, so a request with a bad
            // hash uses one up as well. Without a queued reply the stored "Update" result is sent;
            // defaults are not consulted on this path.
            if (q != scripts.end() && !q->second.empty()) {
                reply = std::move(q->second.front());
                q->second.pop_front();
            } else {
                reply.kind = cloud_reply_t::raw;
                reply.raw_body = results["Update"];
            }
            log.push_back(r);
        }
        changed.notify_all();
        if (!r.problem.empty()) {
            res.status = 403;
            res.set_content("bad hash", "text/plain");
            return;
        }
        switch (reply.kind) {
            case cloud_reply_t::html_404:
                res.status = 404;
                res.set_content("<html><body>no package</body></html>", "text/html");
                break;
            case cloud_reply_t::not_xml:
                res.set_content("5", "text/plain");
                break;
            // Other kinds send raw_body, so a reply queued for "Update" has to fill raw_body
            // whatever its kind.
            default:
                res.set_content(reply.raw_body, "text/xml; charset=utf-8");
                break;
        }
    }

    // ModifyGroup's "g": ID, Name, Comment, ParentID, Devices, in that order, the devices each an
    // "int32" holding a number.
    static bool group_param_ok(const xmlNode* g) {
        static const char* const order[] = {"ID", "Name", "Comment", "ParentID", "Devices"};
        const xmlNode* c = first_element(g);
        const xmlNode* devices = nullptr;
        // Walks the expected names and the actual children in step, so a missing, extra or swapped
        // child fails. Devices is the last name, so after the loop devices points at that element.
        for (const char* name : order) {
            if (!c || name_of(c) != name) return false;
            devices = c;
            c = next_element(c);
        }
        // An element left over after Devices makes the group invalid.
        if (c) return false;
        // An empty Devices element passes, since there is nothing to reject. An entry must hold
        // non-empty text of digits and minus signs and no child elements.
        for (const xmlNode* d = first_element(devices); d; d = next_element(d)) {
            if (name_of(d) != "int32" || first_element(d)) return false;
            xmlChar* t = xmlNodeGetContent(d);
            std::string text = t ? reinterpret_cast<const char*>(t) : "";
            xmlFree(t);
            if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos)
                return false;
        }
        return true;
    }

    // The lists whose whole reply the service keeps: the parameterless ones and the transfer
    // configurations of every device (a single device's answers are small and many).
    static bool is_kept_list(const cloud_request_t& r) {
        if (r.operation == "GetGroupList" || r.operation == "GetDeviceList" ||
            r.operation == "GetTransferServiceInfoEx")
            return true;
        return r.operation == "GetDeviceTransferConfig" && r.params.size() == 1 &&
               r.params[0].second == "-1";
    }

    // The whole reply body of a kept list in the model's present state (under lock).
    std::shared_ptr<const std::string> kept_list_reply(const cloud_request_t& r) {
        std::string key = r.operation;
        // The parameters are part of the key: the transfer configurations of all devices are kept
        // under "GetDeviceTransferConfig\ndeviceID=-1" when the parameter has that name.
        for (const auto& [name, value] : r.params) key += '\n' + name + '=' + value;
        // A new entry starts as a null pointer, which means not built yet. The reference stays
        // valid while the body is made, because the caller holds the lock throughout.
        auto& body = list_replies[key];
        if (!body) {
            const std::string& op = r.operation;
            body = std::make_shared<const std::string>(
                result_envelope("<" + op + "Response xmlns=\"" + config.client_namespace + "\">",
                                op, "</" + op + "Response>", 0,
                                [&](std::string& out) { model.append_answer(out, op, r.params); }));
        }
        return body;
    }

    // Reads and checks one request; records it.
    cloud_request_t read(int kind, const httplib::Request& req) {
        cloud_request_t r;
        r.port_kind = kind;
        r.path = req.path;
        r.soap_action = req.get_header_value("SOAPAction");
        r.content_type = req.get_header_value("Content-Type");
        r.host = req.get_header_value("Host");
        r.cookie = req.get_header_value("Cookie");
        r.user_agent = req.get_header_value("User-Agent");
        r.body = req.body;
        {
            std::lock_guard guard(lock);
            // Requests from the same client address and port get the same number, so the log shows
            // which of them shared a connection. The first client port seen on a server gets 1,
            // the second 2.
            auto& ids = connection_ids[kind];
            std::string key = req.remote_addr + ":" + std::to_string(req.remote_port);
            auto it = ids.find(key);
            if (it == ids.end()) it = ids.emplace(key, static_cast<int>(ids.size()) + 1).first;
            r.connection = it->second;
        }
        // Keeps the first problem found, so the order of the checks below decides which one the
        // log and the fault name.
        auto problem = [&](const std::string& p) {
            if (r.problem.empty()) r.problem = p;
        };
        if (kind == 0 && r.path != "/Service/Clientex.asmx" && r.path != "/Service/Manage.asmx")
            problem("path " + r.path);
        if (kind == 1 && r.path != "/TokenService.asmx") problem("path " + r.path);
        if (r.content_type != "text/xml; charset=utf-8") problem("content type " + r.content_type);

        // NONET keeps the parser from fetching anything over the network. NOBLANKS drops blank
        // text nodes, so indentation between elements does not end up in the inner XML of a
        // parameter.
        xmlDoc* doc = xmlReadMemory(req.body.data(), static_cast<int>(req.body.size()), nullptr,
                                    nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
        if (!doc) {
            problem("body is not XML");
            return r;
        }
        const xmlNode* root = xmlDocGetRootElement(doc);
        const xmlNode* body = first_element(root);
        const xmlNode* op = first_element(body);
        // The order of this chain matters: next_element must not get null, and the name test on
        // body and the test of op fail for null before it is called.
        if (name_of(root) != "Envelope" || ns_of(root) != k_soap12 || prefix_of(root) != "soap")
            problem("envelope");
        else if (!has_ns_decl(root, "xsi", "http://www.w3.org/2001/XMLSchema-instance") ||
                 !has_ns_decl(root, "xsd", "http://www.w3.org/2001/XMLSchema") ||
                 !has_ns_decl(root, "soapenc", "http://schemas.xmlsoap.org/soap/encoding/"))
            problem("envelope namespaces");
        else if (name_of(body) != "Body" || ns_of(body) != k_soap12 || next_element(body))
            problem("body");
        else if (!op || next_element(op))
            problem("operation element");
        // Done even when the envelope was found wrong, so the request is still logged under its
        // operation and can still meet a reply scripted for it.
        if (op) {
            r.operation = name_of(op);
            r.op_namespace = ns_of(op);
            for (const xmlNode* p = first_element(op); p; p = next_element(p)) {
                // A parameter may have no namespace or the operation's own; another one is a
                // problem.
                if (!ns_of(p).empty() && ns_of(p) != r.op_namespace) problem("parameter namespace");
                r.params.emplace_back(name_of(p), content_of(doc, p));
            }
            if (r.operation == "ModifyGroup" && !group_param_ok(first_element(op)))
                problem("ModifyGroup group element");
            const std::string& ns = kind == 1 ? config.token_namespace : config.client_namespace;
            // The client namespace and the operation are joined by a slash, the token namespace
            // directly. With client namespace "urn:c", Logout must send the header "urn:c/Logout"
            // with the double quotes included.
            std::string action = kind == 1 ? ns + r.operation : ns + "/" + r.operation;
            if (r.op_namespace != ns) problem("operation namespace " + r.op_namespace);
            if (r.soap_action != "\"" + action + "\"") problem("SOAPAction " + r.soap_action);
            // Taken a second time rather than held from the connection lookup on, so parsing a
            // large body does not block other requests.
            std::lock_guard guard(lock);
            auto expected = params.find(key_of(r));
            if (expected != params.end()) {
                std::vector<std::string> names;
                for (auto& [n, v] : r.params) names.push_back(n);
                // Order and number count as well as names: "pass" before "name" is a problem for
                // Authenticate even though both are present.
                if (names != expected->second) problem("parameters of " + r.operation);
            }
        }
        // What the request needs was copied into strings in r, so no pointer into the document
        // outlives it.
        xmlFreeDoc(doc);
        return r;
    }

    // Chooses the reply by rank: a queued script, then a default, then the fault for a faulty
    // request, then the stored result or the model's answer. Scripts and defaults come before the
    // fault, so they also answer requests with a problem, which stays visible in the log.
    void handle(int kind, const httplib::Request& req, httplib::Response& res) {
        cloud_request_t r = read(kind, req);
        cloud_reply_t reply;
        bool scripted = false;
        std::string usual;
        std::shared_ptr<const std::string> kept;  // a list's whole body, kept by the service
        {
            std::lock_guard guard(lock);
            // Choosing the reply, changing the model and logging share one locked section, so the
            // log order is also the order in which scripts were used up and model changes took
            // effect.
            auto q = scripts.find(key_of(r));
            if (q != scripts.end() && !q->second.empty()) {
                reply = std::move(q->second.front());
                q->second.pop_front();
                scripted = true;
            } else if (auto d = defaults.find(key_of(r)); d != defaults.end()) {
                reply = d->second;
                scripted = true;
            }
            // Looked up even when a reply is scripted, because a scripted normal reply without
            // result_xml falls back to this text.
            auto u = results.find(key_of(r));
            if (u != results.end())
                usual = u->second;
            else if (r.port_kind == 0 && r.path == "/Service/Clientex.asmx" &&
                     cloud_model_t::handles(r.operation)) {
                // The service does the work only for a well-formed request it answers normally.
                if (r.problem.empty() && !scripted) {
                    if (is_kept_list(r))
                        kept = kept_list_reply(r);
                    else
                        usual = model.answer(r.operation, r.params);
                    // An operation that may change the model makes the kept lists stale. Reads
                    // leave them, so repeated list requests share one built body.
                    if (!cloud_model_t::only_reads(r.operation)) list_replies.clear();
                }
            } else
                usual = "<Code>1</Code>";
            // Logged before the reply is sent, so a caller of wait_requests can see a request
            // whose client is still waiting.
            log.push_back(r);
        }
        changed.notify_all();
        // The fault names the first problem found, which tells the client's side what was wrong
        // with its request.
        if (!r.problem.empty() && !scripted) {
            reply.kind = cloud_reply_t::fault;
            reply.fault_text =
                "System.Web.Services.Protocols.SoapException: bad request: " + r.problem +
                "\n   at Quillmont.Services.Dispatch()";
        }
        if (reply.delay.count() > 0) {
            std::unique_lock guard(lock);
            // The lock is released during the wait, so other requests go on. Each logged request
            // wakes this wait too, and the predicate sends it back to sleep unless stop has been
            // called, which cuts the delay short.
            changed.wait_for(guard, reply.delay, [&] { return stopping; });
        }
        for (const std::string& c : reply.set_cookies) res.set_header("Set-Cookie", c);
        const std::string& ns = kind == 1 ? config.token_namespace : config.client_namespace;
        const std::string& op = r.operation;
        std::string response_open = "<" + op + "Response xmlns=\"" + ns + "\">";
        std::string response_close = "</" + op + "Response>";
        // Set only for a request without a problem and without a scripted reply, so no reply kind
        // is passed over by returning here.
        if (kept) {
            set_shared_body(res, std::move(kept), "application/soap+xml; charset=utf-8");
            return;
        }
        switch (reply.kind) {
            case cloud_reply_t::normal:
            case cloud_reply_t::empty_result: {
                // A view into usual or reply, both of which live until the envelope is built. An
                // empty result_xml means the usual result, so an empty Result element has to be
                // asked for with empty_result. For an operation of the model, usual is empty when
                // the reply is scripted, and the Result element then is empty too.
                const std::string_view inner =
                    reply.kind == cloud_reply_t::empty_result ? std::string_view()
                    : reply.result_xml.empty()                ? std::string_view(usual)
                                                              : std::string_view(reply.result_xml);
                set_body(res,
                         result_envelope(response_open, op, response_close, inner.size(),
                                         [&](std::string& out) { out.append(inner); }),
                         "application/soap+xml; charset=utf-8");
                break;
            }
            // Leaves out the Result element, so the Response element is there but empty.
            case cloud_reply_t::missing_level:
                res.set_content(envelope(response_open + response_close),
                                "application/soap+xml; charset=utf-8");
                break;
            case cloud_reply_t::not_xml:
                res.set_content("this is not XML <<", "text/plain; charset=utf-8");
                break;
            // The text can hold parts of the request, such as its path or SOAPAction, so it passes
            // through escaped before it goes into the envelope.
            case cloud_reply_t::fault:
                res.status = 500;
                res.set_content(
                    envelope("<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value>"
                             "</soap:Code><soap:Reason><soap:Text xml:lang=\"en\">" +
                             escaped(reply.fault_text) +
                             "</soap:Text></soap:Reason><soap:Detail /></soap:Fault>"),
                    "application/soap+xml; charset=utf-8");
                break;
            case cloud_reply_t::html_404:
                res.status = 404;
                res.set_content(
                    "<html><head><title>Not Found</title></head><body>The resource "
                    "cannot be found.</body></html>\r\n",
                    "text/html; charset=utf-8");
                break;
            // Sent without an envelope and with status 200, for an answer whose whole body the
            // script dictates.
            case cloud_reply_t::raw:
                res.set_content(reply.raw_body, "text/xml; charset=utf-8");
                break;
        }
    }

    // Makes, routes and binds both servers before starting a thread. A failure then throws while
    // no thread is running; destroying a thread object that is still joinable would end the
    // program.
    void start() {
        service = make_server();
        token = make_server();
        serve(*service, 0);
        serve(*token, 1);
        auto bind = [&](httplib::Server& s, uint16_t port) -> uint16_t {
            // Port 0 lets the system choose a free port. The chosen number is returned, so port()
            // and token_port() report the real one and not 0.
            if (port == 0) {
                int p = s.bind_to_any_port(config.host.c_str());
                if (p <= 0) throw std::runtime_error("cloud service: cannot bind");
                return static_cast<uint16_t>(p);
            }
            if (!s.bind_to_port(config.host.c_str(), port))
                throw std::runtime_error("cloud service: cannot bind");
            return port;
        };
        service_port = bind(*service, config.port);
        token_port = bind(*token, config.token_port);
        service_thread = std::thread([this] { service->listen_after_bind(); });
        token_thread = std::thread([this] { token->listen_after_bind(); });
        // Both sockets already listen (bind_to_port), so early connects wait in the backlog; but
        // a stop() before the accept loops run would be lost, so wait (bounded) until they do.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((!service->is_running() || !token->is_running()) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Can be called more than once, as when the destructor follows an explicit stop: later calls
    // find stopping set and return. The flag is set before the servers stop so that handlers in a
    // delay wake up and the joins do not wait for it.
    void stop() {
        {
            std::lock_guard guard(lock);
            if (stopping) return;
            stopping = true;
        }
        // Sent after the lock is released. Holding it through the joins would block handlers that
        // need it to finish.
        changed.notify_all();
        if (service) service->stop();
        if (token) token->stop();
        if (service_thread.joinable()) service_thread.join();
        if (token_thread.joinable()) token_thread.join();
    }
};

cloud_service_sim_t::cloud_service_sim_t() : cloud_service_sim_t(config_t{}) {}

// Host is checked before any socket is opened, and a name other than these three throws. The
// servers are running when the constructor returns, so port() can be used at once.
cloud_service_sim_t::cloud_service_sim_t(config_t config) : impl_(std::make_unique<impl>()) {
    if (config.host != "127.0.0.1" && config.host != "::1" && config.host != "localhost")
        throw std::invalid_argument("cloud service: loopback only");
    impl_->config = std::move(config);
    impl_->start();
}

// The server threads use impl through a plain pointer, so they must be joined before impl_ is
// destroyed.
cloud_service_sim_t::~cloud_service_sim_t() {
    impl_->stop();
}

void cloud_service_sim_t::stop() {
    impl_->stop();
}

// Needs no lock: the port is written once in start, before the threads begin.
uint16_t cloud_service_sim_t::port() const {
    return impl_->service_port;
}
uint16_t cloud_service_sim_t::token_port() const {
    return impl_->token_port;
}
const std::string& cloud_service_sim_t::host() const {
    return impl_->config.host;
}

// Queues one reply for one request. Two calls for "Authenticate" serve the next two such requests
// in that order, and the third gets the default or the usual answer. Management operations need
// the "Manage/" prefix, and "Update" scripts the update GET.
void cloud_service_sim_t::script(const std::string& op, cloud_reply_t reply) {
    std::lock_guard guard(impl_->lock);
    impl_->scripts[op].push_back(std::move(reply));
}

// Stays in force until replaced by another call and ranks below queued replies. It counts as
// scripted, so it also answers faulty requests and keeps the model from running.
void cloud_service_sim_t::set_default(const std::string& op, cloud_reply_t reply) {
    std::lock_guard guard(impl_->lock);
    impl_->defaults[op] = std::move(reply);
}

// Takes the inner XML of the Result element, or the whole document for "Update". Setting one for
// an operation the model handles puts this fixed text in place of the model's answer.
void cloud_service_sim_t::set_result(const std::string& op, std::string result_xml) {
    std::lock_guard guard(impl_->lock);
    impl_->results[op] = std::move(result_xml);
}

// Afterwards an operation the model handles is answered by the model again, and another SOAP
// operation gets "<Code>1</Code>".
void cloud_service_sim_t::clear_result(const std::string& op) {
    std::lock_guard guard(impl_->lock);
    impl_->results.erase(op);
}

void cloud_service_sim_t::set_model(cloud_model_t model) {
    std::lock_guard guard(impl_->lock);
    impl_->model = std::move(model);
    // The kept bodies were built from the old model. Replies already being sent hold their own
    // share and finish with the old list.
    impl_->list_replies.clear();
}

// Returns a snapshot taken under the lock; changes to it reach the service only through set_model.
cloud_model_t cloud_service_sim_t::model() const {
    std::lock_guard guard(impl_->lock);
    return impl_->model;
}

// Replaces the expected names for this service, or adds a check for an operation that had none.
// The key has the "Manage/" prefix for management operations.
void cloud_service_sim_t::expect_params(const std::string& op, std::vector<std::string> names) {
    std::lock_guard guard(impl_->lock);
    impl_->params[op] = std::move(names);
}

// Copies the whole log, so the caller can go through it while further requests arrive.
std::vector<cloud_request_t> cloud_service_sim_t::requests() const {
    std::lock_guard guard(impl_->lock);
    return impl_->log;
}

// Compares the bare operation name, without the "Manage/" prefix that script uses, so "BindDevice"
// finds requests on both paths. It takes no lock itself because requests() does, and locking twice
// would deadlock.
std::vector<cloud_request_t> cloud_service_sim_t::requests_of(const std::string& op) const {
    std::vector<cloud_request_t> out;
    for (auto& r : requests())
        if (r.operation == op) out.push_back(r);
    return out;
}

// Counts requests since the service was made, on both servers and including update GETs; to wait
// for one more, pass the present count plus 1. Returns false if the log is still shorter when the
// time is up.
bool cloud_service_sim_t::wait_requests(size_t n, std::chrono::milliseconds bound) const {
    std::unique_lock guard(impl_->lock);
    return impl_->changed.wait_for(guard, bound, [&] { return impl_->log.size() >= n; });
}

// Counts the distinct client address and port pairs that sent a POST. A connection used just for
// the update GET is not included, since numbers are given out in read.
size_t cloud_service_sim_t::connections() const {
    std::lock_guard guard(impl_->lock);
    return impl_->connection_ids[0].size();
}

size_t cloud_service_sim_t::token_connections() const {
    std::lock_guard guard(impl_->lock);
    return impl_->connection_ids[1].size();
}

// A request's time is added after its reply is written, so a client that has just received its
// answer may read a sum without it.
double cloud_service_sim_t::busy_cpu_seconds() const {
    std::lock_guard guard(impl_->lock);
    return impl_->busy_cpu;
}

}  // namespace kx::sim
