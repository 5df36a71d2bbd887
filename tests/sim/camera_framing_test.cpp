// Framed commands against the simulated camera in both versions: answers, reply ids, the
// heartbeat modes, scripted answers and the recording of what it received.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "test_util.h"

namespace kx::sim::test {
namespace {

// Sends framed requests to a simulated camera and compares the answers field by field in both
// framing versions. The Framing tests each prepare a configuration, start a camera, log a client
// in and then write requests; later changes to the running camera go through update, on or
// set_silent. A version 2 answer must carry its request's reply id, while version 1 gives 0. The
// recorder is the second view of the same traffic and shows frames that were received but not
// answered. The last tests cover stopping the camera and the addresses it accepts.
class Framing : public ::testing::TestWithParam<int> {
protected:
    int v() const { return GetParam(); }
};

TEST_P(Framing, DeviceInfoRoundTrip) {
    camera_config_t cfg = config_for_version(v());
    cfg.device.channels.resize(2);
    // The ampersand tests the escaping: after parsing, the attribute must equal this text again.
    cfg.device.channels[1].name = "Door & back";
    camera_sim_t cam(cfg);
    auto client = logged_in_client(cam);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->write(request(v(), code::device_info, 5, "<Message/>")));
    auto answer = client->read_frame(v());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.code, reply_bit | code::device_info);
    EXPECT_EQ(answer->header.status, 0u);
    EXPECT_EQ(answer->header.reply_id, v() == 2 ? 5u : 0u);
    TiXmlDocument doc;
    doc.Parse(answer->body.c_str());
    ASSERT_FALSE(doc.Error());
    const TiXmlElement* root = doc.RootElement();
    EXPECT_STREQ(root->FirstChildElement("TotalChannel")->GetText(), "2");
    EXPECT_STREQ(root->FirstChildElement("SN")->GetText(), "KXSIM0000001");
    // Channel elements count from zero, so Channel1 is the second entry, the one renamed above.
    const TiXmlElement* ch1 = root->FirstChildElement("Channel1");
    ASSERT_TRUE(ch1);
    EXPECT_STREQ(ch1->FirstChildElement("Channel")->Attribute("Name"), "Door & back");
}

TEST_P(Framing, RecordsEveryFrameInOrderWithArrivalTimes) {
    camera_sim_t cam(config_for_version(v()));
    auto client = logged_in_client(cam);
    ASSERT_TRUE(client);
    std::string burst;
    // All twenty frames go out in one write, so the camera has to split them itself.
    for (uint32_t i = 1; i <= 20; ++i) burst += request(v(), code::heartbeat, i);
    ASSERT_TRUE(client->write(burst));
    ASSERT_TRUE(cam.recorder().wait_count(code::heartbeat, 20, 2s));
    auto frames = cam.recorder().frames();
    // One login and twenty heartbeats.
    ASSERT_EQ(frames.size(), 21u);
    EXPECT_EQ(frames[0].version, 0);  // the login
    // Only the low 16 bits identify the login here. Its recorded version is 0 because no framing
    // has been chosen yet at that point.
    EXPECT_EQ(low16(frames[0].header.code), code::login);
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].version, v());
        // The login takes index 0, so heartbeat number i stands at index i and carries the same
        // number as its reply id.
        EXPECT_EQ(frames[i].header.reply_id, v() == 2 ? i : 0u);
        EXPECT_GE(frames[i].at, frames[i - 1].at);
        // Equal values are allowed, since one read can bring in several frames of the burst.
        EXPECT_GE(frames[i].read_seq, frames[i - 1].read_seq);
        EXPECT_EQ(frames[i].connection, 1);
    }
    EXPECT_EQ(cam.recorder().opened(), 1u);
    // Destroying the client closes its end, which the recorder must then notice.
    client.reset();
    EXPECT_TRUE(cam.recorder().wait_closed(1, 2s));
}

TEST_P(Framing, HeartbeatModes) {
    struct row {
        heartbeat_reply_t mode;
        std::optional<uint32_t> status;  // nullopt: no answer
    };
    for (row r : {row{heartbeat_reply_t::status0, 0u}, row{heartbeat_reply_t::status1, 1u},
                  row{heartbeat_reply_t::none, std::nullopt}, row{heartbeat_reply_t::late, 0u}}) {
        // Names the mode in a failure message, as the checks below are shared by the four rows.
        SCOPED_TRACE(static_cast<int>(r.mode));
        camera_config_t cfg = config_for_version(v());
        cfg.heartbeat = r.mode;
        // Longer than a request's answer takes on any machine: the late answer comes after the
        // answer to a request sent behind the heartbeat.
        cfg.heartbeat_delay = 3s;
        camera_sim_t cam(cfg);
        auto client = logged_in_client(cam);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->write(request(v(), code::heartbeat, 3)));
        // The second request is answered while the heartbeat's answer is still held back for its
        // three seconds, so it must be read first.
        if (r.mode == heartbeat_reply_t::late) {
            ASSERT_TRUE(client->write(request(v(), code::device_info, 4, "<Message/>")));
            auto first = client->read_frame(v(), 10s);
            ASSERT_TRUE(first);
            EXPECT_EQ(first->header.code, reply_bit | code::device_info) << "the later request";
        }
        // An expected answer gets ten seconds, well over the three-second delay. Where none may
        // come the wait always runs its full length, so it is kept to 200 ms.
        auto answer = client->read_frame(v(), r.status ? 10000ms : 200ms);
        if (!r.status) {
            EXPECT_FALSE(answer);
            continue;
        }
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->header.code, reply_bit | code::heartbeat);
        EXPECT_EQ(answer->header.status, *r.status);
        EXPECT_EQ(answer->header.length, 0u);
    }
}

// A heartbeat answered after the next one: the answer to the first waits behind a later
// request's and comes only once the second heartbeat is in, with the first one's reply id.
TEST_P(Framing, HeartbeatAnsweredWhenTheNextComes) {
    camera_config_t cfg = config_for_version(v());
    cfg.heartbeat = heartbeat_reply_t::after_next;
    camera_sim_t cam(cfg);
    auto client = logged_in_client(cam);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->write(request(v(), code::heartbeat, 3)));
    ASSERT_TRUE(client->write(request(v(), code::device_info, 4, "<Message/>")));
    auto first = client->read_frame(v(), 10s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header.code, reply_bit | code::device_info) << "the later request";
    ASSERT_TRUE(client->write(request(v(), code::heartbeat, 5)));
    auto answer = client->read_frame(v(), 10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.code, reply_bit | code::heartbeat);
    EXPECT_EQ(answer->header.status, 0u);
    // Only version 2 can tell which heartbeat was answered: 3 is the first, 5 would be the second.
    EXPECT_EQ(answer->header.reply_id, v() == 2 ? 3u : 0u);
}

TEST_P(Framing, ScriptedAnswersAndReplacedHandlers) {
    camera_config_t cfg = config_for_version(v());
    // A scripted answer takes the place of the built one. The unclosed XML must come back exactly
    // as given, neither repaired nor extended.
    cfg.answers[code::device_info] =
        answer_t{0x40900001, std::string("<Message><Broken>"), false, true, fault_t::none};
    camera_sim_t cam(cfg);
    auto client = logged_in_client(cam);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->write(request(v(), code::device_info, 9)));
    auto answer = client->read_frame(v());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.status, 0x40900001u);
    EXPECT_EQ(answer->body, "<Message><Broken>");

    // Changes one field of the scripted answer in the running camera; status and body stay set but
    // are no longer sent.
    cam.update([](camera_config_t& c) { c.answers[code::device_info].silent = true; });
    ASSERT_TRUE(client->write(request(v(), code::device_info, 10)));
    EXPECT_FALSE(client->read_frame(v(), 150ms));

    // A handler can be added for a code while the client is connected. It replies through the
    // received frame, from which the answer's code is formed.
    cam.on(0x777, [](camera_session_t& s, const received_frame_t& f) { s.reply(f, 42, "hi"); });
    ASSERT_TRUE(client->write(request(v(), 0x777, 11)));
    // Also shows that the silenced request got no late answer, because that would be read here
    // first.
    answer = client->read_frame(v());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.code, reply_bit | 0x777);
    EXPECT_EQ(answer->header.status, 42u);
    EXPECT_EQ(answer->body, "hi");
}

TEST_P(Framing, SilentConnectionStillRecords) {
    camera_sim_t cam(config_for_version(v()));
    auto client = logged_in_client(cam);
    ASSERT_TRUE(client);
    ASSERT_TRUE(cam.recorder().wait_count(code::login, 1, 2s));
    ASSERT_TRUE(cam.set_silent(true));
    ASSERT_TRUE(client->write(request(v(), code::heartbeat, 1)));
    EXPECT_FALSE(client->read_frame(v(), 150ms));
    // Silence holds back answers only; the request is still read and recorded.
    EXPECT_TRUE(cam.recorder().wait_count(code::heartbeat, 1, 2s));
    ASSERT_TRUE(cam.set_silent(false));
    ASSERT_TRUE(client->write(request(v(), code::heartbeat, 2)));
    EXPECT_TRUE(client->read_frame(v()));
}

INSTANTIATE_TEST_SUITE_P(Versions, Framing, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "v" + std::to_string(info.param);
                         });

TEST(CameraSim, StopsCleanlyWithOpenConnectionsAndIsIdempotent) {
    camera_sim_t cam;
    raw_client_t a(cam.port()), b(cam.port());
    // A TCP connect can succeed before the server has accepted it, so the count below is
    // meaningful only after this wait.
    ASSERT_TRUE(cam.recorder().wait_opened(2, 2s));
    EXPECT_EQ(cam.open_connections(), 2u);
    cam.stop();
    // The second call must return without harm, as the camera is already stopped.
    cam.stop();
    EXPECT_TRUE(a.wait_closed());
    EXPECT_TRUE(b.wait_closed());
    // With no connection left there is nothing to put a fault on, which is reported as false.
    EXPECT_FALSE(cam.inject(fault_t::close));
}

TEST(CameraSim, RefusesNonLoopbackAddresses) {
    camera_config_t cfg;
    cfg.host = "0.0.0.0";
    // The braces matter: with parentheses this statement would declare a new variable named cfg
    // instead of making a camera from it.
    EXPECT_THROW(camera_sim_t{cfg}, std::invalid_argument);
    // The IPv6 loopback address is accepted, so the machine running this needs IPv6 on its
    // loopback interface.
    cfg.host = "::1";
    camera_sim_t cam(cfg);
    raw_client_t client(cam.port(), "::1");
    EXPECT_TRUE(cam.recorder().wait_opened(1, 2s));
}

}  // namespace
}  // namespace kx::sim::test
