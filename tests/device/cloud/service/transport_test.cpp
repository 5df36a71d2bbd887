// The transport through the raw sender (server_t) against the simulated cloud service: the
// request head, connection reuse under the keep time, the queue and cancel, faults, releases.
#include <gtest/gtest.h>

#include <string>

#include "cloud/cloud_codes.h"
#include "cloud/web_service.h"
#include "cloud_test_support.h"
#include "sim/cloud_service_sim.h"

namespace {

using namespace cloud_test;
using kx::sim::cloud_reply_t;
using kx::sim::cloud_service_sim_t;

// Sends raw SOAP messages through server_ to the simulated service and checks how the transport
// connects, queues, cancels and fails. A test scripts the service's reply by operation name,
// sends, waits until the expected number of results is in, and only then reads the codes and the
// service's connection and request counts. Results are stored in the order they are delivered,
// which need not be the order of sending. Time for the keep limit comes from g_now through the
// fake clock, so tests move it by assignment, while reply delays and time limits run in real time.
class CloudTransport : public cloud_fixture {
protected:
    void SetUp() override {
        cloud_fixture::SetUp();
        kx::cloud_settings().clock = &fake_clock;
        server_ = server_r(bio_new);
        ASSERT_TRUE(server_.valid());
        server_.set_addr("http://127.0.0.1", sim_.port());
    }
    // Releases the sender while the service, a member that outlives TearDown, is still running.
    void TearDown() override { server_.reset(); }

    // The callback handle made here is a temporary that ends with the statement, though the result
    // comes later: a pending request does not depend on the caller keeping its handle.
    void send(const std::string& op, raw_results_t& results) {
        server_.send_message(op.c_str(), body(soap_request(op)), results.callback().get());
    }

    cloud_service_sim_t sim_;
    server_r server_;
};

// No keep time is set, so this shows the default: three requests make three connections.
TEST_F(CloudTransport, KeepTimeZeroConnectsForEveryRequest) {
    raw_results_t results;
    for (int i = 0; i < 3; ++i) send("Logout", results);
    ASSERT_TRUE(results.wait_for(3));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(results.at(i).code, 0u);
    EXPECT_EQ(sim_.connections(), 3u);
    for (auto& r : sim_.requests()) EXPECT_EQ(r.problem, "");
}

// With a keep time of 60 and a connect at 1000, the requests at 1010 and 1060 find the connection
// 10 and 60 old and reuse it, so the limit itself still counts as inside. At 1070 it is 70 old and
// a second connection is made. Counted from the last use it would be only 10 old there, and the
// count would stay at 1.
TEST_F(CloudTransport, KeepTimeCountsFromTheConnectNotFromTheLastUse) {
    server_.set_keep_time(60);
    raw_results_t results;
    g_now = 1000;
    send("Logout", results);
    ASSERT_TRUE(results.wait_for(1));
    g_now = 1010;
    send("Logout", results);
    ASSERT_TRUE(results.wait_for(2));
    EXPECT_EQ(sim_.connections(), 1u);
    g_now = 1060;  // still inside the keep time, though traffic ran in between
    send("Logout", results);
    ASSERT_TRUE(results.wait_for(3));
    EXPECT_EQ(sim_.connections(), 1u);
    g_now = 1070;
    send("Logout", results);
    ASSERT_TRUE(results.wait_for(4));
    EXPECT_EQ(sim_.connections(), 2u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(results.at(i).code, 0u);
}

TEST_F(CloudTransport, ChangingTheAddressKeepsTheKeptConnection) {
    server_.set_keep_time(60);
    raw_results_t results;
    send("Logout", results);
    ASSERT_TRUE(results.wait_for(1));
    // The new port matters only to the next connect. The kept connection still carries the second
    // request, so the token port sees no connection at all.
    server_.set_addr("http://127.0.0.1", sim_.token_port());
    send("Logout", results);
    ASSERT_TRUE(results.wait_for(2));
    EXPECT_EQ(results.at(1).code, 0u);
    EXPECT_EQ(sim_.connections(), 1u);
    EXPECT_EQ(sim_.token_connections(), 0u);
}

TEST_F(CloudTransport, CancelFailsTheQueuedRequestsInOrderAndSparesTheOneOnTheWire) {
    cloud_reply_t slow;
    slow.delay = 300ms;
    sim_.script("Slow", slow);
    // Two stores keep the slow request's result apart, so the positions in queued show the order
    // of the cancelled ones alone.
    raw_results_t first, queued;
    send("Slow", first);
    for (int i = 0; i < 3; ++i) {
        std::string op = "Queued" + std::to_string(i);
        server_.send_message(
            op.c_str(), body(soap_request(op)),
            bas::callback<void(unsigned int, const char*)>([queued = queued.callback(), i](
                                                               unsigned int code, const char*) {
                // Adds the request's number to its code, so the results read cloud_err_cancelled
                // plus 0, 1 and 2 only if the requests failed in the order they were queued.
                queued(code + static_cast<unsigned>(i), nullptr);
            }).get());
    }
    // The reply to Slow is held for 300 ms, which keeps that request on the wire and the other
    // three in the queue when the cancel comes.
    server_.cancel();
    ASSERT_TRUE(queued.wait_for(3));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(queued.at(i).code, static_cast<unsigned>(cloud_err_cancelled) + i);
    ASSERT_TRUE(first.wait_for(1));
    EXPECT_EQ(first.at(0).code, 0u);
    // Only Slow reached the service; the cancelled requests were never sent.
    EXPECT_EQ(sim_.requests().size(), 1u);
}

// A is held for 100 ms while B and C are answered promptly, so if they ran beside A they would
// finish before it and the order would change.
TEST_F(CloudTransport, RequestsQueueBehindTheOneOnTheWire) {
    cloud_reply_t slow;
    slow.delay = 100ms;
    sim_.script("A", slow);
    results_t<std::string> order;
    for (const char* op : {"A", "B", "C"}) {
        std::string name = op;
        server_.send_message(
            op, body(soap_request(op)),
            bas::callback<void(unsigned int, const char*)>([order, name](unsigned int code,
                                                                         const char*) {
                order.add({name + ":" + std::to_string(code)});
            }).get());
    }
    ASSERT_TRUE(order.wait_for(3));
    auto items = order.items();
    EXPECT_EQ(std::get<0>(items[0]), "A:0");
    EXPECT_EQ(std::get<0>(items[1]), "B:0");
    EXPECT_EQ(std::get<0>(items[2]), "C:0");
}

// A is on the wire and does not count against the limit of 1, B takes the one place and C is
// refused. The refusal does not wait for A's 200 ms reply, so C's result is the first stored,
// followed by those of A and B.
TEST_F(CloudTransport, AFullQueueRefusesAtOnce) {
    kx::cloud_settings().queue_limit = 1;
    cloud_reply_t slow;
    slow.delay = 200ms;
    sim_.script("A", slow);
    raw_results_t results;
    send("A", results);
    send("B", results);
    send("C", results);  // the queue holds B only
    ASSERT_TRUE(results.wait_for(3));
    EXPECT_EQ(results.at(0).code, static_cast<unsigned>(cloud_err_cancelled));
    EXPECT_EQ(results.at(1).code, 0u);
    EXPECT_EQ(results.at(2).code, 0u);
}

// The transport judges the HTTP status, not the content: a 404 or a fault gives an error without
// text, while a reply that is not XML or lacks a level still counts as success and its text is
// handed on.
TEST_F(CloudTransport, StatusErrorsAndFaults) {
    struct case_t {
        cloud_reply_t::kind_t kind;
        unsigned int code;
        bool text;
    } cases[] = {{cloud_reply_t::html_404, cloud_err_http_status, false},
                 {cloud_reply_t::fault, cloud_err_http_status, false},
                 {cloud_reply_t::not_xml, 0, true},
                 {cloud_reply_t::missing_level, 0, true}};
    raw_results_t results;
    size_t n = 0;
    for (const auto& c : cases) {
        cloud_reply_t reply;
        reply.kind = c.kind;
        reply.fault_text = "Exception: refused at Quillmont";
        sim_.script("Op", reply);
        send("Op", results);
        // Results pile up over the cases, so the wait is for the running total and the current
        // case is the one at n - 1.
        ASSERT_TRUE(results.wait_for(++n));
        EXPECT_EQ(results.at(n - 1).code, c.code) << c.kind;
        EXPECT_EQ(results.at(n - 1).has_text, c.text) << c.kind;
    }
}

TEST_F(CloudTransport, ACallbackWithAStrandGetsACopyOfTheReply) {
    strand_r strand(bio_new);
    raw_results_t results;
    auto cb = results.callback();
    // The strand has to be set before the callback is handed over, since it decides where the
    // result is delivered.
    cb.set_strand(strand);
    server_.send_message("Logout", body(soap_request("Logout")), cb.get());
    ASSERT_TRUE(results.wait_for(1));
    EXPECT_EQ(results.at(0).code, 0u);
    EXPECT_NE(results.at(0).text.find("<LogoutResult>"), std::string::npos);
    // Let go only after the result has arrived, because the delivery runs on this strand.
    strand.reset();
}

TEST_F(CloudTransport, ReleasingTheSenderWithACallPendingStillDeliversOnce) {
    cloud_reply_t slow;
    slow.delay = 200ms;
    sim_.script("Logout", slow);
    raw_results_t results;
    send("Logout", results);
    server_.reset();
    ASSERT_TRUE(results.wait_for(1));
    EXPECT_EQ(results.at(0).code, 0u);
    // No second result may come within 300 ms; the wait is expected to run out.
    EXPECT_FALSE(results.wait_for(2, 300ms));
}

// Tries the reply limit from both sides: a 300 ms reply passes under a limit of 600000 ms, and a
// reply held for ten minutes ends as a timeout under 150 ms. Then it checks that the same sender
// recovers, and that a refused connect is reported as an I/O error and not as a timeout.
TEST_F(CloudTransport, ConnectFailuresAndTimeLimits) {
    // A reply that takes its time comes back as the reply while a limit longer than any test
    // runs: the limit ends nothing before it is up.
    kx::timing().cloud_reply_timeout_ms = 600000;
    cloud_reply_t late;
    late.delay = 300ms;
    sim_.script("Late", late);
    raw_results_t early;
    send("Late", early);
    ASSERT_TRUE(early.wait_for(1));
    EXPECT_EQ(early.at(0).code, 0u);

    // The reply is held far past the limit (the service lets it go only when it stops), so
    // however slow the machine, the limit is what ends the request.
    kx::timing().cloud_reply_timeout_ms = 150;
    cloud_reply_t slow;
    slow.delay = 10min;
    sim_.script("Slow", slow);
    raw_results_t results;
    send("Slow", results);
    ASSERT_TRUE(results.wait_for(1));
    EXPECT_EQ(results.at(0).code, static_cast<unsigned>(cloud_err_timeout));

    // The next request starts a new connection and counts its reply afresh, under a limit no
    // prompt reply comes near (the timed-out request leaves nothing behind that fails it).
    kx::timing().cloud_reply_timeout_ms = kx::timing_t{}.cloud_reply_timeout_ms;
    send("Logout", results);
    ASSERT_TRUE(results.wait_for(2));
    EXPECT_EQ(results.at(1).code, 0u);

    // The keep time is zero here, so the next request connects anew and the changed address takes
    // effect at once; a kept connection would have been used instead.
    server_.set_addr("http://127.0.0.1", 1);  // nothing listens there
    send("Logout", results);
    ASSERT_TRUE(results.wait_for(3));
    EXPECT_EQ(results.at(2).code, static_cast<unsigned>(cloud_err_io));
}

}  // namespace
