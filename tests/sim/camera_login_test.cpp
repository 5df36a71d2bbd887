// The simulated camera's login answers, its checks of the login body, and the framing version
// that follows each answer.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "raw_client.h"
#include "sim/camera_sim.h"
#include "sim/login.h"

namespace kx::sim::test {
namespace {

// Logs raw clients in under different camera settings and checks the status and body of the
// answer, then whether the connection goes on in the right framing. The login and its answer
// travel in version 1 framing; after that the answered Ver, or a version forced by the
// configuration, decides. heartbeat_round_trip proves the choice with one exchange. Unless a test
// sets another secret, the serial number is also the secret, which is why SN0001 is passed twice.
// The digest helpers are checked against known MD5 values.
camera_config_t base_config() {
    camera_config_t cfg;
    cfg.serial = "SN0001";
    return cfg;
}

// A heartbeat in the given framing; true when the camera answers it in that framing.
bool heartbeat_round_trip(raw_client_t& client, int version) {
    // Reply id 77 makes the two framings distinguishable: version 2 must return it, version 1
    // reads as 0.
    client.write(encode_header({code::heartbeat, 0, 0, 77}, version));
    auto answer = client.read_frame(version);
    if (!answer) return false;
    return answer->header.code == (reply_bit | code::heartbeat) &&
           answer->header.reply_id == (version == 2 ? 77u : 0u);
}

// One row of the table: the Ver text the camera answers with, or none to leave the element out,
// and the framing that must follow.
struct ver_case {
    std::optional<std::string> ver;
    int version;
};

class LoginVer : public ::testing::TestWithParam<ver_case> {};

TEST_P(LoginVer, AnswerCarriesVerAndFramingFollowsIt) {
    camera_config_t cfg = base_config();
    cfg.ver = GetParam().ver;
    camera_sim_t cam(cfg);
    raw_client_t client(cam.port());
    auto answer = client.login(cfg.salt, "SN0001", "SN0001");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.status, 0u);
    EXPECT_EQ(answer->header.code, reply_bit | code::login);
    // The helper that reads the version from an answer is held to the same table as the camera
    // itself.
    EXPECT_EQ(version_of_answer(answer->body), GetParam().version);
    EXPECT_EQ(answer->body.find("<Ver>") != std::string::npos, GetParam().ver.has_value());
    EXPECT_TRUE(heartbeat_round_trip(client, GetParam().version));
}

// Names from the answered Ver: letters and digits kept, anything else as '_'.
std::string ver_case_name(const ::testing::TestParamInfo<ver_case>& info) {
    if (!info.param.ver) return "no_ver";
    std::string name = "ver_";
    // The cast is needed because isalnum is undefined for negative char values. Test names may
    // hold only letters, digits and underscores, so "1.0" becomes ver_1_0 and the quoted form
    // ver__1_0_.
    for (char c : *info.param.ver) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// The text is not simply compared as a number: "3" gives version 2 but "10" gives version 1. A
// missing Ver and one with quotes around it also give version 1.
INSTANTIATE_TEST_SUITE_P(Table, LoginVer,
                         ::testing::Values(ver_case{"1.0", 1}, ver_case{"2.0", 2}, ver_case{"3", 2},
                                           ver_case{std::nullopt, 1}, ver_case{"\"1.0\"", 1},
                                           ver_case{"10", 1}),
                         ver_case_name);

TEST(CameraLogin, ForcedVersionOverridesTheAnswer) {
    camera_config_t cfg = base_config();
    cfg.ver = "1.0";
    // Contradicts the Ver above on purpose, so that only the forced value can explain version 2
    // framing.
    cfg.version = 2;
    camera_sim_t cam(cfg);
    raw_client_t client(cam.port());
    ASSERT_TRUE(client.login(cfg.salt, "SN0001", "SN0001"));
    EXPECT_TRUE(heartbeat_round_trip(client, 2));
}

TEST(CameraLogin, AnswerVariants) {
    struct row {
        login_reply_t reply;
        uint32_t status;
        // A lower bound rather than an exact size, so that a row need not know the length of the
        // text the camera sends.
        std::optional<size_t> min_length;  // nullopt: no answer at all
        bool closes;
    };
    const row rows[] = {
        {login_reply_t::status, 5, 0, false},
        {login_reply_t::empty_body, 0, 0, false},
        {login_reply_t::nul_body, 0, 1, false},
        {login_reply_t::non_xml, 0, 1, false},
        {login_reply_t::oversize, 0, 600, false},
        {login_reply_t::silence, 0, std::nullopt, false},
        {login_reply_t::close, 0, std::nullopt, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.reply));
        camera_config_t cfg = base_config();
        cfg.login_reply = r.reply;
        camera_sim_t cam(cfg);
        raw_client_t client(cam.port());
        std::string body = build_login_body(cfg.salt, login_time_now(), 0, "SN0001", "SN0001");
        // The frame is written by hand because several rows have no normal answer to wait for.
        ASSERT_TRUE(client.write(make_frame(1, {code::login, 0, 0, 0}, body)));
        if (r.closes) {
            EXPECT_TRUE(client.wait_closed());
            continue;
        }
        // Silence can only be shown by waiting the full time, so that case is kept to 150 ms.
        auto answer = client.read_frame(1, r.min_length ? 2000ms : 150ms);
        if (!r.min_length) {
            EXPECT_FALSE(answer);
            continue;
        }
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->header.status, r.status);
        EXPECT_GE(answer->header.length, *r.min_length);
        if (r.reply == login_reply_t::nul_body) {
            // Built by count, since a plain "\0" literal would give an empty string.
            EXPECT_EQ(answer->body, std::string(1, '\0'));
        }
        // Neither of these bodies can name a version, so the connection must carry on in version
        // 1.
        if (r.reply == login_reply_t::empty_body || r.reply == login_reply_t::non_xml) {
            EXPECT_TRUE(heartbeat_round_trip(client, 1));
        }
    }
}

TEST(CameraLogin, RefusesBadDigestOrderAndVer) {
    camera_config_t cfg = base_config();
    cfg.refuse_status = 9;
    camera_sim_t cam(cfg);
    const std::string time = login_time_now();
    // Every case but the last is this login with one thing wrong, all with the same time, so the
    // refusal has a single cause.
    const std::string good = build_login_body(cfg.salt, time, 0, "SN0001", "SN0001");
    std::string wrong_order = good;
    {
        // Swap the Type and Sn elements.
        auto t = wrong_order.find("<Type>");
        auto s = wrong_order.find("<Sn>");
        auto e = wrong_order.find("<Ver>");
        // Joins the text before Type, then Sn, then Type, then the rest from Ver on. This relies
        // on the order Type, Sn, Ver in the built body; the values and the digest stay as they
        // were, so only the order is wrong.
        wrong_order = wrong_order.substr(0, t) + wrong_order.substr(s, e - s) +
                      wrong_order.substr(t, s - t) + wrong_order.substr(e);
    }
    std::string bad_ver = good;
    // The 8 is the length of "<Ver>2.0", and the replacement is equally long.
    bad_ver.replace(bad_ver.find("<Ver>2.0"), 8, "<Ver>1.0");
    const std::string cases[] = {
        build_login_body(cfg.salt, time, 0, "SN0001", "wrong secret"),
        build_login_body("zzzzzz", time, 0, "SN0001", "SN0001"),
        wrong_order,
        bad_ver,
        "not xml",
    };
    for (const auto& body : cases) {
        SCOPED_TRACE(body);
        // Each case gets a connection of its own, so one refusal cannot influence the next.
        raw_client_t client(cam.port());
        ASSERT_TRUE(client.write(make_frame(1, {code::login, 0, 0, 0}, body)));
        auto answer = client.read_frame(1);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->header.status, 9u);
        EXPECT_EQ(answer->header.length, 0u);
    }
    // The camera must still accept a correct login after the five refusals.
    raw_client_t client(cam.port());
    auto answer = client.login(cfg.salt, "SN0001", "SN0001");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.status, 0u);
}

TEST(CameraLogin, SignsWithConfiguredSecretAndOptionalElements) {
    camera_config_t cfg = base_config();
    cfg.secret = "guest";  // no login key: user "guest" and an empty password
    camera_sim_t cam(cfg);
    raw_client_t client(cam.port());
    std::string body =
        build_login_body(cfg.salt, login_time_now(), 1, "SN0001", "guest", "someone", "http://x");
    // The body has two more strings than the other calls to build_login_body here pass; the login
    // must be accepted with them present.
    ASSERT_TRUE(client.write(make_frame(1, {code::login, 0, 0, 0}, body)));
    auto answer = client.read_frame(1);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.status, 0u);
}

TEST(LoginHelpers, Md5MatchesRfc1321) {
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    // The digest is the MD5 of salt, time and secret joined in that order with nothing between
    // them.
    EXPECT_EQ(login_digest("kxsalt", "20240307090503", "guest"),
              md5_hex("kxsalt20240307090503guest"));
}

TEST(CameraLogin, RequireLoginOffFramesFromTheFirstByte) {
    camera_config_t cfg = base_config();
    cfg.require_login = false;
    // Without a login no answer can choose the framing, so it has to come from the configuration.
    cfg.version = 2;
    camera_sim_t cam(cfg);
    raw_client_t client(cam.port());
    EXPECT_TRUE(heartbeat_round_trip(client, 2));
}

}  // namespace
}  // namespace kx::sim::test
