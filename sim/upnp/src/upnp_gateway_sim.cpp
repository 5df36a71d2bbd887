/*
 * Plays a home router's UPnP side on two threads: one answers multicast searches, the other serves
 * the device description and the SOAP control address. A client's path runs from the search reply,
 * whose LOCATION carries the HTTP port, to the description, whose control URL leads to the action
 * handler. Both threads and the caller's queries share one state block under a single mutex, and a
 * condition variable wakes waiting callers when a search or action arrives or a mapping is
 * changed. The HTTP port is bound before the search thread starts, because the replies quote it.
 */
#include "sim/upnp_gateway_sim.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kx::sim {

namespace {

constexpr const char* k_service = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* k_gateway = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

// Nests three devices, gateway, WAN device and WAN connection device, since a client walks down
// this tree to find the WANIPConnection service. Its controlURL must stay equal to the path the
// constructor registers for POST, and the first UDN equal to the uuid in the USN of the search
// replies.
std::string description() {
    return std::string(
               "<?xml version=\"1.0\"?>\r\n"
               "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
               "<specVersion><major>1</major><minor>0</minor></specVersion>"
               "<device><deviceType>") +
           k_gateway +
           "</deviceType><friendlyName>Simulated gateway</friendlyName>"
           "<manufacturer>kx</manufacturer><modelName>kx_upnp_sim</modelName>"
           "<UDN>uuid:6b1f3c2e-0000-4000-8000-00000000a001</UDN>"
           "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
           "<UDN>uuid:6b1f3c2e-0000-4000-8000-00000000a002</UDN>"
           "<serviceList><service>"
           "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
           "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>"
           "<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL>"
           "<SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>"
           "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</"
           "deviceType>"
           "<UDN>uuid:6b1f3c2e-0000-4000-8000-00000000a003</UDN>"
           "<serviceList><service><serviceType>" +
           k_service +
           "</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
           "<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>"
           "<SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
           "</device></deviceList></device></deviceList></device></root>\r\n";
}

const char* envelope_head() {
    return "<?xml version=\"1.0\"?>\r\n"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
}

// Builds the success envelope: the element is the action name plus "Response", in the service's
// namespace, with the values in the order given. An empty list gives an empty response element,
// which is how AddPortMapping and DeletePortMapping report success. Values are inserted as they
// are, without XML escaping.
std::string answer(const std::string& action,
                   const std::vector<std::pair<std::string, std::string>>& values) {
    std::string body = envelope_head();
    body += "<u:" + action + "Response xmlns:u=\"" + k_service + "\">";
    for (const auto& [name, value] : values) body += "<" + name + ">" + value + "</" + name + ">";
    body += "</u:" + action + "Response></s:Body></s:Envelope>\r\n";
    return body;
}

// The UPnP error number travels inside the SOAP fault's detail element; the faultstring is always
// "UPnPError". Callers send this body with HTTP status 500.
std::string fault(int code, const char* text) {
    return std::string(envelope_head()) +
           "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
           "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
           std::to_string(code) + "</errorCode><errorDescription>" + text +
           "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>\r\n";
}

// The texts accompany the codes that the action handler produces, plus some that a test may script
// through refuse_code. An unlisted scripted code is still sent as its number, with the text
// "Error".
const char* error_text(int code) {
    switch (code) {
        case 401:
            return "Invalid Action";
        case 402:
            return "Invalid Args";
        case 501:
            return "Action Failed";
        case 606:
            return "Action not authorized";
        case 714:
            return "NoSuchEntryInArray";
        case 718:
            return "ConflictInMappingEntry";
        case 725:
            return "OnlyPermanentLeasesSupported";
        default:
            return "Error";
    }
}

// The text of <name>...</name> in a request body (either without a prefix or with one).
std::string arg(const std::string& body, const std::string& name) {
    // The result is empty both when the element is absent and when it has no text, so callers
    // cannot tell the two apart. The closing tag is searched for only after the opening one.
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const auto a = body.find(open);
    if (a == std::string::npos) return {};
    const auto b = body.find(close, a + open.size());
    if (b == std::string::npos) return {};
    return body.substr(a + open.size(), b - a - open.size());
}

// The header value of a search request (case-insensitive name), without surrounding blanks.
std::string header(const std::string& request, const std::string& name) {
    // The search runs on a lower-case copy, while the value is cut from the original so that its
    // case survives. Lower-casing byte by byte keeps the length, so an offset found in one string
    // holds in the other.
    std::string lower = request;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading newline ties the name to the start of a line. Without it, "ST:" would also match
    // the end of "HOST:".
    std::string key = "\n" + name + ":";
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find(key);
    if (at == std::string::npos) return {};
    auto start = at + key.size();
    // A line normally ends in CR LF; a bare LF is accepted too, and a value with neither runs to
    // the end of the datagram.
    auto end = request.find('\r', start);
    if (end == std::string::npos) end = request.find('\n', start);
    std::string value =
        request.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

// The comparisons with rfind at position 0 are prefix tests, so the version number is left open: a
// search for InternetGatewayDevice:2 is answered just like one for :1.
bool wanted(const std::string& st) {
    return st == "ssdp:all" || st == "upnp:rootdevice" ||
           st.rfind("urn:schemas-upnp-org:device:InternetGatewayDevice:", 0) == 0 ||
           st.rfind("urn:schemas-upnp-org:device:WANDevice:", 0) == 0 ||
           st.rfind("urn:schemas-upnp-org:device:WANConnectionDevice:", 0) == 0 ||
           st.rfind("urn:schemas-upnp-org:service:WANIPConnection:", 0) == 0;
}

}  // namespace

// State shared by the HTTP thread, the search thread and the caller. `lock` guards the counters,
// the recorded actions, the mappings and the parts of `config` read while serving; `port` needs no
// lock because it is set before the search thread starts and not changed afterwards.
struct upnp_gateway_sim_t::impl {
    upnp_gateway_config_t config;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    int searches = 0;
    // Starts at config.conflicts and counts down; the configured value itself stays as it was.
    int conflicts_left = 0;
    std::vector<upnp_action_t> actions;
    std::map<std::string, upnp_mapping_t> mappings;

    httplib::Server server;
    unsigned short port = 0;
    std::thread http_thread;
    // -1 marks a descriptor that was not opened, which stop() relies on when the constructor fails
    // halfway.
    int ssdp = -1;
    int stop_fd = -1;
    std::thread ssdp_thread;
    std::atomic<bool> stopped{false};

    // Handles one SOAP request: takes the action from the header, gathers the known arguments,
    // applies the action to the mappings under the lock and records it, then writes the response
    // after releasing the lock. An error is carried in record.error, so the record and the reply
    // always agree.
    void control(const httplib::Request& req, httplib::Response& res) {
        std::string action = req.get_header_value("SOAPAction");
        // The header has the form "service-type#Action", usually in quotes. With the quotes
        // removed, the text after '#' is the action; without a '#' the name becomes empty, and the
        // request ends as error 401 and is still recorded.
        action.erase(std::remove(action.begin(), action.end(), '"'), action.end());
        const auto hash = action.find('#');
        action = hash == std::string::npos ? std::string{} : action.substr(hash + 1);
        upnp_action_t record{action, {}, 0};
        for (const char* name :
             {"NewRemoteHost", "NewExternalPort", "NewProtocol", "NewInternalPort",
              "NewInternalClient", "NewEnabled", "NewPortMappingDescription", "NewLeaseDuration"}) {
            if (std::string v = arg(req.body, name); !v.empty()) record.args[name] = v;
        }
        std::string body;
        {
            std::lock_guard guard(lock);
            // Indexing with [] adds an empty entry when the argument was not sent, so a recorded
            // action can show NewExternalPort or NewProtocol with empty text.
            const std::string ext = record.args["NewExternalPort"];
            const bool tcp = record.args["NewProtocol"] == "TCP";
            if (action == "GetStatusInfo") {
                body = answer(action, {{"NewConnectionStatus", "Connected"},
                                       {"NewLastConnectionError", "ERROR_NONE"},
                                       {"NewUptime", "1000"}});
            } else if (action == "GetExternalIPAddress") {
                body = answer(action, {{"NewExternalIPAddress", config.external_ip}});
            } else if (action == "AddPortMapping") {
                const auto found = mappings.find(ext);
                // A port counts as taken only when a different client holds it. The same client
                // may repeat its request, which overwrites the entry and so renews its lease and
                // description.
                const bool taken = found != mappings.end() && found->second.internal_client !=
                                                                  record.args["NewInternalClient"];
                // The order of the checks decides what a scripted conflict is spent on. Malformed
                // requests and scripted refusals come first and leave conflicts_left alone. With
                // conflicts = 2, the first two well-formed requests get 718 and the third is
                // stored, unless another client holds the port.
                if (ext.empty() || !tcp || record.args["NewInternalPort"].empty()) {
                    record.error = 402;
                } else if (config.refuse_code) {
                    record.error = config.refuse_code;
                } else if (conflicts_left > 0 || taken) {
                    if (conflicts_left > 0) --conflicts_left;
                    record.error = 718;
                } else {
                    mappings[ext] = upnp_mapping_t{
                        record.args["NewInternalClient"], record.args["NewInternalPort"],
                        record.args["NewLeaseDuration"], record.args["NewPortMappingDescription"]};
                    body = answer(action, {});
                }
            } else if (action == "GetSpecificPortMappingEntry") {
                // Mappings are keyed by external port alone and only TCP ones are stored, so a
                // query for another protocol finds nothing.
                const auto found = tcp ? mappings.find(ext) : mappings.end();
                if (found == mappings.end()) {
                    record.error = 714;
                } else {
                    const upnp_mapping_t& m = found->second;
                    // The lease is returned as the text it was requested with; it does not count
                    // down, and no mapping expires by itself.
                    body = answer(action, {{"NewInternalPort", m.internal_port},
                                           {"NewInternalClient", m.internal_client},
                                           {"NewEnabled", "1"},
                                           {"NewPortMappingDescription", m.description},
                                           {"NewLeaseDuration", m.lease.empty() ? "0" : m.lease}});
                }
            } else if (action == "DeletePortMapping") {
                if (!tcp || mappings.erase(ext) == 0)
                    record.error = 714;
                else
                    body = answer(action, {});
            } else {
                record.error = 401;
            }
            // Noted with the change it made, under the same lock: whoever sees the mapping sees
            // the action that made it.
            actions.push_back(record);
            changed.notify_all();
        }
        if (record.error) {
            res.status = 500;
            res.set_content(fault(record.error, error_text(record.error)),
                            "text/xml; charset=\"utf-8\"");
        } else {
            res.set_content(body, "text/xml; charset=\"utf-8\"");
        }
    }

    // Body of the search thread. It blocks without a timeout on the socket and the stop descriptor
    // together, so stop() can end it at once even when no datagram arrives. An interrupted poll is
    // retried; another poll failure ends the thread.
    void serve_ssdp() {
        char buf[2048];
        for (;;) {
            pollfd fds[2] = {{ssdp, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            const ssize_t n =
                ::recvfrom(ssdp, buf, sizeof(buf) - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            const std::string request(buf, static_cast<std::size_t>(n));
            if (request.rfind("M-SEARCH", 0) != 0) continue;
            const std::string st = header(request, "ST");
            {
                // The search is counted before deciding whether to answer, so a silent gateway
                // still shows that it was asked. The `continue` leaves this block and releases the
                // lock.
                std::lock_guard guard(lock);
                ++searches;
                changed.notify_all();
                if (!config.answer_search || !wanted(st)) continue;
            }
            // A search for everything gets a single reply, naming the gateway device. Other
            // searches get their own target echoed in ST and USN, so a client that asked for
            // version 2 sees version 2.
            const std::string type = st == "ssdp:all" ? k_gateway : st;
            const std::string reply =
                "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + type +
                "\r\nUSN: uuid:6b1f3c2e-0000-4000-8000-00000000a001::" + type +
                "\r\nEXT:\r\nSERVER: Linux/5 UPnP/1.1 kx_upnp_sim/1.0\r\n"
                "LOCATION: http://127.0.0.1:" +
                std::to_string(port) + "/rootDesc.xml\r\n\r\n";
            ::sendto(ssdp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
};

// Brings up HTTP first, then the search socket, then the search thread. The lambdas keep a
// reference to the impl, which stays valid because it lives on the heap and stop() joins both
// threads before it is destroyed.
upnp_gateway_sim_t::upnp_gateway_sim_t(upnp_gateway_config_t config)
    : impl_(std::make_unique<impl>()) {
    impl& m = *impl_;
    m.config = std::move(config);
    m.conflicts_left = m.config.conflicts;

    m.server.Get("/rootDesc.xml", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(description(), "text/xml; charset=\"utf-8\"");
    });
    m.server.Post("/ctl/IPConn", [&m](const httplib::Request& req, httplib::Response& res) {
        m.control(req, res);
    });
    // Binding is separate from listening so that the chosen port is known before the server thread
    // starts. If it fails, no thread is running yet and the constructor can simply throw.
    const int port = m.server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("upnp gateway: cannot bind the HTTP port");
    m.port = static_cast<unsigned short>(port);
    m.http_thread = std::thread([&m] { m.server.listen_after_bind(); });

    m.ssdp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m.ssdp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(1900);
    ip_mreq group{};
    inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    // Joins the group on the loopback interface, so searches have to be sent through lo to arrive.
    inet_pton(AF_INET, "127.0.0.1", &group.imr_interface);
    m.stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (m.ssdp < 0 || m.stop_fd < 0 ||
        ::bind(m.ssdp, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0 ||
        ::setsockopt(m.ssdp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof(group)) != 0) {
        // The error text is taken before stop(), whose own system calls may change errno. The
        // stop() call is needed because the destructor does not run for an object whose
        // constructor throws, and destroying the still joinable HTTP thread would terminate the
        // program.
        const std::string why = std::strerror(errno);
        stop();
        throw std::runtime_error("upnp gateway: cannot open the SSDP socket: " + why);
    }
    m.ssdp_thread = std::thread([&m] { m.serve_ssdp(); });
}

upnp_gateway_sim_t::~upnp_gateway_sim_t() {
    stop();
}

void upnp_gateway_sim_t::stop() {
    impl& m = *impl_;
    // The exchange lets just one call do the work, so the destructor may follow an explicit
    // stop().
    if (m.stopped.exchange(true)) return;
    m.server.stop();
    if (m.http_thread.joinable()) m.http_thread.join();
    if (m.stop_fd >= 0) {
        // Writing to the eventfd makes it readable, which wakes the poll in serve_ssdp(). The
        // descriptors are closed only after the join, because the thread uses them until it
        // returns.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m.stop_fd, &one, sizeof(one));
    }
    if (m.ssdp_thread.joinable()) m.ssdp_thread.join();
    if (m.ssdp >= 0) ::close(m.ssdp);
    if (m.stop_fd >= 0) ::close(m.stop_fd);
}

unsigned short upnp_gateway_sim_t::http_port() const {
    return impl_->port;
}

int upnp_gateway_sim_t::searches() const {
    std::lock_guard guard(impl_->lock);
    return impl_->searches;
}

// Returns a copy, so the caller can go through it while the gateway goes on recording.
std::vector<upnp_action_t> upnp_gateway_sim_t::actions() const {
    std::lock_guard guard(impl_->lock);
    return impl_->actions;
}

std::map<std::string, upnp_mapping_t> upnp_gateway_sim_t::mappings() const {
    std::lock_guard guard(impl_->lock);
    return impl_->mappings;
}

void upnp_gateway_sim_t::drop_mapping(const std::string& external_port) {
    std::lock_guard guard(impl_->lock);
    impl_->mappings.erase(external_port);
    impl_->changed.notify_all();
}

// Changes only the client and keeps the port, lease and description; an unknown port gets a new
// entry with those left empty. Afterwards an AddPortMapping from the former holder gets 718, as
// the port now belongs to another client.
void upnp_gateway_sim_t::give_mapping_away(const std::string& external_port,
                                           const std::string& client) {
    std::lock_guard guard(impl_->lock);
    impl_->mappings[external_port].internal_client = client;
    impl_->changed.notify_all();
}

// Takes effect from the next well-formed AddPortMapping and lasts until changed; 0 lets requests
// through to the conflict checks again.
void upnp_gateway_sim_t::set_refuse_code(int code) {
    std::lock_guard guard(impl_->lock);
    impl_->config.refuse_code = code;
}

// The condition runs on the caller's thread with the mutex released, because it will typically
// call mappings() or actions(), which lock the same non-recursive mutex and would deadlock.
bool upnp_gateway_sim_t::wait_for(const std::function<bool()>& condition,
                                  std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock guard(impl_->lock);
    for (;;) {
        guard.unlock();
        if (condition()) return true;
        guard.lock();
        if (std::chrono::steady_clock::now() >= end) {
            guard.unlock();
            // One last check after the deadline, so a change that came just before it still
            // counts. Even a limit of zero therefore tests the condition at least once.
            return condition();
        }
        // A change made between the check and this wait sends its notification unheard. The 10 ms
        // cap bounds that delay, and also covers conditions that depend on something other than
        // the gateway.
        impl_->changed.wait_for(guard, std::chrono::milliseconds(10));
    }
}

}  // namespace kx::sim
