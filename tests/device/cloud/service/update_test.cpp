// The update check against the simulated update server (which checks the hash) and the raw peer
// (split header, no length, silence).
#include <gtest/gtest.h>

#include <string>

#include "cloud/cloud_codes.h"
#include "cloud/web_service.h"
#include "cloud_test_support.h"
#include "sim/cloud_service_sim.h"
#include "sim/raw_http_sim.h"

namespace {

using namespace cloud_test;
using namespace kx::sim;

struct update_result_t {
    int code;
    std::string name;
    bool force;
    int importance;
    std::vector<std::pair<std::string, std::string>> files;
};

class CloudUpdate : public cloud_fixture {
protected:
    void SetUp() override {
        cloud_fixture::SetUp();
        svc_ = updatesvc_r(bio_new);
        ASSERT_TRUE(svc_.valid());
    }
    void TearDown() override { svc_.reset(); }

    update_result_t check(uint16_t port, const char* version, const char* os) {
        results_t<update_result_t> results;
        bas::callback<void(int, _KXUpdateInfo)> cb([results](int code, _KXUpdateInfo info) {
            update_result_t r{code, info.Name, info.ForceUpdate, info.Importance, {}};
            for (int i = 0; i < info.FileCount; ++i)
                r.files.emplace_back(info.Files[i].Name, info.Files[i].Text);
            results.add({r});  // the record's file list is freed after this call (ASan)
        });
        svc_.get_update_info("127.0.0.1", port, 3, version, os, cb.get());
        EXPECT_TRUE(results.wait_for(1));
        EXPECT_FALSE(results.wait_for(2, 50ms));
        return results.size() ? std::get<0>(results.items()[0])
                              : update_result_t{-99, "", false, 0, {}};
    }

    updatesvc_r svc_;
};

TEST_F(CloudUpdate, AnswerWithFilesAndAVerifiedHash) {
    cloud_service_sim_t sim;
    update_result_t r = check(sim.port(), "3.1 beta&x=1\r\n", "ios 9");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.name, "client");
    EXPECT_TRUE(r.force);
    EXPECT_EQ(r.importance, 2);
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[0], std::make_pair(std::string("app.pkg"), std::string("http://dl/app.pkg")));
    auto requests = sim.requests_of("Update");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].problem, "");
    // The version travels encoded and arrives whole, so no text of it became a parameter or a
    // header line.
    EXPECT_EQ(requests[0].params[1],
              std::make_pair(std::string("version"), std::string("3.1 beta&x=1\r\n")));
    EXPECT_EQ(requests[0].params[2], std::make_pair(std::string("os"), std::string("ios 9")));
    EXPECT_EQ(requests[0].params[3].second.size(), 32u);

    // A second check on the same object.
    cloud_reply_t gone;
    gone.kind = cloud_reply_t::html_404;
    sim.script("Update", gone);
    EXPECT_EQ(check(sim.port(), "3.1", "").code, 404);
    cloud_reply_t words;
    words.kind = cloud_reply_t::not_xml;
    sim.script("Update", words);
    EXPECT_EQ(check(sim.port(), "3.1", "").code, 5);
    cloud_reply_t no_files;
    no_files.kind = cloud_reply_t::raw;
    no_files.raw_body = "<UpdateInfo><Name>x</Name><Files></Files></UpdateInfo>";
    sim.script("Update", no_files);
    update_result_t empty = check(sim.port(), nullptr, nullptr);
    EXPECT_EQ(empty.code, cloud_err_malformed);
    EXPECT_EQ(empty.name, "");
    EXPECT_EQ(sim.requests_of("Update").back().problem, "");
    svc_.reset();  // ends the kept connection before the server stops
}

TEST_F(CloudUpdate, FramingAndTimeLimit) {
    raw_http_sim_t peer;
    const std::string body = "<UpdateInfo><Name>split</Name></UpdateInfo>";
    const std::string whole = raw_http_reply(body);
    struct case_t {
        const char* name;
        raw_script_t script;
        int code;
        // The check's whole limit: short where it must end the check, generous where the
        // reply must arrive whole (a dribbled reply on a loaded sanitizer run takes a while).
        int64_t limit_ms = 10000;
    } cases[] = {
        {"header split in its blank line",
         {raw_send(whole.substr(0, whole.find("\r\n\r\n") + 2)), raw_pause(30ms),
          raw_send(whole.substr(whole.find("\r\n\r\n") + 2))},
         0},
        {"dribbled", {raw_send(whole, true)}, 0},
        {"no length, then close", {raw_send(raw_http_reply(body, -1)), raw_close()}, cloud_err_io},
        {"length not a number",
         {raw_send(raw_http_reply(body, -1, "200 OK", "Content-Length: x\r\n"))},
         cloud_err_malformed},
        {"silence", {raw_stall()}, cloud_err_timeout, 200},
    };
    for (auto& c : cases) {
        kx::timing().cloud_reply_timeout_ms = c.limit_ms;
        peer.push(c.script);
        update_result_t r = check(peer.port(), "1.0", "ios");
        EXPECT_EQ(r.code, c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(r.name, "split") << c.name;
        }
    }
    ASSERT_TRUE(peer.wait_requests(1, k_wait));
    const std::string first = peer.requests()[0];
    EXPECT_EQ(first.rfind("GET /Update.aspx?ctype=3&version=1.0&os=ios&hash=", 0), 0u) << first;
    EXPECT_NE(first.find(" HTTP/1.1\r\nHost:127.0.0.1:" + std::to_string(peer.port()) +
                         "\r\nAccept:*/*\r\nConnection:Keep-Alive\r\n\r\n"),
              std::string::npos)
        << first;
}

}  // namespace
