#include "curl_multi.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "http_transfer.h"
#include "platform/log.h"

namespace platform::http_detail {

namespace {

// The address a socket is bound to here, as text, and its port; false when it has none.
bool localAddressOf(curl_socket_t socket, char (&ip)[INET6_ADDRSTRLEN], int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        port = ntohs(in->sin_port);
        return inet_ntop(AF_INET, &in->sin_addr, ip, sizeof(ip)) != nullptr;
    }
    if (address.ss_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
        port = ntohs(in->sin6_port);
        return inet_ntop(AF_INET6, &in->sin6_addr, ip, sizeof(ip)) != nullptr;
    }
    return false;
}

// Something waits on `socket` that nobody read: bytes, the peer's end, an error.
bool somethingWaits(curl_socket_t socket) {
    pollfd one{socket, POLLIN, 0};
    return poll(&one, 1, 0) != 0;
}

}  // namespace

CurlMulti::CurlMulti(ActivityCounter& activity, long mostConnections, long mostKeptIdle,
                     QObject* parent)
    : QObject(parent),
      activity_(activity),
      mostConnections_(mostConnections),
      mostKeptIdle_(mostKeptIdle),
      multi_(nullptr),
      idleTimer_(this),
      timer_(this) {
    multi_ = makeMulti();
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    idleTimer_.setSingleShot(true);
    connect(&idleTimer_, &QTimer::timeout, this, [this] {
        if (!running_.empty()) return;
        // No transfer is in it: letting it go closes the connections it keeps (through
        // onClose), and nothing else.
        timer_.stop();
        curl_multi_cleanup(multi_);
        multi_ = makeMulti();
    });
}

CURLM* CurlMulti::makeMulti() {
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    // A few connections at once to one server, a bounded number in all; the other requests wait
    // their turn, in order. Replies one after another on a connection, never interleaved.
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMostConnectionsPerHost);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, mostConnections_);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, mostKeptIdle_);
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
    return multi;
}

void CurlMulti::closeIdleLater() {
    if (!running_.empty()) return;
    // A little past the idle time, so that curl would no longer ask any of them again.
    idleTimer_.start(keptIdle_ + std::chrono::milliseconds(1000));
}

CurlMulti::~CurlMulti() {
    // The transfers went first; the connections curl keeps close now, through onClose, while
    // this object is whole.
    for (auto& [easy, ended] : running_) curl_multi_remove_handle(multi_, easy);
    running_.clear();
    curl_multi_cleanup(multi_);
    // The notifiers are children: they go with this object.
}

void CurlMulti::prepare(CURL* easy, quint64 attempt, Admit admit) {
    auto opener = std::make_unique<Opener>(Opener{this, attempt, std::move(admit)});
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlMulti::onOpen);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, opener.get());
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::onClose);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    openers_[easy] = std::move(opener);
}

void CurlMulti::add(CURL* easy, Ended ended) {
    idleTimer_.stop();
    running_[easy] = std::move(ended);
    curl_multi_add_handle(multi_, easy);
}

void CurlMulti::remove(CURL* easy) {
    if (running_.erase(easy) > 0) curl_multi_remove_handle(multi_, easy);
    openers_.erase(easy);
    closeIdleLater();
}

bool CurlMulti::connectionFits(quint64 attempt, const char* localIp, int localPort,
                               bool heldUnread) {
    for (auto& [socket, known] : sockets_) {
        if (known.attempt == 0) continue;
        char ip[INET6_ADDRSTRLEN] = {};
        int port = 0;
        if (!localAddressOf(socket, ip, port) || port != localPort || std::strcmp(ip, localIp) != 0)
            continue;
        if (known.attempt == attempt) return true;  // made for this request
        return !known.condemned && !heldUnread && !somethingWaits(socket);
    }
    // Not one of the sockets made here: nothing is known of it.
    qCWarning(kxPlatformLog) << "http: a request's connection is not one the client made";
    return false;
}

void CurlMulti::condemn(curl_socket_t socket) {
    const auto known = sockets_.find(socket);
    if (known == sockets_.end() || known->second.attempt == 0) return;
    known->second.condemned = true;
    ::shutdown(socket, SHUT_RDWR);
}

int CurlMulti::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    static_cast<CurlMulti*>(self)->watch(socket, what);
    return 0;
}

void CurlMulti::watch(curl_socket_t socket, int what) {
    Socket& watched = sockets_[socket];
    if (what == CURL_POLL_REMOVE) {
        unwatch(watched);
        if (watched.attempt == 0) sockets_.erase(socket);
        return;
    }
    const auto notifier = [this, socket](QSocketNotifier*& slot, QSocketNotifier::Type type,
                                         bool wanted, int event) {
        if (!wanted) {
            if (slot) slot->setEnabled(false);
            return;
        }
        if (!slot) {
            slot = new QSocketNotifier(qintptr(socket), type, this);
            connect(slot, &QSocketNotifier::activated, this,
                    [this, socket, event] { act(socket, event); });
        }
        slot->setEnabled(true);
    };
    notifier(watched.read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT,
             CURL_CSELECT_IN);
    notifier(watched.write, QSocketNotifier::Write,
             what == CURL_POLL_OUT || what == CURL_POLL_INOUT, CURL_CSELECT_OUT);
}

void CurlMulti::unwatch(Socket& socket) {
    // A notifier may be the one whose signal is being handled: it goes once that returns.
    for (QSocketNotifier** slot : {&socket.read, &socket.write}) {
        if (!*slot) continue;
        (*slot)->setEnabled(false);
        (*slot)->disconnect(this);
        (*slot)->deleteLater();
        *slot = nullptr;
    }
}

int CurlMulti::onTimer(CURLM*, long ms, void* self) {
    // Never acted on here: curl is not to be called from inside its own call.
    auto* multi = static_cast<CurlMulti*>(self);
    if (ms < 0)
        multi->timer_.stop();
    else
        multi->timer_.start(int(std::min<long>(ms, 24L * 3600 * 1000)));
    return 0;
}

curl_socket_t CurlMulti::onOpen(void* data, curlsocktype, curl_sockaddr* address) {
    const auto* opener = static_cast<const Opener*>(data);
    if (opener->admit && !opener->admit(&address->addr)) return CURL_SOCKET_BAD;
    const curl_socket_t socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket == CURL_SOCKET_BAD) return CURL_SOCKET_BAD;
    Socket& made = opener->multi->sockets_[socket];
    made = Socket();
    made.attempt = opener->attempt;
    ActivityCounter& activity = opener->multi->activity_;
    const int open = ++activity.connections;
    int most = activity.peakConnections.load();
    while (open > most && !activity.peakConnections.compare_exchange_weak(most, open)) {
    }
    return socket;
}

int CurlMulti::onClose(void* self, curl_socket_t socket) {
    auto* multi = static_cast<CurlMulti*>(self);
    const auto known = multi->sockets_.find(socket);
    if (known != multi->sockets_.end()) {
        if (known->second.attempt != 0) --multi->activity_.connections;
        multi->unwatch(known->second);
        multi->sockets_.erase(known);
    }
    return ::close(socket);
}

void CurlMulti::act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    drain();
}

void CurlMulti::drain() {
    // An end told here may start another transfer or take one out, which comes back here.
    if (draining_) return;
    draining_ = true;
    for (;;) {
        int left = 0;
        CURLMsg* message = curl_multi_info_read(multi_, &left);
        if (!message) break;
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        const auto found = running_.find(easy);
        if (found == running_.end()) continue;
        Ended ended = std::move(found->second);
        running_.erase(found);
        // Asked while the handle is in the multi: its kept connection is found in the multi's.
        curl_socket_t kept = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &kept) != CURLE_OK)
            kept = CURL_SOCKET_BAD;
        curl_multi_remove_handle(multi_, easy);
        openers_.erase(easy);
        if (ended) ended(result, kept);
    }
    draining_ = false;
    closeIdleLater();
}

}  // namespace platform::http_detail
