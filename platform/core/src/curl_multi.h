#pragma once
// libcurl's multi interface on the HTTP client's own thread, driven by that thread's Qt event
// loop: curl names the sockets it waits on and the time it next wants to be called, and this
// watches them (socket notifiers, a timer) and tells curl what happened. Each transfer is an easy
// handle added here; its end is told to whoever added it, from the event loop, never from inside
// a call into curl, so that the handle can be taken out, made again or dropped there.
//
// The connections are curl's, kept and reused by it. The sockets under them are made here
// (curl's open and close callbacks), so that the client can judge a kept connection just before
// a request is written on it: one with anything on it the client did not read (a reply nobody
// asked for, the server's close, a TLS alert) is never reused, and one the client has condemned
// (its reply's framing was in doubt) is shut at once and never reused either.
//
// The connections are bounded: a few to one server, a number in all (a request past them waits
// for one to end, in order), and a number of them kept idle (the one idle the longest closes
// first), each as its maker names. Once no request has run for the idle time a kept connection may
// have, every kept one is closed: curl closes an idle connection only when another request comes,
// so the multi handle is let go of and made anew.
#include <curl/curl.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <unordered_map>

namespace platform::http_detail {

struct ActivityCounter;

class CurlMulti : public QObject {
public:
    static constexpr long kMostConnectionsPerHost = 6;

    // `activity` counts the connections open (it outlives this); at most `mostConnections` at
    // once, `mostKeptIdle` of them kept idle.
    CurlMulti(ActivityCounter& activity, long mostConnections, long mostKeptIdle,
              QObject* parent = nullptr);
    ~CurlMulti() override;
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    // Whether a connection may be made to `address` (false: the socket is not made, and curl
    // goes on to the host's next address or fails the transfer).
    using Admit = std::function<bool(const sockaddr* address)>;
    // Sets on `easy` the callbacks through which its sockets are made and closed here, `attempt`
    // naming the sockets it makes (see connectionFits), `admit` judging each address first.
    void prepare(CURL* easy, quint64 attempt, Admit admit = {});
    // Starts `easy`; `ended` gets its result once it has ended (not when it is removed), and the
    // socket of the connection curl kept from it (CURL_SOCKET_BAD when none was kept).
    using Ended = std::function<void(CURLcode result, curl_socket_t kept)>;
    void add(CURL* easy, Ended ended);
    // Takes `easy` out (ending its transfer, if it runs); its `ended` is not called.
    void remove(CURL* easy);

    // Whether the connection a transfer is about to write its request on (known by its local
    // address) may carry it: a connection made for `attempt` may; a kept one only when the
    // client did not condemn it and nothing waits unread on it: on its socket, nor read off it
    // and held by the TLS layer (`heldUnread`).
    bool connectionFits(quint64 attempt, const char* localIp, int localPort, bool heldUnread);
    // The connection under `socket` carries nothing more: shut now, so that the server sees it
    // end and curl finds it dead.
    void condemn(curl_socket_t socket);
    // How long a kept connection may stay idle (after which, with nothing running, every kept
    // one is closed).
    void setKeptIdle(std::chrono::milliseconds idle) { keptIdle_ = idle; }

private:
    struct Socket {
        quint64 attempt = 0;  // 0: not made here (curl's own, its resolver's)
        bool condemned = false;
        // Children of the multi; let go of (deleted later) once curl no longer waits on them.
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void*);
    static int onTimer(CURLM*, long ms, void* self);
    static curl_socket_t onOpen(void* attempt, curlsocktype purpose, curl_sockaddr* address);
    static int onClose(void* self, curl_socket_t socket);
    void watch(curl_socket_t socket, int what);
    void unwatch(Socket& socket);
    void act(curl_socket_t socket, int events);
    void drain();
    CURLM* makeMulti();
    // Nothing runs: every kept connection closes once none may be asked again.
    void closeIdleLater();

    ActivityCounter& activity_;
    const long mostConnections_;
    const long mostKeptIdle_;
    CURLM* multi_;
    QTimer idleTimer_;
    std::chrono::milliseconds keptIdle_{4000};
    QTimer timer_;  // a child: it moves to the client's thread with this object
    std::unordered_map<curl_socket_t, Socket> sockets_;
    std::unordered_map<CURL*, Ended> running_;
    // The attempt a socket being opened belongs to (curl's open callback has one pointer of data
    // per easy handle, set to this).
    struct Opener {
        CurlMulti* multi;
        quint64 attempt;
        Admit admit;
    };
    std::unordered_map<CURL*, std::unique_ptr<Opener>> openers_;
    bool draining_ = false;
};

}  // namespace platform::http_detail
