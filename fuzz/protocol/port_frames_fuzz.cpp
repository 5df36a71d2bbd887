// The framed port's reader over a real stream socket, in protocol version 1 or 2: the device's
// bytes arrive in one read, or in two cut at an offset (every offset of a short input, a set of
// them for a long one), and every cut must give the same frames, the same answers to the one
// request the port waits for and to the streams it carries, the same requests of the device and
// the same end. The streams: live video whose open is out and unanswered (version 2 keeps its
// frames that come before its answer), and live audio opened again right after the old audio
// stream was stopped and ended (version 1 holds the new open until that stop's answer).
//   input: version (u8, bit 0), the bytes the device sends
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "protocol/command_detach.h"
#include "protocol/heartbeat.h"
#include "quiet_log.h"
#include "runtime/buffer.h"
#include "runtime/socket.h"
#include "runtime/strand.h"
#include "runtime/timing.h"
#include "socket_pair.h"

namespace {

using namespace std::chrono_literals;
using net::net_port_command_t;
using net::net_port_header_t;

constexpr auto k_bound = 5s;  // only a broken port takes this long

std::string body_text(buffer* b) {
    std::string s;
    if (!b) return s;
    buffer_iterator it(b, 0);
    for (;;) {
        char* p;
        int n;
        it.segment(&p, &n);
        if (!p) break;
        s.append(p, n);
        it.advance(n);
    }
    return s;
}

// What the port handed on, in order, and how the connection ended.
struct seen_t {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool ended = false;

    void add(char kind, const net_port_header_t& h, buffer* body) {
        std::string e(1, kind);
        for (uint32_t w : {h.code, h.length, h.status, h.reply_id})
            e.append(reinterpret_cast<const char*>(&w), sizeof w);
        e += body_text(body);
        std::lock_guard guard(lock);
        events.push_back(std::move(e));
    }
    void end(unsigned int error) {
        std::lock_guard guard(lock);
        events.push_back("end " + std::to_string(error));
        ended = true;
        changed.notify_all();
    }
};

template <class F>
bool on_strand(const strand_r& s, F f) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    bas::post(s, [f, done] {
        f();
        done->set_value();
    });
    return finished.wait_for(k_bound) == std::future_status::ready;
}

// Waits until the port has taken every byte sent so far, or has ended.
void wait_taken(int port_fd, seen_t& seen) {
    port_test::wait_taken(
        port_fd,
        [&] {
            std::lock_guard guard(seen.lock);
            return seen.ended;
        },
        k_bound);
}

template <class P>
std::vector<std::string> run(std::string_view bytes, size_t cut) {
    auto seen = std::make_shared<seen_t>();
    port_test::socket_pair_t pair;
    if (!pair.socket.valid()) return {"no socket"};

    auto* port = bio_new_object<pu_proxy_tt<P>>();
    strand_r strand(bio_new);
    port->set_strand(strand);
    port->error_report_ = [seen](unsigned int e) { seen->end(e); };
    port->unclaimed_frame_ = [seen](net_port_header_t h, buffer* b) { seen->add('u', h, b); };
    port->device_command_ = [seen](net_port_command_t* c) {
        seen->add('d', c->header_, c->body_.get());
    };
    // One request of the app waits for its answer (reply id 1 in version 2), and the streams
    // (reply ids 2, 3 and 4).
    auto command = [&](uint32_t code, char kind) {
        auto* c = bio_new_object<net_port_command_t>();
        c->header_.code = code;
        c->set_on_response([seen, kind](net_port_header_t h, retained<buffer*> b) {
            seen->add(kind, h, b.get());
        });
        return c;
    };
    net_port_command_t* request = command(0x502, 'a');
    net_port_command_t* video = command(0x101, 'v');
    net_port_command_t* old_audio = command(0x201, 'o');
    net_port_command_t* audio = command(0x201, 'n');
    auto open = [&](net_port_command_t* c) {
        port->i_add_command(retained<net_port_command_t*>(c));
        port->i_send_command(c->header_, retained<buffer*>());
    };

    on_strand(strand, [&] {
        port->attach_socket(retained<socket_r>(pair.socket));
        port->i_add_command(retained<net_port_command_t*>(request));
        open(video);
        open(old_audio);
    });
    on_strand(strand, [&] {
        port->i_send_command({0x203, 0, 0, old_audio->header_.reply_id}, retained<buffer*>());
        // A stream request of the video in flight: its answer is the video's, a second one
        // nobody's.
        port->i_send_command({0x104, 0, 0, video->header_.reply_id}, retained<buffer*>());
        net::command_detach(old_audio);  // its close request runs after this
        open(audio);
    });
    pair.socket.reset();  // the port holds its own reference
    for (net_port_command_t* c : {request, video, old_audio, audio}) c->release();

    if (port_test::send_all(pair.peer_fd, bytes.substr(0, cut))) {
        wait_taken(pair.reader_fd, *seen);
        port_test::send_all(pair.peer_fd, bytes.substr(cut));
    }
    ::shutdown(pair.peer_fd, SHUT_WR);  // the device ends the connection
    {
        std::unique_lock guard(seen->lock);
        seen->changed.wait_for(guard, k_bound, [&] { return seen->ended; });
    }
    on_strand(strand, [port] {
        port->cancel_heartbeat();
        port->on_close();
    });
    port->release();
    strand.reset();
    strand.forget();

    std::lock_guard guard(seen->lock);
    if (!seen->ended) return {"never ended"};
    return seen->events;
}

template <class P>
void check(std::string_view bytes, uint16_t chosen) {
    const std::vector<std::string> whole = run<P>(bytes, bytes.size());
    std::vector<size_t> cuts;
    if (bytes.size() <= 40) {
        for (size_t c = 0; c < bytes.size(); ++c) cuts.push_back(c);
    } else {
        // Around the first header and body, and one the input chooses.
        for (size_t c : {size_t(1), size_t(P::header_size - 1), size_t(P::header_size),
                         size_t(P::header_size + 1), bytes.size() - 1, chosen % bytes.size()})
            cuts.push_back(c);
    }
    for (size_t c : cuts)
        if (run<P>(bytes, c) != whole) std::abort();  // the cut changed what the port read
}

// Shortened so that the heartbeat never runs during an input.
const bool timing_set = [] {
    kx::timing().heartbeat_interval_ms = 600000;
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const bool v2 = in.u8() & 1;
    const uint16_t chosen = in.u16();
    const std::string_view bytes = in.rest();
    if (v2)
        check<kx_v2_protocol>(bytes, chosen);
    else
        check<kx_v1_protocol>(bytes, chosen);
    return 0;
}
