#include "net_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/timing.h"

namespace {

// One lookup, shared by the caller and the thread that runs getaddrinfo: whichever lets go last
// frees it, so a caller that stopped waiting leaves nothing dangling.
struct lookup_t {
    std::string host;
    std::string service;
    bool has_service = false;
    addrinfo hints{};

    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<net_lookup_answer_t> answer;
};

std::optional<net_lookup_answer_t> first_answer(const addrinfo* list) {
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in sin;
            std::memcpy(&sin, ai->ai_addr, sizeof sin);
            boost::asio::ip::address_v4::bytes_type bytes;
            static_assert(sizeof(bytes) == sizeof(sin.sin_addr));
            std::memcpy(bytes.data(), &sin.sin_addr, bytes.size());
            return net_lookup_answer_t{boost::asio::ip::address_v4(bytes), ntohs(sin.sin_port)};
        }
        if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 sin6;
            std::memcpy(&sin6, ai->ai_addr, sizeof sin6);
            boost::asio::ip::address_v6::bytes_type bytes;
            static_assert(sizeof(bytes) == sizeof(sin6.sin6_addr));
            std::memcpy(bytes.data(), &sin6.sin6_addr, bytes.size());
            return net_lookup_answer_t{boost::asio::ip::address_v6(bytes, sin6.sin6_scope_id),
                                       ntohs(sin6.sin6_port)};
        }
    }
    return std::nullopt;
}

std::optional<net_lookup_answer_t> lookup_now(const lookup_t& lookup, const addrinfo& hints) {
    addrinfo* list = nullptr;
    int error = ::getaddrinfo(lookup.host.c_str(),
                              lookup.has_service ? lookup.service.c_str() : nullptr, &hints, &list);
    std::optional<net_lookup_answer_t> answer;
    if (error == 0) answer = first_answer(list);
    if (list) ::freeaddrinfo(list);
    return answer;
}

void run_lookup(const std::shared_ptr<lookup_t>& lookup) {
    auto answer = lookup_now(*lookup, lookup->hints);
    std::lock_guard lock(lookup->m);
    lookup->answer = answer;
    lookup->done = true;
    lookup->cv.notify_all();
}

}  // namespace

// getaddrinfo has no time limit of its own beyond the resolver's configuration, so it runs on a
// short-lived thread while the caller waits at most kx::timing().name_lookup_wait_ms.
std::optional<net_lookup_answer_t> net_lookup_first(const net_lookup_query_t& query) {
    if (!query.host) return std::nullopt;
    auto lookup = std::make_shared<lookup_t>();
    lookup->host = query.host;
    lookup->has_service = query.service != nullptr;
    if (query.service) lookup->service = query.service;
    lookup->hints.ai_family = query.family;
    lookup->hints.ai_socktype = query.socktype;
    lookup->hints.ai_flags = query.flags;
    addrinfo numeric = lookup->hints;
    numeric.ai_flags |= AI_NUMERICHOST;  // never asks a resolver
    if (auto answer = lookup_now(*lookup, numeric)) return answer;
    try {
        std::thread(run_lookup, lookup).detach();
    } catch (const std::system_error&) {
        return std::nullopt;  // no thread to be had: the lookup fails
    }
    std::unique_lock lock(lookup->m);
    auto bound = std::chrono::milliseconds(kx::timing().name_lookup_wait_ms);
    if (!lookup->cv.wait_for(lock, bound, [&] { return lookup->done; })) return std::nullopt;
    return lookup->answer;
}

std::optional<boost::asio::ip::address_v4> net_lookup_ipv4(const char* host) {
    net_lookup_query_t query;
    query.host = host;
    query.family = AF_INET;
    query.socktype = SOCK_STREAM;  // one answer per address instead of one per socket type
    auto answer = net_lookup_first(query);
    if (!answer || !answer->address.is_v4()) return std::nullopt;
    return answer->address.to_v4();
}
