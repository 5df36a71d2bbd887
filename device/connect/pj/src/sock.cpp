/*
 * Wraps the system's socket calls and IPv4 address handling in functions that report pj status
 * codes. Addresses are kept as sockaddr_in, with address and port in network order, while the port
 * helpers take and give host order. Host text goes through pj_inet_aton into pj_sockaddr_in_init,
 * which the parsing and initialising functions share. Where a call takes a length pointer, it
 * holds the capacity or request on entry and receives the actual figure on success only.
 */
#include "pj/sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "pj/errno.h"

// These functions return the platform's own constants, so values passed on to pj_sock_socket or
// pj_sock_setsockopt need no translation.
int pj_AF_INET() {
    return AF_INET;
}
int pj_AF_UNSPEC() {
    return AF_UNSPEC;
}
int pj_SOCK_STREAM() {
    return SOCK_STREAM;
}
int pj_SOCK_DGRAM() {
    return SOCK_DGRAM;
}
int pj_SOL_SOCKET() {
    return SOL_SOCKET;
}
int pj_SOL_TCP() {
    return IPPROTO_TCP;
}
int pj_SO_REUSEADDR() {
    return SO_REUSEADDR;
}
int pj_SO_ERROR() {
    return SO_ERROR;
}
int pj_TCP_NODELAY() {
    return TCP_NODELAY;
}
int pj_SO_RCVBUF() {
    return SO_RCVBUF;
}
int pj_SO_SNDBUF() {
    return SO_SNDBUF;
}

pj_uint16_t pj_htons(pj_uint16_t v) {
    return htons(v);
}
pj_uint16_t pj_ntohs(pj_uint16_t v) {
    return ntohs(v);
}
pj_uint32_t pj_htonl(pj_uint32_t v) {
    return htonl(v);
}
pj_uint32_t pj_ntohl(pj_uint32_t v) {
    return ntohl(v);
}

namespace {

// A counted text copied into a terminated buffer; false when it does not fit.
bool terminated(const pj_str_t* text, char* out, size_t size) {
    // The length must be below the size to leave room for the terminator: 15 characters fit a
    // buffer of 16, but 16 do not.
    if (!text || text->slen < 0 || static_cast<size_t>(text->slen) >= size) return false;
    // Skipped for an empty text, whose pointer may be null.
    if (text->slen) std::memcpy(out, text->ptr, static_cast<size_t>(text->slen));
    out[text->slen] = '\0';
    return true;
}

// The error has to be fetched at once, before another system call can replace it.
pj_status_t result(int rc) {
    return rc == 0 ? PJ_SUCCESS : pj_get_netos_error();
}

// The system's length type is unsigned, so -1 would otherwise turn into 4294967295.
socklen_t len_of(int len) {
    return len < 0 ? 0 : static_cast<socklen_t>(len);
}

}  // namespace

// The buffer belongs to the thread and is overwritten by its next call, so copy the text before
// converting a second address.
char* pj_inet_ntoa(pj_in_addr addr) {
    thread_local char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr, text, sizeof(text));
    return text;
}

int pj_inet_aton(const pj_str_t* text, pj_in_addr* addr) {
    char buf[INET_ADDRSTRLEN];
    if (!addr || !terminated(text, buf, sizeof(buf))) return 0;
    // inet_pton takes only the full dotted form with four parts, so "10.1" gives 0.
    return inet_pton(AF_INET, buf, addr) == 1 ? 1 : 0;
}

pj_in_addr pj_inet_addr(const pj_str_t* text) {
    pj_in_addr a{};
    if (!pj_inet_aton(text, &a)) a.s_addr = INADDR_NONE;
    return a;
}

pj_in_addr pj_inet_addr2(const char* text) {
    pj_str_t s = pj_str(const_cast<char*>(text));
    return pj_inet_addr(&s);
}

pj_status_t pj_sockaddr_in_init(pj_sockaddr_in* addr, const pj_str_t* host, pj_uint16_t port) {
    if (!addr) return PJ_EINVAL;
    std::memset(addr, 0, sizeof(*addr));
    addr->sin_family = AF_INET;
    addr->sin_port = htons(port);
    if (host && host->slen > 0 && !pj_inet_aton(host, &addr->sin_addr)) return PJ_EINVAL;
    return PJ_SUCCESS;
}

pj_status_t pj_sockaddr_init(int af, pj_sockaddr* addr, const pj_str_t* host, pj_uint16_t port) {
    if (af != AF_INET) return PJ_EAFNOTSUP;
    if (!addr) return PJ_EINVAL;
    std::memset(addr, 0, sizeof(*addr));
    return pj_sockaddr_in_init(&addr->ipv4, host, port);
}

pj_status_t pj_sockaddr_parse(int af, unsigned, const pj_str_t* text, pj_sockaddr* addr) {
    if (af != AF_INET && af != AF_UNSPEC) return PJ_EAFNOTSUP;
    char buf[32];
    if (!addr || !terminated(text, buf, sizeof(buf))) return PJ_EINVAL;
    long port = 0;
    if (char* colon = std::strchr(buf, ':')) {
        *colon = '\0';
        const char* digits = colon + 1;
        // At most five digits keep the number at 99999 or below, so it cannot overflow before the
        // range check.
        if (*digits == '\0' || std::strlen(digits) > 5) return PJ_EINVAL;
        for (const char* p = digits; *p; ++p) {
            if (*p < '0' || *p > '9') return PJ_EINVAL;
            port = port * 10 + (*p - '0');
        }
        if (port > 65535) return PJ_EINVAL;
    }
    pj_str_t host = pj_str(buf);
    // An empty host is refused here, because pj_sockaddr_in_init would accept it as 0.0.0.0.
    if (host.slen == 0) return PJ_EINVAL;
    return pj_sockaddr_init(AF_INET, addr, &host, static_cast<pj_uint16_t>(port));
}

char* pj_sockaddr_print(const pj_sockaddr_t* addr, char* buf, int size, unsigned flags) {
    if (!buf || size <= 0) return buf;
    const auto* a = static_cast<const sockaddr_in*>(addr);
    // A null address or one that is not IPv4 prints as an empty string.
    if (!a || a->sin_family != AF_INET) {
        std::snprintf(buf, static_cast<size_t>(size), "%s", "");
        return buf;
    }
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text));
    if (flags & 1)
        std::snprintf(buf, static_cast<size_t>(size), "%s:%u", text, ntohs(a->sin_port));
    else
        std::snprintf(buf, static_cast<size_t>(size), "%s", text);
    return buf;
}

// The family is not checked, so the argument must point to an IPv4 address. Null gives 0, the same
// as an unset port.
pj_uint16_t pj_sockaddr_get_port(const pj_sockaddr_t* addr) {
    return addr ? ntohs(static_cast<const sockaddr_in*>(addr)->sin_port) : 0;
}

pj_status_t pj_sockaddr_set_port(pj_sockaddr* addr, pj_uint16_t port) {
    if (!addr) return PJ_EINVAL;
    addr->ipv4.sin_port = htons(port);
    return PJ_SUCCESS;
}

pj_uint16_t pj_sockaddr_in_get_port(const pj_sockaddr_in* addr) {
    return pj_sockaddr_get_port(addr);
}
void pj_sockaddr_in_set_port(pj_sockaddr_in* addr, pj_uint16_t port) {
    addr->sin_port = htons(port);
}
unsigned pj_sockaddr_get_len(const pj_sockaddr_t*) {
    return sizeof(sockaddr_in);
}

// Both sides must have room for a full sockaddr_in and must not overlap.
void pj_sockaddr_cp(pj_sockaddr_t* dst, const pj_sockaddr_t* src) {
    std::memcpy(dst, src, sizeof(sockaddr_in));
}

int pj_sockaddr_cmp(const pj_sockaddr_t* a, const pj_sockaddr_t* b) {
    const auto* x = static_cast<const sockaddr_in*>(a);
    const auto* y = static_cast<const sockaddr_in*>(b);
    if (x->sin_family != y->sin_family) return x->sin_family < y->sin_family ? -1 : 1;
    const pj_uint32_t ax = ntohl(x->sin_addr.s_addr), ay = ntohl(y->sin_addr.s_addr);
    if (ax != ay) return ax < ay ? -1 : 1;
    const pj_uint16_t px = ntohs(x->sin_port), py = ntohs(y->sin_port);
    return px == py ? 0 : px < py ? -1 : 1;
}

pj_bool_t pj_sockaddr_has_addr(const pj_sockaddr_t* addr) {
    // Zero is the same in either byte order, so no conversion is needed.
    return addr && static_cast<const sockaddr_in*>(addr)->sin_addr.s_addr != 0 ? PJ_TRUE : PJ_FALSE;
}

pj_status_t pj_sock_socket(int af, int type, int proto, pj_sock_t* sock) {
    if (!sock) return PJ_EINVAL;
    *sock = PJ_INVALID_SOCKET;
    // Close-on-exec is set in the same call, leaving no moment in which another thread's fork and
    // exec could pass on the descriptor.
    const int fd = ::socket(af, type | SOCK_CLOEXEC, proto);
    if (fd < 0) return pj_get_netos_error();
    *sock = fd;
    return PJ_SUCCESS;
}

pj_status_t pj_sock_close(pj_sock_t sock) {
    if (sock < 0) return PJ_EINVAL;
    return result(::close(static_cast<int>(sock)));
}

pj_status_t pj_sock_bind(pj_sock_t sock, const pj_sockaddr_t* addr, int len) {
    return result(::bind(static_cast<int>(sock), static_cast<const sockaddr*>(addr), len_of(len)));
}

// Address and port are in host order: 0x7F000001 means 127.0.0.1.
pj_status_t pj_sock_bind_in(pj_sock_t sock, pj_uint32_t addr, pj_uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addr);
    a.sin_port = htons(port);
    return pj_sock_bind(sock, &a, sizeof(a));
}

// Tries random ports from the address's own port up to that port + port_range - 1, so 4000 with a
// range of 100 gives 4000 to 4099. Any bind error leads to another draw, the same port may come up
// twice, and the last error is returned. A max_try of 0 means 100 tries.
pj_status_t pj_sock_bind_random(pj_sock_t sock, const pj_sockaddr_t* addr, pj_uint16_t port_range,
                                pj_uint16_t max_try) {
    if (!addr) return PJ_EINVAL;
    sockaddr_in a;
    std::memcpy(&a, addr, sizeof(a));
    const unsigned base = ntohs(a.sin_port);
    if (port_range == 0) return pj_sock_bind(sock, &a, sizeof(a));
    thread_local std::minstd_rand rng{std::random_device{}()};
    pj_status_t last = PJ_EUNKNOWN;
    for (unsigned i = 0; i < (max_try ? max_try : 100u); ++i) {
        const unsigned port = base + rng() % port_range;
        // A skipped draw still uses up a try, and if all are skipped the result is PJ_EUNKNOWN.
        // From 65530 with a range of 10, the draws 65536 to 65539 are skipped.
        if (port > 65535) continue;
        a.sin_port = htons(static_cast<pj_uint16_t>(port));
        last = pj_sock_bind(sock, &a, sizeof(a));
        if (last == PJ_SUCCESS) return last;
    }
    return last;
}

pj_status_t pj_sock_listen(pj_sock_t sock, int backlog) {
    return result(::listen(static_cast<int>(sock), backlog));
}

pj_status_t pj_sock_accept(pj_sock_t sock, pj_sock_t* newsock, pj_sockaddr_t* addr, int* len) {
    if (!newsock) return PJ_EINVAL;
    socklen_t n = len ? len_of(*len) : 0;
    const int fd = ::accept4(static_cast<int>(sock), static_cast<sockaddr*>(addr),
                             len ? &n : nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        *newsock = PJ_INVALID_SOCKET;
        return pj_get_netos_error();
    }
    // The system reports the full address size, so a value above the capacity passed in means that
    // the address was cut.
    if (len) *len = static_cast<int>(n);
    *newsock = fd;
    return PJ_SUCCESS;
}

// On a non-blocking socket, a connection that is only under way also comes back as an error
// status; its outcome can be read later through pj_SO_ERROR.
pj_status_t pj_sock_connect(pj_sock_t sock, const pj_sockaddr_t* addr, int len) {
    return result(
        ::connect(static_cast<int>(sock), static_cast<const sockaddr*>(addr), len_of(len)));
}

pj_status_t pj_sock_getsockname(pj_sock_t sock, pj_sockaddr_t* addr, int* len) {
    if (!len) return PJ_EINVAL;
    socklen_t n = len_of(*len);
    const int rc = ::getsockname(static_cast<int>(sock), static_cast<sockaddr*>(addr), &n);
    if (rc == 0) *len = static_cast<int>(n);
    return result(rc);
}

pj_status_t pj_sock_getpeername(pj_sock_t sock, pj_sockaddr_t* addr, int* len) {
    if (!len) return PJ_EINVAL;
    socklen_t n = len_of(*len);
    const int rc = ::getpeername(static_cast<int>(sock), static_cast<sockaddr*>(addr), &n);
    if (rc == 0) *len = static_cast<int>(n);
    return result(rc);
}

pj_status_t pj_sock_setsockopt(pj_sock_t sock, int level, int name, const void* value, int len) {
    return result(::setsockopt(static_cast<int>(sock), level, name, value, len_of(len)));
}

pj_status_t pj_sock_getsockopt(pj_sock_t sock, int level, int name, void* value, int* len) {
    if (!len) return PJ_EINVAL;
    socklen_t n = len_of(*len);
    const int rc = ::getsockopt(static_cast<int>(sock), level, name, value, &n);
    if (rc == 0) *len = static_cast<int>(n);
    return result(rc);
}

pj_status_t pj_sock_shutdown(pj_sock_t sock, int how) {
    return result(::shutdown(static_cast<int>(sock), how));
}

pj_status_t pj_sock_send(pj_sock_t sock, const void* buf, pj_ssize_t* len, unsigned flags) {
    // A negative length would become a huge one in the cast to size_t.
    if (!len || *len < 0) return PJ_EINVAL;
    // Without MSG_NOSIGNAL, sending on a stream whose peer has closed it can raise SIGPIPE, which
    // ends the process by default. A stream may take only part, say 600 of 1000 bytes; that is
    // still a success, with 600 in len, and the caller must send the rest.
    const ssize_t n = ::send(static_cast<int>(sock), buf, static_cast<size_t>(*len),
                             static_cast<int>(flags) | MSG_NOSIGNAL);
    if (n < 0) return pj_get_netos_error();
    *len = n;
    return PJ_SUCCESS;
}

// On a stream, success with a length of 0 means that the peer has finished sending, provided that
// more than 0 bytes were asked for.
pj_status_t pj_sock_recv(pj_sock_t sock, void* buf, pj_ssize_t* len, unsigned flags) {
    if (!len || *len < 0) return PJ_EINVAL;
    const ssize_t n =
        ::recv(static_cast<int>(sock), buf, static_cast<size_t>(*len), static_cast<int>(flags));
    if (n < 0) return pj_get_netos_error();
    *len = n;
    return PJ_SUCCESS;
}

pj_status_t pj_sock_sendto(pj_sock_t sock, const void* buf, pj_ssize_t* len, unsigned flags,
                           const pj_sockaddr_t* to, int tolen) {
    if (!len || *len < 0) return PJ_EINVAL;
    const ssize_t n = ::sendto(static_cast<int>(sock), buf, static_cast<size_t>(*len),
                               static_cast<int>(flags) | MSG_NOSIGNAL,
                               static_cast<const sockaddr*>(to), len_of(tolen));
    if (n < 0) return pj_get_netos_error();
    *len = n;
    return PJ_SUCCESS;
}

// On a datagram socket one call takes one datagram, and what does not fit in the buffer is
// discarded, so size it for the largest one expected.
pj_status_t pj_sock_recvfrom(pj_sock_t sock, void* buf, pj_ssize_t* len, unsigned flags,
                             pj_sockaddr_t* from, int* fromlen) {
    if (!len || *len < 0) return PJ_EINVAL;
    socklen_t n = fromlen ? len_of(*fromlen) : 0;
    const ssize_t got =
        ::recvfrom(static_cast<int>(sock), buf, static_cast<size_t>(*len), static_cast<int>(flags),
                   static_cast<sockaddr*>(from), fromlen ? &n : nullptr);
    if (got < 0) return pj_get_netos_error();
    if (fromlen) *fromlen = static_cast<int>(n);
    *len = got;
    return PJ_SUCCESS;
}
