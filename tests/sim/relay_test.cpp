// The simulated relay: splicing to a camera, redirect answers (also a loop of two relays), and
// the refusing and broken answers.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "sim/relay_sim.h"
#include "test_util.h"

namespace kx::sim::test {
namespace {

// The serial stays fixed and just the signing secret varies. By default the secret equals the
// serial, so passing another one gives a login that is well formed but wrongly signed.
std::string login_frame(const std::string& secret = "KXSIM0000001") {
    return make_frame(1, {code::login, 0, 0, 0},
                      build_login_body(std::string(default_login_salt), login_time_now(), 0,
                                       "KXSIM0000001", secret));
}

TEST(RelaySim, SplicesTheSessionToTheCamera) {
    // A version 2 camera makes the framing change in mid-stream: the login answer is read as
    // version 1, and the frames after it as version 2.
    camera_sim_t cam(config_for_version(2));
    relay_config_t cfg;
    cfg.camera_port = cam.port();
    relay_sim_t relay(cfg);
    raw_client_t client(relay.port());
    // A heartbeat right behind the login, in the same write, must survive the splice set-up.
    ASSERT_TRUE(client.write(login_frame() + request(2, code::heartbeat, 4)));
    auto answer = client.read_frame(1);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.status, 0u);
    EXPECT_EQ(version_of_answer(answer->body), 2);
    auto beat = client.read_frame(2);
    ASSERT_TRUE(beat);
    // The reply id given in the request comes back in the answer. Here 4 ties the frame to the
    // heartbeat sent along with the login, and so shows that those early bytes reached the camera.
    EXPECT_EQ(beat->header.reply_id, 4u);
    ASSERT_TRUE(client.write(request(2, code::device_info, 5)));
    auto info = client.read_frame(2);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->header.code, reply_bit | code::device_info);
    EXPECT_EQ(relay.recorder().count(code::login), 1u);
    EXPECT_EQ(cam.recorder().count(code::login), 1u);  // one login, carried by the relay
    EXPECT_TRUE(cam.recorder().wait_count(code::device_info, 1, 2s));
    EXPECT_EQ(relay.spliced(), 1u);

    cam.close_connection();  // the camera drops: the relay drops the client too
    EXPECT_TRUE(client.wait_closed());
    EXPECT_TRUE(relay.recorder().wait_closed(1, 2s));
}

TEST(RelaySim, SpliceToNothingClosesTheClient) {
    // The camera is started just to obtain a port number and is destroyed at the end of the block,
    // which leaves a port with nothing listening on it.
    uint16_t dead_port;
    {
        camera_sim_t cam;
        dead_port = cam.port();
    }
    relay_config_t cfg;
    cfg.camera_port = dead_port;
    relay_sim_t relay(cfg);
    raw_client_t client(relay.port());
    // The write can succeed because the relay itself accepts the client. The dead camera port
    // shows up later, as the relay closing this connection.
    ASSERT_TRUE(client.write(login_frame()));
    EXPECT_TRUE(client.wait_closed());
}

// Optional members keep a missing element apart from one with a value, which the tests need to
// check that a target was left out.
struct redirect_t {
    std::optional<std::string> addr, addr_local;
    std::optional<long> port, port_local;
};

// A body without a root or without a redirect child yields a result with no members set, so
// callers check the members and not a separate error.
redirect_t parse_redirect(const std::string& body) {
    redirect_t r;
    TiXmlDocument doc;
    doc.Parse(body.c_str());
    const TiXmlElement* root = doc.RootElement();
    const TiXmlElement* e = root ? root->FirstChildElement("redirect") : nullptr;
    if (!e) return r;
    // An element that is present but has no text is treated like a missing one.
    auto text = [&](const char* name) -> std::optional<std::string> {
        const TiXmlElement* c = e->FirstChildElement(name);
        return c && c->GetText() ? std::optional<std::string>(c->GetText()) : std::nullopt;
    };
    r.addr = text("addr");
    r.addr_local = text("addr_local");
    // std::stol throws on text that is not a number, so a malformed port fails the test and is not
    // mistaken for a missing one.
    if (auto p = text("port")) r.port = std::stol(*p);
    if (auto p = text("port_local")) r.port_local = std::stol(*p);
    return r;
}

TEST(RelaySim, RedirectAnswerNamesTheTargets) {
    relay_config_t cfg;
    cfg.mode = relay_mode_t::redirect;
    cfg.redirect_port = 4001;
    cfg.addr_local = "::1";
    cfg.port_local = 4002;
    relay_sim_t relay(cfg);
    {
        raw_client_t client(relay.port());
        ASSERT_TRUE(client.write(login_frame()));
        auto answer = client.read_frame(1);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->header.status, 0u);
        auto r = parse_redirect(answer->body);
        EXPECT_EQ(r.addr, "127.0.0.1");
        EXPECT_EQ(r.port, 4001);
        EXPECT_EQ(r.addr_local, "::1");
        EXPECT_EQ(r.port_local, 4002);
    }
    // The change is made on the running relay, and the next login is answered from it. The first
    // client is already gone, so the second answer can come from the new settings alone.
    relay.update([](relay_config_t& c) {
        c.addr.clear();  // addr_local only, and no port for it
        c.port_local.reset();
    });
    raw_client_t client(relay.port());
    ASSERT_TRUE(client.write(login_frame()));
    auto answer = client.read_frame(1);
    ASSERT_TRUE(answer);
    auto r = parse_redirect(answer->body);
    // The cleared address must be left out of the answer, while the local address still stands
    // there without a port of its own.
    EXPECT_FALSE(r.addr);
    EXPECT_EQ(r.addr_local, "::1");
    EXPECT_FALSE(r.port_local);
}

TEST(RelaySim, TwoRelaysRedirectingToEachOtherFormALoop) {
    relay_config_t cfg;
    cfg.mode = relay_mode_t::redirect;
    // Neither port is known until its relay is running, so both start without a redirect port and
    // are pointed at each other afterwards through update.
    relay_sim_t a(cfg), b(cfg);
    a.update([&](relay_config_t& c) { c.redirect_port = b.port(); });
    b.update([&](relay_config_t& c) { c.redirect_port = a.port(); });
    // A client that followed redirects without a cap would go round for ever; follow a few.
    uint16_t next = a.port();
    std::vector<uint16_t> visited;
    // Four hops starting at relay a visit a, b, a, b. Each relay therefore sees two logins, which
    // the counts at the end confirm.
    for (int hop = 0; hop < 4; ++hop) {
        visited.push_back(next);
        // Each hop opens a new connection and sends its own login, as a redirected client would.
        // The old connection closes at the end of the pass.
        raw_client_t client(next);
        ASSERT_TRUE(client.write(login_frame()));
        auto answer = client.read_frame(1);
        ASSERT_TRUE(answer);
        auto r = parse_redirect(answer->body);
        ASSERT_TRUE(r.port);
        next = static_cast<uint16_t>(*r.port);
    }
    EXPECT_EQ(visited, (std::vector<uint16_t>{a.port(), b.port(), a.port(), b.port()}));
    EXPECT_EQ(a.recorder().count(code::login), 2u);
    EXPECT_EQ(b.recorder().count(code::login), 2u);
}

TEST(RelaySim, RefusingAndBrokenAnswers) {
    // One relay mode together with the status and the body that a client must see for it.
    struct row {
        relay_mode_t mode;
        uint32_t status;
        std::optional<std::string> body;  // nullopt: no answer at all
    };
    // The empty body and the zero length are different answers: the first announces one byte, a
    // NUL, and the second announces none, so its frame ends after the header.
    const row rows[] = {
        {relay_mode_t::refuse, 7, ""},
        {relay_mode_t::empty_body, 0, std::string(1, '\0')},
        {relay_mode_t::zero_length, 0, ""},
        {relay_mode_t::raw, 0, "not xml"},
        {relay_mode_t::silence, 0, std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.mode));
        relay_config_t cfg;
        cfg.mode = r.mode;
        // The refusing status and the raw text are set for every row. Rows of other modes expect
        // status 0 and their own body, so a setting leaking into the wrong mode would show.
        cfg.refuse_status = 7;
        cfg.raw_body = "not xml";
        relay_sim_t relay(cfg);
        raw_client_t client(relay.port());
        ASSERT_TRUE(client.write(login_frame()));
        // Silence can be noticed solely by letting the timeout run out, so that row waits 150 ms
        // and not the two seconds allowed for a real answer.
        auto answer = client.read_frame(1, r.body ? 2000ms : 150ms);
        if (!r.body) {
            EXPECT_FALSE(answer);
            // The login did reach the relay, so the missing answer is the relay's doing and not a
            // request that got lost.
            EXPECT_TRUE(relay.recorder().wait_count(code::login, 1, 2s));
            continue;
        }
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->header.status, r.status);
        EXPECT_EQ(answer->body, *r.body);
    }
}

TEST(RelaySim, OversizeAnswerAndCloseAfterAnswer) {
    relay_config_t cfg;
    cfg.mode = relay_mode_t::oversize;
    // For a length above max_body_length, read_frame returns the header without waiting for a
    // body, which is how the announced 512 can be checked here.
    cfg.oversize_length = 512;
    cfg.close_after_answer = true;
    relay_sim_t relay(cfg);
    raw_client_t client(relay.port());
    ASSERT_TRUE(client.write(login_frame()));
    auto answer = client.read_frame(1);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.length, 512u);
    EXPECT_TRUE(client.wait_closed());
}

TEST(RelaySim, CheckedLoginRefusesABadSignature) {
    relay_config_t cfg;
    // The zero-length mode answers an accepted login with status 0 and no body, so the status
    // alone tells acceptance from refusal.
    cfg.mode = relay_mode_t::zero_length;
    cfg.check_login = true;
    cfg.secret = "KXSIM0000001";
    cfg.refuse_status = 3;
    relay_sim_t relay(cfg);
    // The first pair signs with the configured secret and expects 0. The second signs with another
    // one and expects 3, the configured refusing status. Each pass uses a new connection.
    for (auto [secret, status] : {std::pair{"KXSIM0000001", 0u}, std::pair{"other", 3u}}) {
        raw_client_t client(relay.port());
        ASSERT_TRUE(client.write(login_frame(secret)));
        auto answer = client.read_frame(1);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->header.status, status);
    }
}

TEST(RelaySim, StopsWithSplicedSessionsOpen) {
    camera_sim_t cam;
    relay_config_t cfg;
    cfg.camera_port = cam.port();
    relay_sim_t relay(cfg);
    raw_client_t client(relay.port());
    ASSERT_TRUE(client.write(login_frame()));
    // Waiting for the answer makes sure that the camera has replied through the relay, so both
    // sides of the splice are open when the relay is stopped.
    ASSERT_TRUE(client.read_frame(1));
    relay.stop();
    EXPECT_TRUE(client.wait_closed());
    // Stopping must release the camera's side too, not just the client's.
    EXPECT_TRUE(cam.recorder().wait_closed(1, 2s));
}

TEST(RelaySim, RefusesNonLoopbackCameraAndListenAddresses) {
    relay_config_t cfg;
    // This address belongs to a range reserved for documentation. A bad listening address is
    // refused at once, by an exception from the constructor.
    cfg.host = "192.0.2.1";
    EXPECT_THROW(relay_sim_t{cfg}, std::invalid_argument);
    // The listening address is put right again, so the second half tests the camera address alone.
    cfg.host = "127.0.0.1";
    cfg.camera_host = "192.0.2.1";
    cfg.camera_port = 9;
    // The relay starts in spite of the camera address. The refusal comes when a client logs in and
    // the relay would have to connect, and it appears as a closed connection.
    relay_sim_t relay(cfg);
    raw_client_t client(relay.port());
    ASSERT_TRUE(client.write(login_frame()));
    EXPECT_TRUE(client.wait_closed());
}

}  // namespace
}  // namespace kx::sim::test
