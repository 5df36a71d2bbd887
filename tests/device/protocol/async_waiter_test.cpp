#include "protocol/async_waiter.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/strand.h"

namespace {

struct answer_t {
    int width = 0;
    std::string name;
};

TEST(Waiter, CompletionOnAWorkerWakesTheCaller) {
    strand_r worker(bio_new);
    bas::TAsynWaiter<void(answer_t, int)> waiter;
    EXPECT_EQ(waiter.wait(0), 1);  // nothing yet
    auto done = waiter.completion();
    bas::post(worker, [done] { done(answer_t{640, "main"}, 0x40900105); });
    ASSERT_EQ(waiter.wait(-1), 0);
    EXPECT_EQ(waiter.code(), 0x40900105);
    const answer_t answer = waiter.take_result();
    EXPECT_EQ(answer.width, 640);
    EXPECT_EQ(answer.name, "main");
    EXPECT_EQ(waiter.wait(0), 1);  // the event was consumed
    worker.reset();
}

TEST(Waiter, StatusOnly) {
    strand_r worker(bio_new);
    bas::TAsynWaiter<void(int)> waiter;
    auto done = waiter.completion();
    bas::post(worker, [done] { done(7); });
    ASSERT_EQ(waiter.wait(5000), 0);
    EXPECT_EQ(waiter.code(), 7);
    worker.reset();
}

// A caller that stops waiting may go away; an answer that comes later lands in the state the
// completion shares, not in the gone waiter.
TEST(Waiter, LateCompletionAfterTheWaiterIsGone) {
    bas::callback<void(answer_t, int)> late;
    bas::callback<void(int)> late_status;
    {
        bas::TAsynWaiter<void(answer_t, int)> waiter;
        bas::TAsynWaiter<void(int)> status;
        late = waiter.completion();
        late_status = status.completion();
        EXPECT_EQ(waiter.wait(1), 1);
        EXPECT_EQ(status.wait(1), 1);
    }
    late(answer_t{1, "late"}, 0);
    late_status(3);
}

}  // namespace
