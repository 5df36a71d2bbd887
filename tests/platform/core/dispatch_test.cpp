// Main-thread dispatch, serial and global queues, delayed calls and timers.
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QTest>
#include <QThread>
#include <atomic>

namespace {

using namespace std::chrono_literals;
constexpr int bound = 5000;  // ms any awaited condition has to come true in

TEST(Dispatch, MainQueueRunsLaterOnTheMainThreadInOrder) {
    QStringList order;
    QThread* ranOn = nullptr;
    platform::dispatchToMain([&] { order << QStringLiteral("1"); });
    std::thread worker([&] {
        platform::dispatchToMain([&] {
            ranOn = QThread::currentThread();
            order << QStringLiteral("2");
        });
    });
    worker.join();
    EXPECT_TRUE(order.isEmpty());  // never at once, also from the main thread
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, bound));
    EXPECT_EQ(order, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

TEST(Dispatch, MainQueueWaitFromAWorker) {
    bool ran = false;
    platform::dispatchToMainAndWait([&] { ran = true; });  // on the main thread: at once
    EXPECT_TRUE(ran);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        platform::dispatchToMainAndWait([&] { ran = false; });
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, bound));
    worker.join();
    EXPECT_FALSE(ran);
}

TEST(Dispatch, SerialQueueRunsOneAtATimeInOrderOnItsNamedThread) {
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    QString threadName;
    {
        platform::SerialQueue queue(QStringLiteral("playVideoQueue"));
        EXPECT_FALSE(queue.isCurrent());
        for (int i = 0; i < 200; ++i)
            queue.async([&, i] {
                if (running.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                threadName = QThread::currentThread()->objectName();
                running.fetch_sub(1);
            });
        bool inner = false;
        queue.sync([&] {
            EXPECT_EQ(order.size(), 200u);      // what came before has run
            queue.sync([&] { inner = true; });  // on its own thread: no deadlock
        });
        EXPECT_TRUE(inner);
        queue.async([&] { order.push_back(200); });
    }  // the queue runs what it was given before it ends
    ASSERT_EQ(order.size(), 201u);
    for (int i = 0; i <= 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(threadName, QStringLiteral("playVideoQueue"));
}

TEST(Dispatch, GlobalQueueRunsOffTheMainThread) {
    std::atomic<int> done{0};
    std::atomic<bool> onMain{false};
    QThread* main = QThread::currentThread();
    for (int i = 0; i < 16; ++i)
        platform::dispatchToGlobal([&] {
            if (QThread::currentThread() == main) onMain = true;
            ++done;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load() == 16; }, bound));
    EXPECT_FALSE(onMain);
}

TEST(Dispatch, DelayedCallsRunOnceUnlessCancelledOrTheirContextIsGone) {
    QObject context;
    int fired = 0;
    auto kept = platform::callAfter(5ms, &context, [&] { ++fired; });
    auto cancelled = platform::callAfter(5ms, &context, [&] { fired += 100; });
    EXPECT_TRUE(cancelled.isPending());
    cancelled.cancel();
    EXPECT_FALSE(cancelled.isPending());
    auto dying = std::make_unique<QObject>();
    platform::callAfter(5ms, dying.get(), [&] { fired += 1000; });
    dying.reset();
    // From another thread the call still lands on the context's thread.
    QThread* ranOn = nullptr;
    std::thread worker(
        [&] { platform::callAfter(1ms, &context, [&] { ranOn = QThread::currentThread(); }); });
    worker.join();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !kept.isPending() && ranOn; }, bound));
    QTest::qWait(30);  // the cancelled and orphaned calls were due long before
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(ranOn, context.thread());
    kept.cancel();  // too late: nothing changes
    EXPECT_EQ(fired, 1);
}

TEST(Dispatch, RepeatingAndOneShotTimers) {
    QObject owner;
    int ticks = 0;
    int once = 0;
    QTimer* repeating = platform::scheduleTimer(1ms, true, &owner, [&] { ++ticks; });
    QTimer* single = platform::scheduleTimer(1ms, false, &owner, [&] { ++once; });
    EXPECT_EQ(repeating->parent(), &owner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, bound));
    repeating->stop();  // invalidated
    const int stoppedAt = ticks;
    QTest::qWait(20);
    EXPECT_EQ(ticks, stoppedAt);
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(single->isActive());
}

}  // namespace
