// The framed command port against the simulated camera, in both protocol versions.
#include <atomic>
#include <thread>

#include "port_test_support.h"
#include "protocol/command_detach.h"

namespace port_test {
namespace {

using kx::sim::fault_t;

template <class P>
class port_test : public port_fixture<P> {};
// The typed cases below run once per protocol in versions_t. Where the two versions differ, mostly
// in the reply id, the case picks its expectation by TypeParam::version.
TYPED_TEST_SUITE(port_test, versions_t);

TYPED_TEST(port_test, DeviceInfoRoundTrip) {
    this->start(this->camera_config());
    auto log = std::make_shared<log_t<frame_seen_t>>();
    auto command = make_command(net::k_code_device_info, device_info_request(), log);
    this->add_and_send(command);
    ASSERT_TRUE(log->wait_for(1));
    const frame_seen_t answer = log->items()[0];
    // The answer's code is the request's 0x502 with the top bit set, so 0x80000502.
    EXPECT_EQ(answer.header.code, 0x80000502u);
    EXPECT_EQ(answer.header.status, 0u);
    // In version 2 the port numbers its commands from 1 as they are added, and this is the first.
    // In version 1 the id stays 0.
    EXPECT_EQ(answer.header.reply_id, TypeParam::version == 2 ? 1u : 0u);
    xml_cursor c;
    ASSERT_EQ(c.decode(answer.body.c_str()), 0);
    c.root();
    ASSERT_TRUE(c.first_child("DevName"));
    char* name = c.get_string();
    EXPECT_STREQ(name, "Simulated camera");
    mem_free(name);

    // The camera saw the request as the port framed it.
    const auto requests = this->cam_->recorder().frames_of(0x502);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].version, TypeParam::version);
    // The body travels with its closing NUL, so the camera records one byte more than the XML
    // text.
    EXPECT_EQ(requests[0].body, device_info_request() + std::string(1, '\0'));
    EXPECT_TRUE(this->errors_->items().empty());
}

TYPED_TEST(port_test, VideoOpenGoesOutBehindAZeroHeartbeatInTheSameWrite) {
    auto cfg = this->camera_config();
    cfg.video.max_frames = 1;
    this->start(cfg);
    auto log = std::make_shared<log_t<frame_seen_t>>();
    auto open =
        make_command(net::k_code_open_video,
                     "<Message><Channel>0</Channel><StreamType>0</StreamType></Message>", log);
    this->add_and_send(open);
    ASSERT_TRUE(this->cam_->recorder().wait_count(0x101, 1, k_wait));
    const auto frames = this->cam_->recorder().frames();
    // The heartbeat must be the frame directly ahead of the open, so the case looks for the open's
    // index and steps back by one. The check that follows keeps at - 1 from wrapping below zero
    // when the open is the first frame.
    size_t at = 0;
    while (at < frames.size() && (frames[at].header.code & 0xFFFF) != 0x101) ++at;
    ASSERT_GT(at, 0u);
    const auto& prefix = frames[at - 1];
    EXPECT_EQ(prefix.header.code, 0xA01u);
    EXPECT_EQ(prefix.header.length, 0u);
    EXPECT_EQ(prefix.header.status, 0u);
    EXPECT_EQ(prefix.header.reply_id, 0u);
    EXPECT_EQ(prefix.read_seq, frames[at].read_seq);  // one write
    ASSERT_TRUE(log->wait_for(1));                    // the open's answer still reaches the stream

    // A code with higher bits set is no video open: nothing goes ahead of it.
    const size_t heartbeats = this->cam_->recorder().count(0xA01);
    // The low 16 bits are still 0x101, so the recorder counts this frame as a second open and the
    // wait below can end. The heartbeat count was taken just before, so a heartbeat put ahead of
    // this frame would change it.
    open->request({0x80000101, 0, 0, open->header_.reply_id}, nullptr);
    ASSERT_TRUE(this->cam_->recorder().wait_count(0x101, 2, k_wait));
    EXPECT_EQ(this->cam_->recorder().count(0xA01), heartbeats);
}

TYPED_TEST(port_test, TenThousandVideoFramesArriveInOrderWithoutACopy) {
    constexpr size_t k_frames = 10000;
    constexpr size_t k_payload = 64;
    auto cfg = this->camera_config();
    cfg.video.frame_bytes = k_payload;
    cfg.video.push_fps = 0;
    cfg.video.max_frames = k_frames;
    cfg.video.gop = 1 << 30;
    cfg.video.key_piece_bytes = 0;
    this->start(cfg);

    // Shared between the response handler, which fills it, and the test thread, which waits on it;
    // the lock guards all the fields. The handler owns a share, so a frame that arrives after a
    // failed wait has ended the case still finds it alive.
    struct seen_t {
        std::mutex lock;
        std::condition_variable done;
        size_t frames = 0, out_of_order = 0, copied = 0;
        bool answered = false;
    };
    auto seen = std::make_shared<seen_t>();
    // It shifts both the expected size and the place of the index: a version 2 body is 16 + 64 =
    // 80 bytes with the index at offset 16, a version 1 body is 64 bytes with the index at offset
    // 0.
    constexpr size_t info =
        TypeParam::version == 2 ? 16 : 0;  // frame information ahead of the payload
    // Built by hand because the handler has to look at the received buffer itself, while the log
    // that make_command fills holds bodies as text. `open` takes its own reference, and the
    // release gives up the one from creation.
    auto* c = bio_new_object<net_port_command_t>();
    retained<net_port_command_t*> open(c);
    c->release();
    const std::string request = "<Message><Channel>0</Channel><StreamType>0</StreamType></Message>";
    c->header_ = {net::k_code_open_video, static_cast<uint32_t>(request.size() + 1), 0, 0};
    c->body_ = xml_body(request);
    c->set_on_response([seen](net_port_header_t h, retained<buffer*> body) {
        std::lock_guard guard(seen->lock);
        if ((h.code & 0xFFFF) != 0x102) {
            seen->answered = true;
            return;
        }
        // The received block itself: one raw block in the buffer's own allocation, its NUL just
        // behind.
        buffer* b = body.get();
        const buffer_block_t* block = b ? b->first : nullptr;
        // The order of the tests matters: the block is known to exist before its fields are read,
        // and the byte at b->total is read only once the total is known to be the expected size.
        if (!block || block->next || block->kind != buffer_block_raw || !b->embedded ||
            block->free_fn != nullptr || b->total != static_cast<int32_t>(info + k_payload) ||
            static_cast<const char*>(block->data)[b->total] != '\0')
            ++seen->copied;
        else {
            uint32_t index = 0;
            std::memcpy(&index, static_cast<const char*>(block->data) + info, 4);
            // The count of frames so far is the index expected next: 0 for the first frame, 9999
            // for the last. One lost frame would put those after it out of step as well.
            if (index != seen->frames) ++seen->out_of_order;
        }
        // Copied and misordered frames count here too, so such a fault shows in the checks at the
        // end and not as a timeout.
        if (++seen->frames == k_frames) seen->done.notify_all();
    });
    this->add_and_send(open);

    // The wait gives the lock up while it sleeps and holds it again on return, so the counters
    // below are read under it.
    std::unique_lock guard(seen->lock);
    ASSERT_TRUE(seen->done.wait_for(guard, 30s, [&] { return seen->frames == k_frames; }))
        << seen->frames << " frames";
    EXPECT_TRUE(seen->answered);
    EXPECT_EQ(seen->out_of_order, 0u);
    EXPECT_EQ(seen->copied, 0u);
}

// Two threads send large frames at once: with one write in flight the frames leave whole and
// in each sender's order, never interleaved.
TYPED_TEST(port_test, OneWriteInFlightKeepsFramesWhole) {
    this->start(this->camera_config());
    auto log = std::make_shared<log_t<frame_seen_t>>();
    auto command = make_command(0x7701, "", log);
    // The command is added but not sent itself: it only gives both threads a way to the port
    // through its request().
    this->add(command);
    constexpr int k_each = 40;
    constexpr size_t k_size = 256 * 1024;
    auto sender = [&](int who) {
        for (int i = 0; i < k_each; ++i) {
            std::string body(k_size, static_cast<char>('a' + who));
            // Each body carries its sender's running number in the first four bytes and its
            // sender's letter in the rest, so a mix-up of order or of bytes can be told from the
            // received frame alone.
            std::memcpy(body.data(), &i, sizeof i);
            auto* data = static_cast<char*>(mem_alloc(k_size));
            std::memcpy(data, body.data(), k_size);
            buffer* b = buffer::create(data, static_cast<int>(k_size));
            // Sender 0 uses code 0x7701 and sender 1 uses 0x7701 + 0x100 = 0x7801, which is how
            // the frames are sorted by sender below.
            command->request({0x7701u + static_cast<uint32_t>(who) * 0x100, k_size, 0,
                              command->header_.reply_id},
                             b);
            // The sender lets go as soon as request() returns, when the frame may still be waiting
            // behind another write, so the case also relies on the port keeping the bytes alive
            // until they are sent.
            buffer::release(b);
        }
    };
    std::thread a(sender, 0), b(sender, 1);
    a.join();
    b.join();
    ASSERT_TRUE(this->cam_->recorder().wait_for(
        [&](const auto& frames) {
            size_t n = 0;
            for (const auto& f : frames) {
                const uint32_t code = f.header.code & 0xFFFF;
                n += code == 0x7701 || code == 0x7801 ? 1 : 0;
            }
            return n >= 2 * k_each;
        },
        30s));
    // The number expected next from each sender. Frames of the two may alternate in whatever way;
    // only the order within one sender is fixed, 0 to 39.
    int next[2] = {0, 0};
    for (const auto& f : this->cam_->recorder().frames()) {
        const uint32_t code = f.header.code & 0xFFFF;
        if (code != 0x7701 && code != 0x7801) continue;
        const int who = code == 0x7701 ? 0 : 1;
        ASSERT_EQ(f.body.size(), k_size);
        int i = -1;
        std::memcpy(&i, f.body.data(), sizeof i);
        EXPECT_EQ(i, next[who]++);
        // Starts behind the four-byte number: a single byte of the other sender's letter would be
        // found here.
        EXPECT_EQ(f.body.find_first_not_of(static_cast<char>('a' + who), sizeof i),
                  std::string::npos);
    }
    EXPECT_EQ(next[0], k_each);
    EXPECT_EQ(next[1], k_each);
    EXPECT_TRUE(this->errors_->items().empty());
}

// What each fault does to the port: an error report (exactly one), or frames handed on.
struct fault_case_t {
    const char* name;
    fault_t fault;
    // run_case only tells 0 from the rest: with 0 the connection has to survive the fault,
    // otherwise the fault itself ends it.
    int errors;                       // error reports expected
    unsigned int error;               // their value
    std::vector<uint32_t> unclaimed;  // codes of the frames that reach unclaimed_frame_
};

// Only UnknownReplyId depends on the version: a version 2 frame can miss by its id under a known
// code, while in version 1 the frame carries a code that no command has. DeviceRequest expects no
// unclaimed frame because a request from the device goes to device_command_, which these cases
// leave unset.
std::vector<fault_case_t> fault_cases(int version) {
    return {
        {"BadCodeBits", fault_t::bad_code_bits, 1, net::k_port_error_bad_header, {}},
        {"LengthOver", fault_t::length_over, 1, net::k_port_error_bad_header, {}},
        {"LengthLimit", fault_t::length_limit, 0, 0, {0x80000502}},
        {"TwoInOne", fault_t::two_in_one, 0, 0, {0x80000502, 0x80000A01}},
        {"Dribble", fault_t::dribble, 0, 0, {0x80000502}},
        {"UnknownReplyId",
         fault_t::unknown_reply_id,
         0,
         0,
         {version == 2 ? 0x80000502u : 0x80000999u}},
        {"CloseMidBody", fault_t::close_mid_body, 1, 2, {}},
        {"DeviceRequest", fault_t::device_request, 0, 0, {}},
        {"Close", fault_t::close, 1, 2, {}},
    };
}

template <class P>
class fault_test : public port_fixture<P>, public ::testing::WithParamInterface<fault_case_t> {
protected:
    // Injects one fault and checks its outcome, then ends the connection in further ways. Both
    // branches come to the last part with one error reported, from the fault or from the close
    // that follows a harmless one, so the final count of 1 holds for both.
    void run_case() {
        const fault_case_t& c = this->GetParam();
        auto unclaimed = std::make_shared<log_t<frame_seen_t>>();
        this->start(this->camera_config());
        this->port_->unclaimed_frame_ = [unclaimed](net_port_header_t h, buffer* b) {
            unclaimed->add({h, body_text(retained<buffer*>(b))});
        };
        ASSERT_TRUE(this->cam_->inject(c.fault));
        if (c.errors == 0) {
            // A marker frame behind the fault shows that everything before it was handled.
            this->cam_->send({0x80000777, 0, 0, 0}, "");
            // One more than the expected codes, for the marker: TwoInOne waits for 2 + 1 frames,
            // DeviceRequest for the marker alone. The marker comes last and is taken off before
            // the comparison.
            ASSERT_TRUE(unclaimed->wait_for(c.unclaimed.size() + 1));
            std::vector<uint32_t> codes;
            for (const auto& f : unclaimed->items()) codes.push_back(f.header.code);
            codes.pop_back();
            EXPECT_EQ(codes, c.unclaimed);
            // The limit is inclusive: a body of exactly k_max_body_length arrives whole, while
            // LengthOver is refused as a bad header.
            if (c.fault == fault_t::length_limit) {
                EXPECT_EQ(unclaimed->items()[0].body.size(), net::k_max_body_length);
            }
            EXPECT_EQ(this->device_commands(), 0u);
            EXPECT_TRUE(this->errors_->items().empty());
            this->cam_->close_connection();  // the connection's end is reported once
            ASSERT_TRUE(this->errors_->wait_for(1));
        } else {
            ASSERT_TRUE(this->errors_->wait_for(1));
            EXPECT_EQ(this->errors_->items()[0], c.error);
        }
        // The connection is gone; nothing more is reported, whatever else happens.
        ASSERT_TRUE(this->cam_->recorder().wait_closed(1, k_wait));
        this->cam_->close_connection();
        run_on(this->strand_, [&] { this->port_->on_close(); });
        EXPECT_EQ(this->errors_->size(), 1u) << "exactly one report";
    }
};

// TEST_P needs a plain class name, so each protocol gets its own, and each can then be given the
// case list of its version.
class fault_v1_test : public fault_test<kx_v1_protocol> {};
class fault_v2_test : public fault_test<kx_v2_protocol> {};
TEST_P(fault_v1_test, Fault) {
    run_case();
}
TEST_P(fault_v2_test, Fault) {
    run_case();
}
// The name becomes part of the test's name, so the names in the table must be unique and made of
// letters, digits or underscores.
auto fault_name = [](const ::testing::TestParamInfo<fault_case_t>& info) {
    return std::string(info.param.name);
};
INSTANTIATE_TEST_SUITE_P(Faults, fault_v1_test, ::testing::ValuesIn(fault_cases(1)), fault_name);
INSTANTIATE_TEST_SUITE_P(Faults, fault_v2_test, ::testing::ValuesIn(fault_cases(2)), fault_name);

// Requests that the device starts: without a taker nothing is kept; a taker's lists are bounded.
TYPED_TEST(port_test, DeviceStartedRequestsDoNotPileUp) {
    this->start(this->camera_config());
    // Commands alive before the flood are the baseline, so the case measures only what the flood
    // leaves behind.
    const int64_t before = type_counter_t<net_port_command_t>::count();
    auto unclaimed = std::make_shared<log_t<frame_seen_t>>();
    this->port_->unclaimed_frame_ = [unclaimed](net_port_header_t h, buffer*) {
        unclaimed->add({h, {}});
    };
    // Distinct codes (and ids), so that none is a further frame of an earlier one.
    auto flood = [&](uint32_t base, int n) {
        // For base 0x2000 and n = 500 the codes run from 0x2000 to 0x21F3 and the ids from 1 to
        // 500. The marker then reaches unclaimed_frame_, which shows that the whole flood was
        // handled.
        for (int i = 0; i < n; ++i)
            this->cam_->send({base + static_cast<uint32_t>(i), 4, 0, static_cast<uint32_t>(i + 1)},
                             "body");
        this->cam_->send({0x80000777, 0, 0, 0}, "");
    };
    flood(0x2000, 500);
    ASSERT_TRUE(unclaimed->wait_for(1));
    EXPECT_EQ(this->device_commands(), 0u);
    EXPECT_EQ(type_counter_t<net_port_command_t>::count(), before);

    auto taken = std::make_shared<log_t<uint32_t>>();
    run_on(this->strand_, [&] {
        this->port_->device_command_ = [taken](net_port_command_t* c) {
            taken->add(c->header_.code);
        };
    });
    flood(0x3000, 500);
    // The log still holds the first flood's marker, so the second marker makes two.
    ASSERT_TRUE(unclaimed->wait_for(2));
    // The taker hears of all 500 requests, but the port lists only up to its bound. The count of
    // live objects below shows that the rest are freed and not merely unlisted.
    EXPECT_EQ(taken->size(), 500u);
    EXPECT_EQ(this->device_commands(), net::k_max_device_commands);
    EXPECT_LE(type_counter_t<net_port_command_t>::count(),
              before + static_cast<int64_t>(net::k_max_device_commands));
}

// Replacing the socket is no failure: the camera sees connection 1 closed, the next request
// arrives on connection 2, and no error is reported.
TYPED_TEST(port_test, AttachingAnotherSocketClosesTheOldConnection) {
    this->start(this->camera_config());
    this->attach(this->connect());
    ASSERT_TRUE(this->cam_->recorder().wait_closed(1, k_wait));
    auto log = std::make_shared<log_t<frame_seen_t>>();
    this->add_and_send(make_command(net::k_code_device_info, device_info_request(), log));
    ASSERT_TRUE(log->wait_for(1));
    EXPECT_EQ(this->cam_->recorder().frames_of(0x502).back().connection, 2);
    EXPECT_TRUE(this->errors_->items().empty());
}

TYPED_TEST(port_test, ReplyIdsAndCloseRequests) {
    this->start(this->camera_config());
    auto log = std::make_shared<log_t<frame_seen_t>>();
    auto first = make_command(0x502, "", log);
    auto second = make_command(0x502, "", log);
    this->add(first);
    this->add(second);
    EXPECT_EQ(first->header_.reply_id, TypeParam::version == 2 ? 1u : 0u);
    EXPECT_EQ(second->header_.reply_id, TypeParam::version == 2 ? 2u : 0u);

    auto closed = std::make_shared<log_t<net_port_command_t*>>();
    run_on(this->strand_, [&] {
        this->port_->command_closed_ = [closed](net_port_command_t* c) { closed->add(c); };
    });
    net::command_detach(first.get());
    // The detach only queues the close request; an empty task on the same strand returns after it
    // has run.
    run_on(this->strand_, [] {});
    ASSERT_EQ(closed->size(), 1u);
    EXPECT_EQ(closed->items()[0], first.get());
    EXPECT_FALSE(first->alive());

    // After the connection is closed the port has let go: a detach reaches nobody.
    run_on(this->strand_, [&] { this->port_->on_close(); });
    net::command_detach(second.get());
    run_on(this->strand_, [] {});
    EXPECT_EQ(closed->size(), 1u);
    EXPECT_FALSE(second->has_do_request());

    // A command added again after a reconnect gets a new id.
    this->attach(this->connect());
    this->add(second);
    // The numbering goes on across connections: 1 and 2 were given out before the close, so the
    // same command comes back as 3.
    EXPECT_EQ(second->header_.reply_id, TypeParam::version == 2 ? 3u : 0u);
}

class port_v1_test : public port_fixture<kx_v1_protocol> {};

// The video command is listed but not sent, which is enough for the lookup. Both its open code
// 0x101 and its follow-up 0x104 lead to it, while 0x201 belongs to a stream that is not listed and
// gives null.
TEST_F(port_v1_test, FindOpenStreamMatchesFollowUps) {
    start(camera_config());
    auto log = std::make_shared<log_t<frame_seen_t>>();
    auto video = make_command(net::k_code_open_video, "", log);
    add(video);
    net_port_command_t *for_open = nullptr, *for_request = nullptr, *for_audio = nullptr;
    run_on(strand_, [&] {
        for_open = port_->find_open_stream(0x101);
        for_request = port_->find_open_stream(0x104);
        for_audio = port_->find_open_stream(0x201);
    });
    EXPECT_EQ(for_open, video.get());
    EXPECT_EQ(for_request, video.get());
    EXPECT_EQ(for_audio, nullptr);
}

}  // namespace
}  // namespace port_test
