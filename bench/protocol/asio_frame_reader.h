#pragma once
// The reference reader of the protocol benchmarks: plain Asio, blocking reads of header and
// body into one reused buffer, counting the live-video frames of one stream it opens itself.
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <string>
#include <vector>

#include "protocol/command_codes.h"
#include "sim/camera_sim.h"

namespace bench_support {

inline const std::string k_open_body =
    "<Message><Channel>0</Channel><StreamType>0</StreamType></Message>";

class asio_reader_t {
public:
    // A connection to a camera that frames in `version` from the first byte (no login).
    explicit asio_reader_t(const kx::sim::camera_sim_t& cam, int version = 2)
        : socket_(io_), body_(1 << 20), version_(version) {
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), cam.port()});
        request_ = kx::sim::make_frame(version, {net::k_code_open_video, 0, 0, 1},
                                       k_open_body + std::string(1, '\0'));
    }

    size_t read(size_t frames) {
        boost::asio::write(socket_, boost::asio::buffer(request_));
        size_t got = 0;
        const size_t header_size = kx::sim::header_size(version_);
        while (got < frames) {
            char header[16];
            boost::asio::read(socket_, boost::asio::buffer(header, header_size));
            const auto h = kx::sim::decode_header(header, version_);
            if (h.length > body_.size()) body_.resize(h.length);
            boost::asio::read(socket_, boost::asio::buffer(body_.data(), h.length));
            benchmark::DoNotOptimize(body_.data());
            if ((h.code & 0xFFFF) == net::k_code_video_frame) ++got;
        }
        return got;
    }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::vector<char> body_;
    std::string request_;
    int version_;
};

}  // namespace bench_support
