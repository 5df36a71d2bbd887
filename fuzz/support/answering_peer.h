#pragma once
// A peer on loopback for the fuzz targets: every connection it accepts gets the same treatment —
// it reads the client's first message (a device's or relay's login: a 12-byte header and its
// body; a web service's or update server's HTTP request: its header and the Content-Length of
// body it names), sends the input's answer bytes, then ends its side or stays silent, and waits
// for the client to close. Plain sockets and a thread of its own; nothing of the device side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kx::fuzz {

class answering_peer_t {
public:
    // What the client sends before the peer answers.
    enum class request_t { login, http };
    // What the peer does once its answer is sent.
    enum class after_answer_t { close, stay_silent };

    explicit answering_peer_t(std::string answer, request_t request = request_t::login,
                              after_answer_t after = after_answer_t::close)
        : answer_(std::move(answer)), request_(request), after_(after) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~answering_peer_t() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    answering_peer_t(const answering_peer_t&) = delete;
    answering_peer_t& operator=(const answering_peer_t&) = delete;

    uint16_t port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    // Connections that the client closed after the answer (or that failed).
    int finished() const { return finished_.load(); }

private:
    // Waits for fd to be ready, in short steps so that a stop is seen; false on stop or error.
    bool ready(int fd, short events) {
        while (!stop_) {
            pollfd p{fd, events, 0};
            const int r = ::poll(&p, 1, 5);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
        return false;
    }
    bool read_exactly(int fd, char* out, size_t n) {
        while (n > 0) {
            if (!ready(fd, POLLIN)) return false;
            const ssize_t r = ::recv(fd, out, n, 0);
            if (r <= 0) return false;
            out += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    // The login's 12-byte header and (up to 4 KiB of) the body it names; false when the client
    // went away first.
    bool read_login(int fd) {
        unsigned char head[12];
        if (!read_exactly(fd, reinterpret_cast<char*>(head), sizeof head)) return false;
        const uint32_t length =
            uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 | uint32_t(head[6]) << 8 | head[7];
        std::vector<char> body(length > 4096 ? 4096 : length);
        return read_exactly(fd, body.data(), body.size());
    }
    // The request's header and the body its Content-Length names (the update check's GET has
    // none); false when the client went away first.
    bool read_http_request(int fd) {
        std::string request;
        char chunk[4096];
        std::size_t wanted = std::string::npos;
        while (wanted == std::string::npos || request.size() < wanted) {
            if (!ready(fd, POLLIN)) return false;
            const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
            if (r <= 0) return false;
            request.append(chunk, static_cast<size_t>(r));
            const std::size_t end = request.find("\r\n\r\n");
            if (wanted == std::string::npos && end != std::string::npos) {
                const std::size_t at = request.find("Content-Length: ");
                const std::size_t length =
                    at < end ? std::strtoul(request.c_str() + at + 16, nullptr, 10) : 0;
                wanted = end + 4 + length;
            }
        }
        return true;
    }
    void serve_one(int fd) {
        if (!(request_ == request_t::http ? read_http_request(fd) : read_login(fd))) return;
        size_t sent = 0;
        while (sent < answer_.size() && ready(fd, POLLOUT)) {
            const ssize_t w =
                ::send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
            if (w <= 0) return;
            sent += static_cast<size_t>(w);
        }
        if (after_ == after_answer_t::close) ::shutdown(fd, SHUT_WR);
        char sink[256];
        while (ready(fd, POLLIN) && ::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    }
    void serve() {
        std::vector<std::thread> workers;
        while (ready(listener_, POLLIN)) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++accepted_;
            workers.emplace_back([this, fd] {
                serve_one(fd);
                ::close(fd);
                ++finished_;
            });
        }
        for (auto& w : workers) w.join();
    }

    std::string answer_;
    request_t request_;
    after_answer_t after_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> finished_{0};
    std::thread thread_;
};

}  // namespace kx::fuzz
