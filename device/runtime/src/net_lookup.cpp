#include "net_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "runtime/timing.h"

namespace {

// One request of getaddrinfo_a. Its texts and hints must stay valid until the request is done.
struct lookup_request_t {
    std::string host;
    std::string service;
    bool has_service = false;
    addrinfo hints{};
    gaicb cb{};

    ~lookup_request_t() {
        if (cb.ar_result) freeaddrinfo(cb.ar_result);
    }
};

timespec deadline_after(int64_t ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = now.tv_nsec + (ms % 1000) * 1000000;
    return {now.tv_sec + static_cast<time_t>(ms / 1000 + ns / 1000000000),
            static_cast<long>(ns % 1000000000)};
}

// Time left until deadline on the monotonic clock, never negative.
timespec left_until(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (ns < 0) ns = 0;
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// A request that outlived its caller's wait: it is given up, and freed once the resolver is done
// with it (the resolver's own time-outs bound that wait).
void abandon(lookup_request_t* request) {
    if (gai_cancel(&request->cb) != EAI_NOTCANCELED) {
        delete request;
        return;
    }
    std::thread([request] {
        const gaicb* list[] = {&request->cb};
        while (gai_error(&request->cb) == EAI_INPROGRESS) gai_suspend(list, 1, nullptr);
        delete request;
    }).detach();
}

}  // namespace

std::optional<net_lookup_answer_t> net_lookup_first(const net_lookup_query_t& query) {
    if (!query.host) return std::nullopt;
    auto* request = new lookup_request_t;
    request->host = query.host;
    request->has_service = query.service != nullptr;
    if (query.service) request->service = query.service;
    request->hints.ai_family = query.family;
    request->hints.ai_socktype = query.socktype;
    request->hints.ai_flags = query.flags;
    request->cb.ar_name = request->host.c_str();
    request->cb.ar_service = request->has_service ? request->service.c_str() : nullptr;
    request->cb.ar_request = &request->hints;

    gaicb* submit[] = {&request->cb};
    if (getaddrinfo_a(GAI_NOWAIT, submit, 1, nullptr) != 0) {
        delete request;
        return std::nullopt;
    }
    const gaicb* wait_list[] = {&request->cb};
    timespec deadline = deadline_after(kx::timing().name_lookup_wait_ms);
    while (gai_error(&request->cb) == EAI_INPROGRESS) {
        timespec left = left_until(deadline);
        if (left.tv_sec == 0 && left.tv_nsec == 0) break;
        gai_suspend(wait_list, 1, &left);  // returns early on completion or a signal
    }
    if (gai_error(&request->cb) == EAI_INPROGRESS) {
        abandon(request);
        return std::nullopt;
    }

    std::optional<net_lookup_answer_t> answer;
    if (gai_error(&request->cb) == 0) {
        for (addrinfo* ai = request->cb.ar_result; ai && !answer; ai = ai->ai_next) {
            if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
                auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
                boost::asio::ip::address_v4::bytes_type bytes;
                static_assert(sizeof(bytes) == sizeof(sin->sin_addr));
                std::memcpy(bytes.data(), &sin->sin_addr, bytes.size());
                answer = net_lookup_answer_t{boost::asio::ip::address_v4(bytes), ntohs(sin->sin_port)};
            } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
                auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
                boost::asio::ip::address_v6::bytes_type bytes;
                static_assert(sizeof(bytes) == sizeof(sin6->sin6_addr));
                std::memcpy(bytes.data(), &sin6->sin6_addr, bytes.size());
                answer = net_lookup_answer_t{
                    boost::asio::ip::address_v6(bytes, sin6->sin6_scope_id), ntohs(sin6->sin6_port)};
            }
        }
    }
    delete request;
    return answer;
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
