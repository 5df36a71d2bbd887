// The device information request against the camera simulator in both versions: the fixed
// request, the parsed answer, channel gaps, and answers with hostile counts or broken bodies.
#include "protocol/commands/device_info_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "command_body.h"
#include "session_fixture.h"

namespace {

using namespace std::chrono_literals;
using kx::sim::camera_config_t;

// Runs once per protocol version. Each test configures the simulated camera, logs in, calls ask()
// and then checks rec_, so nothing may be read from rec_ before ask() has returned.
class device_info : public kx::test::versioned_session {
protected:
    // Asks for the device information; the record and status land in rec_ and the result.
    int ask() {
        bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
        const int status = run(get_device_info_command_t::create(w.completion()), w);
        rec_ = w.take_result();
        return status;
    }
    // A member rather than a local, because the pointers returned by channel() lead into memory
    // this record holds. They stay usable until the next ask() replaces it or the fixture goes.
    PROTO_DEV_INFO_RESP_ rec_;
};

TEST_P(device_info, sends_the_fixed_request_and_reads_two_channels) {
    start_and_login([](camera_config_t& c) {
        // Channel 1 is changed and channel 0 keeps its defaults, so the pairs of checks at the end
        // (audio type 5 against 6, talk 1 against 0) show that each element lands in its own
        // record.
        c.device.channels.resize(2);
        c.device.channels[1].name = "Door";
        c.device.channels[1].talk_support = 0;
        c.device.channels[1].audio_type = 6;
    });
    ASSERT_EQ(ask(), 0);

    auto sent = cam().recorder().frames_of(0x502);
    ASSERT_EQ(sent.size(), 1u);
    // The 104 characters of the request text plus its terminating zero byte, which is sent and
    // counted: 104 + 1 = 105.
    EXPECT_EQ(sent[0].header.length, 105u);
    EXPECT_EQ(sent[0].body, std::string(get_device_info_command_t::request_text()) + '\0');
    EXPECT_EQ(std::strlen(get_device_info_command_t::request_text()), 104u);

    EXPECT_STREQ(rec_.dev_name, "Simulated camera");
    EXPECT_STREQ(rec_.dev_type, "IPC");
    EXPECT_STREQ(rec_.sn, kx::test::fixture_serial);
    // The unary plus turns the field into a value, so the macro binds to a temporary and not to
    // the field itself. It also widens small integers to int, which makes a failure print a number
    // instead of a character.
    EXPECT_EQ(+rec_.alarm_in_count, 1);
    EXPECT_EQ(+rec_.alarm_out_count, 1);
    EXPECT_EQ(+rec_.sensor_count, 2);
    EXPECT_EQ(+rec_.web_port, 80);
    ASSERT_EQ(+rec_.channel_count, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const PROTO_DEV_CHANNEL_INFO_* ch = rec_.channel(i);
        ASSERT_NE(ch, nullptr) << i;
        EXPECT_EQ(+ch->video_support, 1);
        EXPECT_STREQ(ch->video_name, "Main");
        EXPECT_EQ(+ch->audio_support, 1);
        EXPECT_EQ(+ch->sample_rate, 8000);
        EXPECT_EQ(+ch->audio_channels, 1);
        EXPECT_EQ(+ch->ptz_support, 1);
    }
    EXPECT_EQ(+rec_.channel(0)->audio_type, 5);
    EXPECT_EQ(+rec_.channel(1)->audio_type, 6);
    EXPECT_EQ(+rec_.channel(0)->talk_support, 1);
    EXPECT_EQ(+rec_.channel(1)->talk_support, 0);
    EXPECT_STREQ(rec_.channel(0)->channel_name, "Camera");
    EXPECT_STREQ(rec_.channel(1)->channel_name, "Door");
}

TEST_P(device_info, a_missing_channel_element_leaves_its_entry_empty) {
    start_and_login([](camera_config_t& c) {
        c.device.channels.resize(2);
        // A gap does not shift later channels: the count stays 2, index 0 is null and the second
        // channel is still found at index 1. Code that walks the channels therefore has to test
        // each pointer, even below channel_count.
        c.device.channels[0].present = false;
    });
    ASSERT_EQ(ask(), 0);
    ASSERT_EQ(+rec_.channel_count, 2u);
    EXPECT_EQ(rec_.channel(0), nullptr);
    ASSERT_NE(rec_.channel(1), nullptr);
    EXPECT_STREQ(rec_.channel(1)->channel_name, "Camera");
}

TEST_P(device_info, an_error_status_is_passed_on_and_its_body_still_read) {
    // Only the status is replaced, so the camera's usual body with one channel still arrives. A
    // non-zero status does not mean an empty record.
    start_and_login([](camera_config_t& c) { c.answers[0x502].status = 0x31; });
    EXPECT_EQ(ask(), 0x31);
    EXPECT_EQ(+rec_.channel_count, 1u);
}

TEST_P(device_info, a_dropped_connection_fails_the_waiting_request) {
    // Without an answer the request is still waiting when the connection closes, so its completion
    // can only come from the loss of the connection.
    start_and_login([](camera_config_t& c) { c.answers[0x502].silent = true; });
    bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
    ASSERT_TRUE(send(get_device_info_command_t::create(w.completion()), 0x502));
    cam().close_connection();
    ASSERT_EQ(w.wait(5000), 0);
    // Compares the upper 12 bits only, so any code of this family passes: 0x40900105 masked with
    // 0xFFF00000 gives 0x40900000. The cast keeps the masking in unsigned arithmetic.
    EXPECT_EQ(static_cast<unsigned>(w.code()) & 0xFFF00000u, 0x40900000u);
    EXPECT_EQ(+w.take_result().channel_count, 0u);
}

INSTANTIATE_TEST_SUITE_P(v, device_info, kx::test::both_versions, kx::test::version_name);

// Answers the camera sends in place of its own: hostile counts and broken bodies. Each case
// states the channel count it must give and how many of those entries are filled.
struct answer_case {
    // Becomes the end of the generated test name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::string body;
    uint32_t channels;
    uint32_t filled;
    int status = 0;  // an answer with no readable document is a failure
};

// The outer element carries the index in its tag, while an inner element named plain Channel
// carries the display name. For 0 the result runs from <Channel0> to </Channel0> with Name="c0"
// inside.
std::string channel_xml(int i) {
    return "<Channel" + std::to_string(i) +
           "><Video Support=\"1\" Name=\"v\"/><Audio Support=\"1\" Type=\"5\" Sample=\"8000\" "
           "AudioChannel=\"1\"/><Talk Support=\"1\"/><Ptz Support=\"1\"/><Channel Name=\"c" +
           std::to_string(i) + "\"/></Channel" + std::to_string(i) + ">";
}

// The stated total is text and independent of the elements written, so the two can disagree or the
// total can be no number at all. answer("1000", 2) states 1000 but holds only Channel0 and
// Channel1.
std::string answer(const std::string& total, int present) {
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Message><DevName>d</DevName>";
    s += "<TotalChannel>" + total + "</TotalChannel>";
    for (int i = 0; i < present; ++i) s += channel_xml(i);
    return s + "</Message>";
}

class device_info_answers : public kx::test::session_fixture,
                            public ::testing::WithParamInterface<std::tuple<int, answer_case>> {};

// The table shows the rule: 21 stated and present gives 20, the upper limit; 1000 stated with two
// present gives 2. A total of -1 or an empty one falls back to the elements present, whereas 0 or
// unreadable text gives no channels even if elements follow.
TEST_P(device_info_answers, counts_are_cut_to_the_records_and_the_elements_present) {
    const auto& [version, c] = GetParam();
    // The body is copied into the closure under a new name, since before C++20 a lambda cannot
    // capture a structured binding such as c directly.
    start_camera(version,
                 [body = c.body](camera_config_t& cfg) { cfg.answers[0x502].body = body; });
    ASSERT_EQ(login(), 0);
    bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
    ASSERT_EQ(run(get_device_info_command_t::create(w.completion()), w), c.status);
    PROTO_DEV_INFO_RESP_ rec = w.take_result();
    ASSERT_EQ(+rec.channel_count, c.channels);
    uint32_t filled = 0;
    // Each comparison adds 0 or 1. Filled entries are counted apart from channel_count because an
    // entry below the count may be null.
    for (uint32_t i = 0; i < rec.channel_count; ++i) filled += rec.channel(i) != nullptr;
    EXPECT_EQ(filled, c.filled);
}

// clang-format off
const answer_case answer_cases[] = {
    {"minus_one", answer("-1", 1), 1, 1},
    {"thousand_with_two", answer("1000", 2), 2, 2},
    {"twenty_one", answer("21", 21), 20, 20},
    {"no_number", answer("", 2), 2, 2},
    {"text", answer("many", 1), 0, 0},  // read as 0
    {"more_stated_than_present", answer("3", 1), 1, 1},
    {"zero_with_elements", answer("0", 2), 0, 0},
    {"broken_xml", "<Message><TotalChannel>2</TotalChannel><Channel0>", 0, 0, 0x40900105},
    {"not_xml", "\x01\x02 garbage", 0, 0, 0x40900105},
    {"no_root_children", "<Message/>", 0, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(table, device_info_answers,
                         ::testing::Combine(::testing::Values(1, 2),
                                            ::testing::ValuesIn(answer_cases)),
                         [](const auto& info) {
                             // Gives names such as v1_minus_one; the version prefix keeps the two
                             // runs of a case distinct.
                             return "v" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

// The answer's own parsing, without a session: each element read where it is, whatever its
// neighbours hold.
class device_info_parse : public ::testing::Test {
protected:
    // Hands the text straight to a new command as the answer to 0x502, then returns the record and
    // leaves the status in status_. Each call uses its own command and waiter, so one test can
    // parse several texts.
    PROTO_DEV_INFO_RESP_ parse(const std::string& text, uint32_t status = 0) {
        bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
        kx::test::answer_directly(get_device_info_command_t::create(w.completion()), 0x502, text,
                                  status);
        // EXPECT and not ASSERT, because a fatal assertion can only return from a function whose
        // result is void.
        EXPECT_EQ(w.wait(1000), 0);
        status_ = w.code();
        return w.take_result();
    }
    // Starts at -1 so that a status never set cannot pass for success.
    int status_ = -1;
};

TEST_F(device_info_parse, attributes_missing_or_elements_missing) {
    const std::string head = "<Message><TotalChannel>1</TotalChannel><Channel0>";
    const std::string tail = "</Channel0></Message>";
    {
        auto r = parse(head + "<Video Name=\"v\"/><Talk/><Ptz Support=\"258\"/>" + tail);
        ASSERT_NE(r.channel(0), nullptr);
        EXPECT_EQ(+r.channel(0)->video_support, 1);   // no Support: supported
        EXPECT_EQ(+r.channel(0)->talk_support, 255);  // no Support: -1, low 8 bits
        EXPECT_EQ(+r.channel(0)->ptz_support, 2);     // low 8 bits of 258
        // An absent element gives 0, unlike one that is present without its Support attribute,
        // which gives 1 for Video and 255 for Talk above.
        EXPECT_EQ(+r.channel(0)->audio_support, 0);
    }
    {
        // Without Audio the elements after it are still read.
        auto r = parse(head +
                       "<Video Support=\"0\"/><Talk Support=\"1\"/><Ptz Support=\"1\"/>"
                       "<Channel Name=\"n\"/>" +
                       tail);
        ASSERT_NE(r.channel(0), nullptr);
        EXPECT_EQ(+r.channel(0)->video_support, 0);
        EXPECT_EQ(+r.channel(0)->talk_support, 1);
        EXPECT_EQ(+r.channel(0)->ptz_support, 1);
        EXPECT_STREQ(r.channel(0)->channel_name, "n");
    }
    {
        auto r = parse(head + tail);  // an empty channel element: a zero record
        // An empty element still gets a record; only a missing element gives a null entry.
        ASSERT_NE(r.channel(0), nullptr);
        EXPECT_EQ(+r.channel(0)->video_support, 0);
        EXPECT_EQ(+r.channel(0)->channel_name[0], 0);
    }
}

TEST_F(device_info_parse, texts_are_cut_to_their_fields) {
    const std::string name(300, 'n'), type(100, 't'), sn(20, 's');
    auto r = parse("<Message><DevName>" + name + "</DevName><DevType>" + type + "</DevType><SN>" +
                   sn + "</SN></Message>");
    // Building a std::string stops at the first zero byte, so equality with the 259-character
    // prefix also proves that the cut text is terminated right there.
    EXPECT_EQ(std::string(r.dev_name), name.substr(0, 259));
    EXPECT_EQ(std::string(r.dev_type), type.substr(0, 63));
    EXPECT_EQ(std::string(r.sn), sn.substr(0, 13));
    EXPECT_EQ(+r.alarm_in_count, 0);  // absent: 0
}

TEST_F(device_info_parse, no_body_gives_a_zero_record_and_the_status) {
    auto r = parse("", 0x40900105);
    EXPECT_EQ(status_, 0x40900105);
    EXPECT_EQ(+r.channel_count, 0u);
    EXPECT_EQ(+r.channels, nullptr);
    EXPECT_EQ(+r.dev_name[0], 0);
}

TEST(device_info_record, copies_hand_the_channel_array_on) {
    PROTO_DEV_INFO_RESP_ a;
    a.channel_count = 2;
    // Entry 0 stays null, as after an answer with a gap. The array and its record come from
    // mem_alloc_zero because the owning record will free them.
    a.channels = static_cast<PROTO_DEV_CHANNEL_INFO_**>(mem_alloc_zero(2 * sizeof(void*)));
    a.channels[1] =
        static_cast<PROTO_DEV_CHANNEL_INFO_*>(mem_alloc_zero(sizeof(PROTO_DEV_CHANNEL_INFO_)));
    auto* array = a.channels;
    {
        // Copying changes its source: a is marked as moved and b becomes the owner. Exactly one
        // record may have moved at 0 for a given array, or it would be freed twice.
        PROTO_DEV_INFO_RESP_ b(a);
        EXPECT_EQ(+a.moved, 1);
        EXPECT_EQ(+b.moved, 0);
        EXPECT_EQ(+b.channels, array);
        PROTO_DEV_INFO_RESP_ c;
        c = b;  // the array moves on once more; b now frees nothing
        EXPECT_EQ(+b.moved, 1);
        PROTO_DEV_INFO_RESP_ d(a);  // a copy of a moved-from record owns nothing either
        EXPECT_EQ(+d.moved, 1);
    }  // c frees the array once (the sanitizer builds catch a second free)
}

}  // namespace
