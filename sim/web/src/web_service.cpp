/*
 * Runs an HTTP or HTTPS server that plays the web service: SOAP operations, picture uploads,
 * pictures, attendance and HTML pages. A request is first recorded by its head, then its route
 * adds the body to the record, lets a set fault answer in its place, and otherwise answers from
 * the model. Handlers run on the server's threads while the owner sets faults and reads records,
 * so the model, sessions, faults and records are shared under one mutex. Stopping must wake the
 * stalled handlers before it waits for the server's thread.
 */
#include "sim/web_service.h"

#include <httplib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>

#include <atomic>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "account_pages.h"
#include "picture_uploads.h"
#include "ranking_pages.h"
#include "sim/xml.h"
#include "sim_pictures.h"
#include "soap_operations.h"
#include "soap_reply.h"

namespace kx::sim {

// The digest as lower-case hex, two digits a byte: the byte 10 becomes "0a".
std::string md5_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    // Two digits and the terminating zero that snprintf writes.
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string xml_escape(const std::string& text) {
    return escaped(text);
}

namespace {

// The longest a stalled request is held: the service never keeps a thread for ever.
constexpr auto kMaxStall = std::chrono::seconds(30);

// The text of the node and all below it, with entities resolved. libxml allocates the buffer, so
// it is copied into the string and then freed here.
std::string element_text(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// libxml keeps the prefix apart from the name, so "soap:Body" and "s:Body" both give "Body". The
// namespace itself is not looked at.
std::string local_name(xmlNode* node) {
    return reinterpret_cast<const char*>(node->name);
}

// Starts at the node itself and skips texts and comments. To step on, callers pass `node->next`;
// passing the element itself would return it again and loop for ever.
xmlNode* first_element(xmlNode* node) {
    for (; node; node = node->next)
        if (node->type == XML_ELEMENT_NODE) return node;
    return nullptr;
}

// Reads the SOAP 1.1 envelope into the request record; false when it is not one.
bool parse_envelope(const std::string& body, web_request_t& request) {
    // The options keep the parser off the network, turn CDATA into plain text and keep its
    // messages off the error output. The encoding is fixed as UTF-8, whatever the XML declaration
    // says.
    xmlDoc* doc = xmlReadMemory(body.data(), int(body.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA |
                                    XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    // Turns true only once a Body with an operation element is found. On false the record may
    // still hold credentials from the Header.
    bool ok = false;
    xmlNode* envelope = xmlDocGetRootElement(doc);
    if (envelope && local_name(envelope) == "Envelope") {
        for (xmlNode* part = first_element(envelope->children); part;
             part = first_element(part->next)) {
            if (local_name(part) == "Header") {
                for (xmlNode* h = first_element(part->children); h; h = first_element(h->next)) {
                    if (local_name(h) != "AuthUser") continue;
                    for (xmlNode* f = first_element(h->children); f; f = first_element(f->next)) {
                        if (local_name(f) == "UserName") request.auth_user = element_text(f);
                        if (local_name(f) == "Key") request.auth_key = element_text(f);
                    }
                }
            } else if (local_name(part) == "Body") {
                // The first element in the Body is the operation and its children are the
                // parameters. A parameter given twice keeps its last value.
                if (xmlNode* op = first_element(part->children)) {
                    request.operation = local_name(op);
                    for (xmlNode* p = first_element(op->children); p; p = first_element(p->next))
                        request.params[local_name(p)] = element_text(p);
                    ok = true;
                }
            }
        }
    }
    // The nodes go with the document; what the record needs was copied into strings above.
    xmlFreeDoc(doc);
    return ok;
}

// Finds one cookie in a header such as "a=1; sid=x=y": "sid" gives "x=y", as the pair is cut at
// its first '='. A missing cookie and an empty one both give an empty text.
std::string cookie_value(const std::string& header, const std::string& name) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(pos, end - pos);
        // Browsers put a space after each ';', which would otherwise become part of the name.
        const auto first = pair.find_first_not_of(' ');
        if (first != std::string::npos) pair = pair.substr(first);
        const auto eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        pos = end + 1;
    }
    return {};
}

// 24 characters of digits and lower-case letters, none of which needs quoting in a cookie.
std::string random_token() {
    std::random_device device;
    std::string token;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 24; ++i) token += digits[device() % 36];
    return token;
}

}  // namespace

// The fields are joined in this order with nothing between them, so a sender must use the same
// order and the same texts. The digest is in upper case, unlike that of md5_hex.
std::string attendance_hash(long long type, const std::string& lng, const std::string& lat,
                            const std::string& addr, const std::string& remark,
                            const std::string& images, const std::string& time,
                            const std::string& agent_id) {
    std::string hash =
        md5_hex(std::to_string(type) + lng + lat + addr + remark + images + time + agent_id);
    for (char& c : hash) c = char(std::toupper(static_cast<unsigned char>(c)));
    return hash;
}

namespace {

// The check-in record when it holds the nine members, "type" 1 or 2, and its hash is the digest
// of the others; nothing otherwise.
std::optional<web_attendance_t> read_attendance(const std::string& body) {
    namespace pt = boost::property_tree;
    // A missing member makes get() throw, and so does text that is not JSON; both end in the catch
    // below. Members present but empty pass this step, and only the address and the images must
    // then hold something.
    pt::ptree json;
    try {
        std::istringstream in(body);
        pt::read_json(in, json);
        web_attendance_t a;
        // Read as text: boost's numeric translator trips the sanitizer build's warnings.
        const std::string type = json.get<std::string>("type");
        // Anything but "1" or "2" becomes 0, which the check below refuses.
        a.type = type == "1" ? 1 : type == "2" ? 2 : 0;
        a.lng = json.get<std::string>("lng");
        a.lat = json.get<std::string>("lat");
        a.addr = json.get<std::string>("addr");
        // Needed for the digest only; the returned record does not carry it.
        const std::string remark = json.get<std::string>("remark");
        a.images = json.get<std::string>("images");
        a.time = json.get<std::string>("time");
        a.agent_id = json.get<std::string>("agentId");
        const std::string hash = json.get<std::string>("hash");
        // The hash is compared as text, so one sent in lower case is refused.
        if ((a.type != 1 && a.type != 2) || a.addr.empty() || a.images.empty() ||
            hash !=
                attendance_hash(a.type, a.lng, a.lat, a.addr, remark, a.images, a.time, a.agent_id))
            return std::nullopt;
        return a;
    } catch (const pt::ptree_error&) {
        return std::nullopt;
    }
}

}  // namespace

// The state behind the service and the handlers of its routes. The constructor sets the
// configuration, server and port before the thread starts, and the handlers then read
// configuration and port without the lock. Methods ending in "_locked" expect the caller to hold
// the mutex, which is not recursive: locking again inside them would hang.
struct web_service_t::impl_t {
    web_config_t config;
    web_model_t model;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    // The port really bound, which differs from the configured one when that is 0.
    int port = 0;

    mutable std::mutex mutex;
    // Notified when the faults change or the service stops, so that stalled requests look again.
    std::condition_variable released;
    bool stopping = false;
    // In the order the heads arrived. Handlers find their entry by its index, so entries must not
    // be reordered or removed singly.
    std::vector<web_request_t> requests;
    // By path without the query. A path has one fault at a time.
    std::map<std::string, web_fault_t> faults;
    std::map<std::string, std::string> sessions;  // session token -> user id
    picture_uploads_t uploads;

    soap_reply_t soap() const { return soap_reply_t{config.service_namespace}; }

    // The signed-in user of the session cookie; the lock is held.
    web_user_t* session_user_locked(const httplib::Request& req) {
        // No cookie gives an empty token, which is refused below even before the map's answer
        // counts. The pointer returned leads into the model's users and must not outlive the lock.
        const std::string token =
            cookie_value(req.get_header_value("Cookie"), config.session_cookie);
        const auto it = sessions.find(token);
        if (token.empty() || it == sessions.end()) return nullptr;
        return model.find_user_by_id(it->second);
    }

    // A copy of the session's user (the model may change once the lock is let go).
    std::optional<web_user_t> session_user(const httplib::Request& req) {
        std::lock_guard lock(mutex);
        const web_user_t* user = session_user_locked(req);
        return user ? std::optional<web_user_t>(*user) : std::nullopt;
    }

    // The user an operation runs for: the credentials header, else the session cookie; the lock
    // is held.
    web_user_t* caller_locked(const httplib::Request& req, const web_request_t& record) {
        // A user name in the header decides alone: with a wrong key the caller is nobody, even if
        // the session cookie is good.
        if (!record.auth_user.empty()) {
            const web_user_t* user = model.find_user(record.auth_user);
            // find_user gives a const user, so the user is looked up again by id for a pointer the
            // operations may write through.
            return user && user->password == record.auth_key ? model.find_user_by_id(user->id)
                                                             : nullptr;
        }
        return session_user_locked(req);
    }

    // The request being handled on this thread: the routing runs before the body is read, so
    // the route adds the body (and what it holds) to the record made there.
    static size_t& current_record() {
        // One index per worker thread. It works because the server handles a request from
        // pre-routing to its route on the same thread.
        thread_local size_t index = 0;
        return index;
    }

    // Called first in each route, so that a request answered by a fault is recorded with its body
    // too.
    void complete_record(const httplib::Request& req, const web_request_t* soap = nullptr) {
        std::lock_guard lock(mutex);
        // The records may have been cleared since the head came; then there is nothing to
        // complete.
        if (current_record() >= requests.size()) return;
        web_request_t& record = requests[current_record()];
        record.body_time = std::chrono::steady_clock::now();
        record.body = req.body;
        record.files = req.files.size();
        // Given for the SOAP route even when the envelope didn't parse, in which case the
        // operation is empty.
        if (soap) {
            record.operation = soap->operation;
            record.params = soap->params;
            record.auth_user = soap->auth_user;
            record.auth_key = soap->auth_key;
        }
    }

    // Records the request; its body comes later (see complete_record).
    httplib::Server::HandlerResponse pre_route(const httplib::Request& req, httplib::Response&) {
        web_request_t record;
        record.head_time = std::chrono::steady_clock::now();
        record.method = req.method;
        record.path = req.path;
        const auto q = req.target.find('?');
        // The query as it was sent, still percent-encoded.
        if (q != std::string::npos) record.query = req.target.substr(q + 1);
        record.content_type = req.get_header_value("Content-Type");
        record.cookie = req.get_header_value("Cookie");

        std::lock_guard lock(mutex);
        // The index is taken and the record added under one lock, or two requests arriving
        // together could get the same index.
        current_record() = requests.size();
        requests.push_back(record);
        // Tells the server to go on to the body and the routes; any other value would end the
        // request here.
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // Answers the request when a fault is set for its path, and for its SOAP `operation` when
    // the fault names one (after its body was read, so that the client is not cut off while
    // sending); true when it did.
    bool apply_fault(const httplib::Request& req, httplib::Response& res,
                     const std::string& operation = {}) {
        // A unique_lock, as the wait below has to let go of it while the request is stalled.
        std::unique_lock lock(mutex);
        auto it = faults.find(req.path);
        // `times` counts down to 0, where the fault is spent; a negative value is never counted
        // down and lasts until it is replaced or cleared.
        if (it == faults.end() || it->second.times == 0) return false;
        if (!it->second.operation.empty() && it->second.operation != operation) return false;
        // The first `skip` matching requests pass. With skip 1 and times 2, the first is answered
        // normally, the second and third by the fault, and the fourth normally again.
        if (it->second.skip > 0) {
            --it->second.skip;
            return false;
        }
        // Works on a copy: during the wait the fault may be replaced or erased, and `it` must not
        // be used after that.
        web_fault_t fault = it->second;
        if (it->second.times > 0) --it->second.times;
        if (fault.stall) {
            // Held until the service stops, the fault is cleared, one without a stall replaces it,
            // or the longest stall has passed. The path is looked up afresh on each wake-up. The
            // answer is then 503 in all four cases.
            released.wait_for(lock, kMaxStall, [&] {
                auto f = faults.find(req.path);
                return stopping || f == faults.end() || !f->second.stall;
            });
            res.status = 503;
            return true;
        }
        // A fault without a status leaves the normal answer in place, though it has used up one of
        // its times.
        if (fault.status == 0) return false;
        res.status = fault.status;
        if (!fault.reason.empty()) res.reason = fault.reason;
        if (!fault.location.empty()) res.set_header("Location", fault.location);
        for (const auto& [name, value] : fault.headers) res.set_header(name, value);
        const std::string type = fault.content_type.empty() ? "text/plain" : fault.content_type;
        // One byte more than the body is promised, so the length is above zero even for an empty
        // body.
        if (fault.cut) {
            // The length promised, and not a byte of it: the provider's refusal closes the
            // connection after the headers.
            res.set_content_provider(fault.body.size() + 1, type,
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            return true;
        }
        res.set_content(fault.body, type);
        return true;
    }

    // The steps are in a fixed order: parse, record, fault, then the answer. The fault comes
    // before the check of the envelope, so a body that didn't parse can still meet a fault,
    // provided that fault names no operation.
    void soap_route(const httplib::Request& req, httplib::Response& res) {
        web_request_t record;
        const bool parsed = parse_envelope(req.body, record);
        complete_record(req, &record);
        if (apply_fault(req, res, record.operation)) return;
        if (!parsed) {
            res.status = 400;
            res.set_content(soap().fault("soap:Client", "The request is not a SOAP envelope."),
                            "text/xml; charset=utf-8");
            return;
        }
        const soap_reply_t reply = soap();
        const std::string& op = record.operation;
        // Signing in is handled here and not among the other operations, since it has to set a
        // cookie and add a session.
        if (op == "AuthenticateV2") {
            std::optional<web_user_t> user;
            {
                // The user is copied, so the password can be checked after the lock is released. A
                // missing parameter reads as an empty text.
                std::lock_guard lock(mutex);
                if (const web_user_t* found = model.find_user(record.params["name"])) user = *found;
            }
            if (!user || user->password != record.params["pass"]) {
                // An unknown name and a wrong password get the same answer: status 0 with the
                // message, at HTTP status 200.
                res.set_content(reply.status(op, 0, "用户名或密码错误"), "text/xml; charset=utf-8");
                return;
            }
            const std::string token = random_token();
            {
                std::lock_guard lock(mutex);
                // The session keeps the user's id, so later requests see the user as the model
                // then has it. Each sign-in adds a session and leaves earlier ones in place.
                sessions[token] = user->id;
            }
            res.set_header("Set-Cookie", config.session_cookie + "=" + token + "; path=/");
            res.set_content(reply.status(op, 1, ""), "text/xml; charset=utf-8");
            return;
        }
        soap_answer_t answer;
        bool known = false;
        {
            // Held for the whole operation: the context refers to the model itself and points to
            // the caller within it. An operation therefore must not call anything that takes this
            // mutex.
            std::lock_guard lock(mutex);
            soap_context_t context{model,
                                   caller_locked(req, record),
                                   record,
                                   reply,
                                   config.host + ":" + std::to_string(port),
                                   config.share_base,
                                   own_address() + "/upload/"};
            known = answer_operation(context, answer);
        }
        if (known) {
            // The operation may choose its own status and reason, such as for a refused parameter;
            // the reason is set only when there is one.
            res.status = answer.status;
            if (!answer.reason.empty()) res.reason = answer.reason;
            res.set_content(answer.body, "text/xml; charset=utf-8");
            return;
        }
        // SOAP 1.1 sends a fault with HTTP status 500.
        res.status = 500;
        res.reason = "Internal Server Error";
        res.set_content(reply.fault("soap:Client", "Unknown operation " + op),
                        "text/xml; charset=utf-8");
    }

    void upload_route(const httplib::Request& req, httplib::Response& res) {
        // The fault is tried before the upload is handled, so a request answered by a fault stores
        // no picture.
        complete_record(req);
        if (apply_fault(req, res)) return;
        res.set_content(uploads.upload(req, config.upload_hash_word, own_address() + "/upload/"),
                        "text/plain; charset=utf-8");
    }

    // The pictures the upload stored, at the addresses it answered with; another name is one of
    // the model's pictures (see serve_model_picture).
    void uploaded_route(const httplib::Request& req, httplib::Response& res) {
        complete_record(req);
        if (apply_fault(req, res)) return;
        // The first group of the route's pattern: "/upload/a.jpg" gives "a.jpg".
        const std::string name = req.matches.size() > 1 ? std::string(req.matches[1]) : "";
        const auto picture = uploads.find(name);
        // The model's own report pictures are named without an upload: served like the others.
        if (!picture) {
            // Uploaded pictures come first, then the inline ones, then the model's. The last step
            // answers any name, so it has to stay last.
            if (serve_avatar(name, res)) return;
            serve_model_picture(name, res);
            return;
        }
        res.set_content(picture->bytes, picture->content_type.empty() ? "application/octet-stream"
                                                                      : picture->content_type);
    }

    // An avatar sent inline with "UpdateProfile".
    bool serve_avatar(const std::string& name, httplib::Response& res) {
        // The same map holds the icons sent with "AddShop": the first store added to the default
        // model has id 13 and its icon is "shop-13.jpg".
        std::lock_guard lock(mutex);
        const auto it = model.avatars.find(name);
        if (it == model.avatars.end()) return false;
        // The type is told from the first bytes: a PNG starts with 0x89 and "PNG", and anything
        // else is sent as JPEG.
        res.set_content(it->second,
                        it->second.rfind("\x89PNG", 0) == 0 ? "image/png" : "image/jpeg");
        return true;
    }

    // False when the path is not an account page, and the response is then untouched, so that the
    // caller can try the next kind of page. The page is built under the lock because it works on
    // the shared model.
    bool serve_account_page(const std::string& path, const std::optional<web_user_t>& user,
                            httplib::Response& res) {
        int status = 200;
        std::string html;
        {
            std::lock_guard lock(mutex);
            if (!account_page(path, user ? &*user : nullptr, model, status, html)) return false;
        }
        res.status = status;
        res.set_content(html, "text/html; charset=utf-8");
        return true;
    }

    // Works as serve_account_page does, with the period taken from the request's parameters; a
    // missing date arrives as an empty text.
    bool serve_ranking_page(const httplib::Request& req, const std::optional<web_user_t>& user,
                            httplib::Response& res) {
        int status = 200;
        std::string html;
        {
            std::lock_guard lock(mutex);
            if (!ranking_page(req.path, req.get_param_value("startDate"),
                              req.get_param_value("endDate"), user ? &*user : nullptr, model,
                              status, html))
                return false;
        }
        res.status = status;
        res.set_content(html, "text/html; charset=utf-8");
        return true;
    }

    std::string own_address() const {
        return std::string(config.cert_file.empty() ? "http" : "https") + "://" + config.host +
               ":" + std::to_string(port);
    }

    // Attendance check-in: answers "ResultCode" 1 for a signed-in caller (by the session cookie).
    void sign_route(const httplib::Request& req, httplib::Response& res) {
        complete_record(req);
        if (apply_fault(req, res)) return;
        const std::optional<web_user_t> user = session_user(req);
        std::string refusal;
        std::optional<web_attendance_t> record;
        // The session is checked before the body is read as a record, so a caller who is not
        // signed in gets that message even for a bad record. An empty refusal means both checks
        // passed and `record` is set.
        if (!user)
            refusal = "请重新登录";
        else if (!(record = read_attendance(req.body)))
            refusal = "记录不完整或校验失败";
        if (!refusal.empty()) {
            res.set_content("{\"ResultCode\":0,\"Message\":\"" + refusal + "\"}",
                            "application/json; charset=utf-8");
            return;
        }
        // The user comes from the session, not from the body, which names none.
        record->user_id = user->id;
        {
            std::lock_guard lock(mutex);
            model.attendance.push_back(*record);
        }
        res.set_content(
            "{\"ResultCode\":1,\"Message\":\"签到成功\",\"UserId\":\"" + user->id + "\"}",
            "application/json; charset=utf-8");
    }

    // Pictures for the image loader: any name is a small orange PNG that may be cached for a
    // day, a name starting "store" a store's front, one starting "alarm" a camera's view; names
    // starting "missing" are not found, "broken" ones are not an image, "declared-huge" ones a PNG
    // whose header declares 30,000 x 30,000 pixels (a hostile server's), and "declared-8192" ones a
    // small JPEG whose header declares 8,192 x 8,192 (within the size a picture may declare, and
    // decodable).
    void image_route(const httplib::Request& req, httplib::Response& res) {
        complete_record(req);
        if (apply_fault(req, res)) return;
        // Unlike the upload route, this one goes straight to the model's pictures and looks at
        // neither uploads nor avatars.
        serve_model_picture(req.matches.size() > 1 ? std::string(req.matches[1]) : "", res);
    }

    static void serve_model_picture(const std::string& name, httplib::Response& res) {
        // Testing rfind from position 0 asks whether the name starts with the word. This case
        // returns before the cache header is set, so a "not found" carries no caching time.
        if (name.rfind("missing", 0) == 0) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        res.set_header("Cache-Control", "max-age=86400");
        // The kind of picture depends on the start of the name alone: "store-401.png" gives the
        // store front, and a name that fits none of these gives the plain picture.
        if (name.rfind("broken", 0) == 0)
            res.set_content("not a picture", "image/png");
        else if (name.rfind("declared-huge", 0) == 0)
            res.set_content(png_declaring(30000, 30000), "image/png");
        else if (name.rfind("declared-8192", 0) == 0)
            res.set_content(jpeg_declaring(8192, 8192), "image/jpeg");
        else if (name.rfind("store", 0) == 0)
            res.set_content(store_front_png(), "image/png");
        else if (name.rfind("alarm", 0) == 0)
            res.set_content(alarm_snapshot_png(), "image/png");
        else
            res.set_content(plain_png(), "image/png");
    }

    // Serves GET and POST alike. Account pages are tried first, then the rankings, and what
    // neither knows gets a simple page, so no path under these patterns ends in "not found". The
    // user may be absent; each page then decides what to show.
    void page_route(const httplib::Request& req, httplib::Response& res) {
        complete_record(req);
        if (apply_fault(req, res)) return;
        const std::optional<web_user_t> user = session_user(req);
        if (serve_account_page(req.path, user, res)) return;
        if (serve_ranking_page(req, user, res)) return;
        // Any other statistics page: its name and the user it is for, never the session.
        std::string html =
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + xml_escape(req.path) +
            "</title></head><body style=\"font-family:sans-serif\"><h1 id=\"title\">统计 " +
            xml_escape(req.path) + "</h1><p id=\"user\">" +
            (user ? xml_escape(user->real_name) : std::string("未登录")) + "</p></body></html>";
        res.set_content(html, "text/html; charset=utf-8");
    }
};

// Sets everything up in order: model, server, routes, port, thread. When it returns, the port is
// bound and requests can be sent. It throws when the model file can't be read, the certificate or
// key doesn't load, or the port can't be bound.
web_service_t::web_service_t(web_config_t config) : impl_(std::make_unique<impl_t>()) {
    impl_->config = std::move(config);
    // A model given directly goes before a model file, and the built-in sample is used when there
    // is neither. The model is moved out and the optional reset, so one copy is left to work on.
    if (impl_->config.model) {
        impl_->model = std::move(*impl_->config.model);
        impl_->config.model.reset();
    } else {
        impl_->model = impl_->config.model_file.empty() ? default_web_model()
                                                        : load_web_model(impl_->config.model_file);
    }
    if (impl_->config.cert_file.empty()) {
        impl_->server = std::make_unique<httplib::Server>();
    } else {
        auto tls = std::make_unique<httplib::SSLServer>(impl_->config.cert_file.c_str(),
                                                        impl_->config.key_file.c_str());
        if (!tls->is_valid()) throw std::runtime_error("web service: bad certificate or key");
        impl_->server = std::move(tls);
    }
    // The handlers keep this plain pointer. It stays good because the state lives on the heap and
    // stop() joins the thread before the state is destroyed.
    auto* impl = impl_.get();
    auto& server = *impl->server;
    // One request per connection: an idle kept-alive connection would hold a worker (and the
    // service's stop) for the keep-alive time.
    server.set_keep_alive_max_count(1);
    // Runs ahead of the routes, so a request for a path without a route is recorded as well,
    // though without its body.
    server.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        return impl->pre_route(req, res);
    });
    server.Post("/service/clientex.asmx",
                [impl](const httplib::Request& req, httplib::Response& res) {
                    impl->soap_route(req, res);
                });
    server.Post("/Inspect.aspx", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->upload_route(req, res);
    });
    server.Get("/upload/(.*)", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->uploaded_route(req, res);
    });
    server.Post("/api/Attendance/Sign",
                [impl](const httplib::Request& req, httplib::Response& res) {
                    impl->sign_route(req, res);
                });
    server.Get("/images/(.*)", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->image_route(req, res);
    });
    // A page's form may post to a page of its own.
    for (const char* pattern : {"/app/.*", "/App/.*", "/ShopPatrol/.*"}) {
        server.Get(pattern, [impl](const httplib::Request& req, httplib::Response& res) {
            impl->page_route(req, res);
        });
        server.Post(pattern, [impl](const httplib::Request& req, httplib::Response& res) {
            impl->page_route(req, res);
        });
    }
    // Port 0 asks the system for a free one, which port() and base_address() then report. A failed
    // bind gives a value that is not positive in both cases.
    if (impl->config.port == 0)
        impl->port = server.bind_to_any_port(impl->config.host);
    else
        impl->port =
            server.bind_to_port(impl->config.host, impl->config.port) ? impl->config.port : -1;
    // Thrown before the thread exists: the destructor doesn't run for a constructor that throws,
    // and destroying a thread not yet joined would end the program.
    if (impl->port <= 0) throw std::runtime_error("web service: cannot listen");
    // The socket listens from here on; the thread accepts what queued meanwhile.
    impl->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    // The server's stop() only reaches a running accept loop: wait (bounded) until it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Without this wait, a stop() right after construction could come before the accept loop and
    // leave the join waiting.
    while (!impl->server->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

web_service_t::~web_service_t() {
    stop();
}

// Ends the service and returns once its thread is done. A second call, such as the destructor's
// after an explicit stop, finds no thread to join.
void web_service_t::stop() {
    {
        // Set under the lock, so a handler about to wait can't miss it between its check and its
        // sleep.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    // Has to come before the join: a stalled handler would otherwise hold it up for as long as the
    // stall may last.
    impl_->released.notify_all();
    if (impl_->server) impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

uint16_t web_service_t::port() const {
    // The cast loses nothing, as the constructor refuses a port that is not positive.
    return uint16_t(impl_->port);
}

std::string web_service_t::base_address() const {
    return impl_->own_address();
}

// A copy, so it can be read while requests go on arriving. One whose route hasn't run yet shows
// its head and an empty body.
std::vector<web_request_t> web_service_t::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

// Compares the whole path without the query; each match adds 1.
size_t web_service_t::count(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    size_t n = 0;
    for (const auto& r : impl_->requests) n += r.path == path;
    return n;
}

// A request still being handled may find its index beyond the end afterwards; complete_record then
// leaves it out.
void web_service_t::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

// Replaces the path's fault along with its counters. The notice lets requests stalled on that path
// go if the new fault doesn't stall; under another stall they wait on.
void web_service_t::set_fault(const std::string& path, web_fault_t fault) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->faults[path] = std::move(fault);
    }
    impl_->released.notify_all();
}

// Requests stalled at this moment are let go and answered with 503, not with their normal answer.
void web_service_t::clear_faults() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->faults.clear();
    }
    impl_->released.notify_all();
}

// Changes the time kept in the model, under the lock since operations may be reading it.
void web_service_t::set_now(const std::string& server_time) {
    std::lock_guard lock(impl_->mutex);
    impl_->model.now = server_time;
}

// A copy taken under the lock, for seeing what requests have changed, such as added stores,
// renamed devices or check-ins. Changing the copy has no effect on the service.
web_model_t web_service_t::model() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->model;
}

}  // namespace kx::sim
