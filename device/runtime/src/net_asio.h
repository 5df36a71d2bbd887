#pragma once
// What the network classes share about Boost.Asio: the include (in the order Boost 1.74 needs
// under C++20), the error value of a completion, and the strand wrapping of handlers.
// clang-format off
#include <utility>  // before asio: Boost 1.74's asio uses std::exchange without including it
#include <boost/asio.hpp>
// clang-format on
#include <optional>

#include "runtime/asio_strand.h"

namespace net_asio = boost::asio;
using net_error_code = boost::system::error_code;

// The integer value of an error code with its category dropped.
inline int net_error_value(const net_error_code& ec) {
    return ec.value();
}

// Wraps an asio completion handler so that it runs on strand s.
template <class Handler>
auto net_on_strand(strand_r s, Handler&& handler) {
    return net_asio::bind_executor(asio_strand_of(s)->native_strand(),
                                   std::forward<Handler>(handler));
}

// Numeric address text (IPv6 first, then IPv4), or nothing.
inline std::optional<net_asio::ip::address> net_parse_address(const char* text) {
    if (!text) return std::nullopt;
    net_error_code ec;
    auto address = net_asio::ip::make_address(text, ec);
    if (ec) return std::nullopt;
    return address;
}
