// socket_t: the blocking operations and the socket options. They run on the calling thread and
// are not serialised with the socket's strand.
//
// Transfers use single non-blocking system calls (MSG_DONTWAIT, whatever mode the descriptor is
// in) and wait for readiness in between, so they behave the same after attach_socket or
// asynchronous operations switched the descriptor to non-blocking mode. Each wait for readiness
// is bounded by kx::timing().socket_blocking_wait_ms: a peer that stays silent that long ends
// the transfer with the count moved so far. Sends never raise SIGPIPE.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>  // IOV_MAX
#include <cstring>
#include <string>
#include <vector>

#include "net_wait.h"
#include "runtime/io_service_pool.h"
#include "runtime/timing.h"
#include "socket_gather.h"
#include "socket_impl.h"

namespace {

constexpr unsigned int read_some_limit = 65536;

struct piece_t {
    char* data;
    std::size_t len;
};

// Moves bytes between fd and pieces until `enough` bytes have moved (or every piece is done), the
// stream ends, a call fails, or a wait for readiness runs out of time. Returns the count moved.
std::size_t transfer(int fd, std::vector<piece_t> pieces, bool sending, std::size_t enough) {
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (auto& p : pieces) iov.push_back({p.data, p.len});
    std::size_t total = 0;
    std::size_t first = 0;
    while (first < iov.size() && total < enough) {
        msghdr m{};
        m.msg_iov = &iov[first];
        m.msg_iovlen = std::min<std::size_t>(iov.size() - first, IOV_MAX);
        ssize_t n = sending ? ::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL)
                            : ::recvmsg(fd, &m, MSG_DONTWAIT);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            for (auto left = static_cast<std::size_t>(n); left > 0;) {
                std::size_t take = std::min(left, iov[first].iov_len);
                iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + take;
                iov[first].iov_len -= take;
                left -= take;
                if (iov[first].iov_len == 0) ++first;
            }
            continue;
        }
        if (n == 0) break;  // end of stream
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        short events = sending ? POLLOUT : POLLIN;
        if (net_wait_ready(fd, events, kx::timing().socket_blocking_wait_ms) != 1) break;
    }
    return total;
}

}  // namespace

int socket_t::attach_socket(int fd) {
    if (stream_) return 0;  // the descriptor stays the caller's
    int on = 1;
    (void)::ioctl(fd, FIONBIO, &on);
    get_strand();
    // The protocol follows the descriptor's own family.
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    bool v6 = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
              local.ss_family == AF_INET6;
    auto stream = std::make_unique<stream_t>(shared_io_service());
    net_error_code ec;
    stream->assign(v6 ? net_asio::ip::tcp::v6() : net_asio::ip::tcp::v4(), fd, ec);
    if (ec) return net_error_value(ec);  // not adopted: fd is neither kept nor closed
    stream_ = std::move(stream);
    return 0;
}

void socket_t::get_peer_addr(char* text, unsigned short* port) {
    net_asio::ip::tcp::endpoint peer;
    if (stream_) {
        net_error_code ec;
        peer = stream_->remote_endpoint(ec);
        if (ec) peer = net_asio::ip::tcp::endpoint();
    }
    if (port) *port = peer.port();
    if (!text) return;
    net_error_code ec;
    std::string s = peer.address().to_string(ec);
    if (ec) s.clear();
    std::size_t n = std::min<std::size_t>(s.size(), net_peer_addr_size - 1);
    std::memcpy(text, s.data(), n);
    text[n] = '\0';
}

void socket_t::set_no_delay(bool on) {
    if (!stream_) return;
    net_error_code ignored;
    stream_->set_option(net_asio::ip::tcp::no_delay(on), ignored);
}

int socket_t::set_send_buffer_size(unsigned int size) {
    if (!stream_) return EBADF;
    net_error_code ec;
    stream_->set_option(net_asio::socket_base::send_buffer_size(static_cast<int>(size)), ec);
    return net_error_value(ec);
}

int socket_t::set_send_low_watermark(unsigned int size) {
    if (!stream_) return EBADF;
    net_error_code ec;
    stream_->set_option(net_asio::socket_base::send_low_watermark(static_cast<int>(size)), ec);
    return net_error_value(ec);
}

int socket_t::open_descriptor() const {
    return stream_ && stream_->is_open() ? stream_->native_handle() : -1;
}

std::size_t socket_t::write(void* data, unsigned int length) {
    int fd = open_descriptor();
    if (fd < 0 || length == 0) return 0;
    return transfer(fd, {{static_cast<char*>(data), length}}, true, length);
}

std::size_t socket_t::read(void* data, unsigned int length) {
    int fd = open_descriptor();
    if (fd < 0 || length == 0) return 0;
    return transfer(fd, {{static_cast<char*>(data), length}}, false, length);
}

std::size_t socket_t::read_some(void* data, unsigned int length) {
    int fd = open_descriptor();
    if (fd < 0 || length == 0) return 0;
    unsigned int ask = std::min(length, read_some_limit);
    return transfer(fd, {{static_cast<char*>(data), ask}}, false, 1);
}

// Every byte of the chain from its current start, in one gathered (or scattered) transfer.
int32_t socket_t::transfer_buffer(buffer* buf, bool sending) {
    int fd = open_descriptor();
    if (fd < 0) return 0;
    auto pieces = socket_gather<piece_t>(buf);
    if (pieces.empty()) return 0;
    return static_cast<int32_t>(transfer(fd, std::move(pieces), sending, SIZE_MAX));
}

int32_t socket_t::write_buffer(buffer* buf) {
    return transfer_buffer(buf, true);
}

int32_t socket_t::read_buffer(buffer* buf) {
    return transfer_buffer(buf, false);
}
