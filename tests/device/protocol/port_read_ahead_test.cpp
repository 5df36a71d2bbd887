// How the port takes frames out of what it reads ahead, in both protocol versions: the device's
// bytes are written in chosen pieces, and each piece is taken by the port before the next is
// written, so frames straddle the port's reads exactly where a case puts them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "port_test_support.h"
#include "protocol/command_detach.h"
#include "sim/wire.h"
#include "socket_pair.h"
#include "test_support/timing_scope.h"

namespace port_test {
namespace {

// One frame as the device sends it and as the port must hand it on.
struct frame_t {
    uint32_t code = 0x102;
    uint32_t status = 0;
    uint32_t reply_id = 0;  // version 2 only
    std::string body;
};

std::string wire(int version, const std::vector<frame_t>& frames) {
    std::string bytes;
    for (const frame_t& f : frames)
        bytes += kx::sim::make_frame(version, {f.code, 0, f.status, f.reply_id}, f.body);
    return bytes;
}

// A body whose bytes all differ from their neighbours' positions, so a shifted copy shows.
std::string pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xFF);
    return s;
}

// What the port handed on; a body that is not one embedded block ending in a NUL is marked.
struct seen_frame_t {
    net_port_header_t header{};
    std::string body;
    bool one_block = true;
};

seen_frame_t seen_of(net_port_header_t h, buffer* b) {
    seen_frame_t f{h, {}, true};
    if (!b) return f;
    const buffer_block_t* block = b->first;
    f.one_block = block && !block->next && b->embedded &&
                  static_cast<const char*>(block->data)[b->total] == '\0';
    f.body = body_text(retained<buffer*>(b));
    return f;
}

template <class P>
class read_ahead_test : public ::testing::Test {
protected:
    static constexpr int k_version = P::version;
    static constexpr size_t k_header = P::header_size;

    kx_test::timing_scope timing_;  // the heartbeat's interval comes back after the case
    void SetUp() override {
        kx::timing().heartbeat_interval_ms = 600000;  // no heartbeat goes out during a case
        port_ = bio_new_object<pu_proxy_tt<P>>();
        strand_ = strand_r(bio_new);
        port_->set_strand(strand_);
        port_->error_report_ = [this](unsigned int e) { errors_->add(e); };
        port_->unclaimed_frame_ = [this](net_port_header_t h, buffer* b) {
            frames_->add(seen_of(h, b));
            if (on_frame_) on_frame_(h);
        };
    }

    void TearDown() override {
        run_on(strand_, [&] {
            port_->cancel_heartbeat();
            port_->on_close();
        });
        std::exchange(port_, nullptr)->release();
        strand_.reset();
        strand_.forget();
    }

    // Empties the logs (on the port's strand, which reads them).
    void reset_logs() {
        run_on(strand_, [&] {
            frames_ = std::make_shared<log_t<seen_frame_t>>();
            errors_ = std::make_shared<log_t<unsigned int>>();
        });
    }

    // What the port's strand does after each frame handed on.
    void set_on_frame(std::function<void(const net_port_header_t&)> f) {
        run_on(strand_, [&] { on_frame_ = std::move(f); });
    }

    // A new connection attached to the port, with the read-ahead size given.
    std::unique_ptr<socket_pair_t> attach(uint32_t read_ahead = net::k_port_read_ahead_bytes) {
        auto pair = std::make_unique<socket_pair_t>();
        EXPECT_TRUE(pair->socket.valid());
        run_on(strand_, [&] {
            port_->set_read_ahead_size(read_ahead);
            port_->attach_socket(retained<socket_r>(pair->socket));
        });
        pair->socket.reset();  // the port holds its own reference
        return pair;
    }

    // Writes bytes cut at the offsets given (ascending), each piece taken before the next.
    void write_in_pieces(const socket_pair_t& pair, std::string_view bytes,
                         const std::vector<size_t>& cuts) {
        size_t at = 0;
        for (size_t cut : cuts) {
            ASSERT_TRUE(send_all(pair.peer_fd, bytes.substr(at, cut - at)));
            ASSERT_TRUE(wait_taken(
                pair.reader_fd, [&] { return errors_->size() != 0; }, k_wait));
            at = cut;
        }
        ASSERT_TRUE(send_all(pair.peer_fd, bytes.substr(at)));
    }

    // The frames handed on are exactly `want`, with their headers as sent.
    void expect_frames(const std::vector<frame_t>& want) {
        ASSERT_TRUE(frames_->wait_for(want.size())) << frames_->size() << " frames";
        const auto got = frames_->items();
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(got[i].header.code, want[i].code);
            EXPECT_EQ(got[i].header.length, want[i].body.size());
            EXPECT_EQ(got[i].header.status, want[i].status);
            EXPECT_EQ(got[i].header.reply_id, k_version == 2 ? want[i].reply_id : 0u);
            EXPECT_TRUE(got[i].body == want[i].body) << "body differs";
            EXPECT_TRUE(got[i].one_block);
        }
    }

    // Waits until the port has dealt with everything before a marker frame sent behind.
    void send_marker_and_wait(const socket_pair_t& pair, size_t frames_before) {
        ASSERT_TRUE(send_all(pair.peer_fd, wire(k_version, {{0x80000777, 0, 0, {}}})));
        ASSERT_TRUE(frames_->wait_for(frames_before + 1));
        EXPECT_EQ(frames_->items().back().header.code, 0x80000777u);
    }

    pu_proxy_tt<P>* port_ = nullptr;
    strand_r strand_;
    std::shared_ptr<log_t<unsigned int>> errors_ = std::make_shared<log_t<unsigned int>>();
    std::shared_ptr<log_t<seen_frame_t>> frames_ = std::make_shared<log_t<seen_frame_t>>();
    std::function<void(const net_port_header_t&)> on_frame_;  // on the port's strand
};

using versions_t = ::testing::Types<kx_v1_protocol, kx_v2_protocol>;
TYPED_TEST_SUITE(read_ahead_test, versions_t);

// Three frames (an empty body among them) cut into two pieces at every offset, with a
// read-ahead of one header, of a header and a few bytes, and the usual size: every cut and size
// gives the same frames.
TYPED_TEST(read_ahead_test, EveryCutAndReadAheadSizeGivesTheSameFrames) {
    const std::vector<frame_t> frames = {
        {0x80000502, 7, 1, pattern(23, 1)},
        {0x80000A01, 0, 2, {}},
        {0x102, 0, 0, pattern(41, 2)},
    };
    const std::string bytes = wire(this->k_version, frames);
    std::unique_ptr<socket_pair_t> pair;
    for (const uint32_t ahead :
         {uint32_t(this->k_header), uint32_t(this->k_header + 5), net::k_port_read_ahead_bytes}) {
        for (size_t cut = 1; cut < bytes.size(); ++cut) {
            SCOPED_TRACE("read-ahead " + std::to_string(ahead) + ", cut at " + std::to_string(cut));
            this->reset_logs();
            pair = this->attach(ahead);  // the previous connection is closed first
            this->write_in_pieces(*pair, bytes, {cut});
            this->expect_frames(frames);
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_EQ(this->errors_->size(), 0u);
}

// Streams of many frames in one write, in pieces of chosen sizes, and bodies longer than the
// read-ahead: each frame arrives whole, in order, in one embedded block.
struct stream_case_t {
    const char* name;
    std::vector<size_t> body_sizes;
    uint32_t read_ahead;
    size_t piece;  // bytes per write; 0: everything in one write
};

std::vector<stream_case_t> stream_cases() {
    std::vector<size_t> small(200);
    for (size_t i = 0; i < small.size(); ++i) small[i] = (i * 37) % 300;  // zero-length ones too
    const size_t big = net::k_port_read_ahead_bytes * 3 + 5;
    return {
        {"ManySmallFramesInOneWrite", small, net::k_port_read_ahead_bytes, 0},
        {"ManySmallFramesInOddPieces", small, net::k_port_read_ahead_bytes, 997},
        {"ManySmallFramesThroughATinyReadAhead", small, 40, 0},
        {"BodiesLongerThanTheReadAhead",
         {big, 3, big + 1, 0, 70000},
         net::k_port_read_ahead_bytes,
         0},
        {"BodiesLongerThanTheReadAheadInPieces",
         {10, big, 3, big + 1},
         net::k_port_read_ahead_bytes,
         50001},
        {"BodiesAroundTheWaitingLimit",
         {net::k_port_read_through_bytes - 17, net::k_port_read_through_bytes,
          net::k_port_read_through_bytes + 1, 5},
         net::k_port_read_ahead_bytes,
         4093},
    };
}

TYPED_TEST(read_ahead_test, StreamsOfFramesArriveWholeAndInOrder) {
    std::unique_ptr<socket_pair_t> pair;
    for (const stream_case_t& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<frame_t> frames;
        for (size_t i = 0; i < c.body_sizes.size(); ++i) {
            frames.push_back({i % 2 ? 0x102u : 0x80000502u, static_cast<uint32_t>(i),
                              static_cast<uint32_t>(i + 1),
                              pattern(c.body_sizes[i], static_cast<unsigned>(i))});
        }
        const std::string bytes = wire(this->k_version, frames);
        std::vector<size_t> cuts;
        for (size_t at = c.piece; c.piece && at < bytes.size(); at += c.piece) cuts.push_back(at);
        this->reset_logs();
        pair = this->attach(c.read_ahead);
        this->write_in_pieces(*pair, bytes, cuts);
        this->expect_frames(frames);
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(this->errors_->size(), 0u);
}

// A bad header behind good frames in the same read: the good ones are handed on first, then the
// connection fails once with the bad-header error.
TYPED_TEST(read_ahead_test, BadHeaderAfterGoodFramesInOneRead) {
    const std::vector<frame_t> good = {{0x80000502, 0, 1, pattern(100, 1)}, {0x102, 0, 0, {}}};
    for (const uint32_t bad_code : {0x7F000502u, 0x80000502u}) {
        SCOPED_TRACE(bad_code);
        this->reset_logs();
        auto pair = this->attach();
        std::string bytes = wire(this->k_version, good);
        // Reserved code bits, or a length over the limit.
        kx::sim::header_t bad{bad_code, 0, 0, 0};
        bad.length = bad_code == 0x80000502u ? kx::sim::max_body_length + 1 : 4;
        bytes += kx::sim::encode_header(bad, this->k_version) + "more";
        bytes += wire(this->k_version, {{0x80000777, 0, 0, {}}});  // never reached
        ASSERT_TRUE(send_all(pair->peer_fd, bytes));
        ASSERT_TRUE(this->errors_->wait_for(1));
        EXPECT_EQ(this->errors_->items()[0], net::k_port_error_bad_header);
        this->expect_frames(good);
        ::shutdown(pair->peer_fd, SHUT_WR);
        run_on(this->strand_, [] {});
        EXPECT_EQ(this->errors_->size(), 1u) << "reported once";
        EXPECT_EQ(this->frames_->size(), good.size());
    }
}

// A handler that closes the port while more frames sit in the read-ahead: none of them is
// handed on (and, under the sanitizers, nothing touches freed memory).
TYPED_TEST(read_ahead_test, CloseFromAHandlerStopsTheFramesBehind) {
    auto pair = this->attach();
    this->set_on_frame([port = this->port_](const net_port_header_t&) { port->on_close(); });
    std::vector<frame_t> frames;
    for (uint32_t i = 0; i < 20; ++i) frames.push_back({0x102, 0, 0, pattern(100, i)});
    ASSERT_TRUE(send_all(pair->peer_fd, wire(this->k_version, frames)));
    ASSERT_TRUE(this->frames_->wait_for(1));
    run_on(this->strand_, [] {});  // anything still to be handed on would have been by now
    EXPECT_EQ(this->frames_->size(), 1u);
    EXPECT_EQ(this->errors_->size(), 0u);
    bool closed = false;
    run_on(this->strand_, [&] { closed = this->port_->closed(); });
    EXPECT_TRUE(closed);
}

// A handler that attaches another connection: the rest of the old connection's bytes (whole
// frames and a piece of a header) never reach the new one, whose frames come out intact.
TYPED_TEST(read_ahead_test, AttachFromAHandlerStartsAfresh) {
    auto first = this->attach();
    std::unique_ptr<socket_pair_t> second;
    this->set_on_frame([&](const net_port_header_t& h) {
        if (h.code != 0x80000502u) return;
        second = std::make_unique<socket_pair_t>();
        this->port_->attach_socket(retained<socket_r>(second->socket));
        second->socket.reset();
    });
    std::string old_bytes =
        wire(this->k_version, {{0x80000502, 0, 1, pattern(10, 1)}, {0x102, 0, 0, pattern(50, 2)}});
    old_bytes += wire(this->k_version, {{0x102, 0, 0, pattern(20, 3)}}).substr(0, 5);
    ASSERT_TRUE(send_all(first->peer_fd, old_bytes));
    ASSERT_TRUE(this->frames_->wait_for(1));
    run_on(this->strand_, [] {});
    ASSERT_TRUE(second);
    const std::vector<frame_t> fresh = {{0x102, 0, 0, pattern(30, 4)},
                                        {0x80000A01, 0, 7, pattern(5000, 5)}};
    ASSERT_TRUE(send_all(second->peer_fd, wire(this->k_version, fresh)));
    std::vector<frame_t> want = {{0x80000502, 0, 1, pattern(10, 1)}};
    want.insert(want.end(), fresh.begin(), fresh.end());
    this->expect_frames(want);
    EXPECT_EQ(this->errors_->size(), 0u);
}

// Two requests of one code, both answered in one read: the first answer's handler ends its
// command, and the second answer goes to the second request (in version 1 both match by code),
// not to the ended one whose close is still on its way.
TYPED_TEST(read_ahead_test, AnEndedCommandIsPassedOverByTheAnswersBehind) {
    auto pair = this->attach();
    auto first_log = std::make_shared<log_t<frame_seen_t>>();
    auto second_log = std::make_shared<log_t<frame_seen_t>>();
    auto first = make_command(0x401, "", nullptr);
    auto second = make_command(0x401, "", nullptr);
    auto end_on_answer = [](const retained<net_port_command_t*>& command,
                            std::shared_ptr<log_t<frame_seen_t>> log) {
        command->set_on_response(
            [log, c = command.get()](net_port_header_t h, retained<buffer*> b) {
                log->add({h, body_text(b)});
                net::command_detach(c);
            });
    };
    end_on_answer(first, first_log);
    end_on_answer(second, second_log);
    run_on(this->strand_, [&] {
        this->port_->i_add_command(first);
        this->port_->i_add_command(second);
    });
    ASSERT_TRUE(send_all(
        pair->peer_fd, wire(this->k_version, {{0x80000401, 0, 1, "a"}, {0x80000401, 0, 2, "b"}})));
    ASSERT_TRUE(first_log->wait_for(1));
    ASSERT_TRUE(second_log->wait_for(1));
    this->send_marker_and_wait(*pair, 0);
    EXPECT_EQ(first_log->size(), 1u);
    EXPECT_EQ(first_log->items()[0].body, "a");
    EXPECT_EQ(second_log->items()[0].body, "b");
}

}  // namespace
}  // namespace port_test
