#pragma once
// The reference reader of the protocol benchmarks: plain Asio, blocking reads of whatever has
// arrived into one reused buffer, frames taken out of it in place, counting the live-video frames
// of one stream it opens itself.
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <cstring>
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

    // Reads what the socket has into a large buffer (a few system calls for many small frames)
    // and takes the frames out of it in place; a frame larger than the buffer grows it.
    size_t read(size_t frames) {
        boost::asio::write(socket_, boost::asio::buffer(request_));
        size_t got = 0;
        const size_t header_size = kx::sim::header_size(version_);
        while (got < frames) {
            fill(header_size);
            const auto h = kx::sim::decode_header(body_.data() + at_, version_);
            const size_t whole = header_size + h.length;
            fill(whole);
            benchmark::DoNotOptimize(body_.data() + at_ + header_size);
            if ((h.code & 0xFFFF) == net::k_code_video_frame) ++got;
            at_ += whole;
        }
        return got;
    }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    // Makes `need` bytes from at_ on present in the buffer.
    void fill(size_t need) {
        if (have_ - at_ >= need) return;
        if (at_ + need > body_.size()) {
            std::memmove(body_.data(), body_.data() + at_, have_ - at_);
            have_ -= at_;
            at_ = 0;
            if (need > body_.size()) body_.resize(need);
        }
        while (have_ - at_ < need)
            have_ +=
                socket_.read_some(boost::asio::buffer(body_.data() + have_, body_.size() - have_));
    }

    std::vector<char> body_;
    size_t at_ = 0, have_ = 0;  // the next frame's start and the end of the bytes read
    std::string request_;
    int version_;
};

}  // namespace bench_support
