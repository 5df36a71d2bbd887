#pragma once
// A web service (or update server) on loopback for the cloud fuzz targets: every connection it
// accepts reads one HTTP request (its header and, when it names one, its Content-Length of body),
// gets the input's reply bytes, and then either ends its side or stays silent, and waits for the
// client to close. Plain sockets and a thread of its own; nothing of the device side.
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

class http_answering_peer_t {
public:
    http_answering_peer_t(std::string reply, bool close_after)
        : reply_(std::move(reply)), close_after_(close_after) {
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
    ~http_answering_peer_t() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    http_answering_peer_t(const http_answering_peer_t&) = delete;
    http_answering_peer_t& operator=(const http_answering_peer_t&) = delete;

    uint16_t port() const { return port_; }

private:
    bool ready(int fd, short events) {
        while (!stop_) {
            pollfd p{fd, events, 0};
            const int r = ::poll(&p, 1, 5);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
        return false;
    }
    // The request's header and the body its Content-Length names (the update check's GET has
    // none); false when the client went away first.
    bool read_request(int fd) {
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
        if (!read_request(fd)) return;
        size_t sent = 0;
        while (sent < reply_.size() && ready(fd, POLLOUT)) {
            const ssize_t w = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
            if (w <= 0) return;
            sent += static_cast<size_t>(w);
        }
        if (close_after_) ::shutdown(fd, SHUT_WR);
        char sink[256];
        while (ready(fd, POLLIN) && ::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    }
    void serve() {
        std::vector<std::thread> workers;
        while (ready(listener_, POLLIN)) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            workers.emplace_back([this, fd] {
                serve_one(fd);
                ::close(fd);
            });
        }
        for (auto& w : workers) w.join();
    }

    std::string reply_;
    bool close_after_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kx::fuzz
