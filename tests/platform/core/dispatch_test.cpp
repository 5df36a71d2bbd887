// Main-thread dispatch, serial and global queues, delayed calls and timers.
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QTest>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;
constexpr int bound = 5000;  // ms any awaited condition has to come true in

TEST(Dispatch, MainQueueRunsLaterOnTheMainThreadInOrder) {
    QObject owner;
    QStringList order;
    QThread* ranOn = nullptr;
    platform::dispatchToMain(&owner, [&] { order << QStringLiteral("1"); });
    std::thread worker([&] {
        platform::dispatchToMain(&owner, [&] {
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

// A task belongs to its context: once the context is destroyed (a popped screen), the task does
// not run, whether it was given on the main thread or from a worker, and whether the context
// lives on the main thread or on another.
TEST(Dispatch, MainQueueDropsTheTasksOfAGoneContext) {
    QObject keeper;
    std::atomic<int> ran{0};
    std::atomic<int> dropped{0};
    auto screen = std::make_unique<QObject>();
    platform::dispatchToMain(screen.get(), [&] { ++dropped; });
    std::thread worker(
        [&, context = screen.get()] { platform::dispatchToMain(context, [&] { ++dropped; }); });
    worker.join();
    QThread elsewhere;
    auto foreign = std::make_unique<QObject>();
    foreign->moveToThread(&elsewhere);
    platform::dispatchToMain(foreign.get(), [&] { ++dropped; });
    screen.reset();
    foreign.reset();
    platform::dispatchToMain(&keeper, [&] { ++ran; });
    // Tasks run in the order given: once the last one ran, the dropped ones were due.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.load() == 1; }, bound));
    EXPECT_EQ(dropped.load(), 0);
    // A task whose context is alive runs, also for a context of another thread.
    QObject elsewhereAlive;
    elsewhereAlive.moveToThread(&elsewhere);
    QThread* ranOn = nullptr;
    platform::dispatchToMain(&elsewhereAlive, [&] { ranOn = QThread::currentThread(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ranOn != nullptr; }, bound));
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
    std::atomic<bool> last{false};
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
        queue.async([&] {
            order.push_back(200);
            last = true;
        });
    }  // the queue runs what it was given before it ends, on its own thread
    ASSERT_TRUE(QTest::qWaitFor([&] { return last.load(); }, bound));
    ASSERT_EQ(order.size(), 201u);
    for (int i = 0; i <= 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(threadName, QStringLiteral("playVideoQueue"));
}

// The owner of a queue never waits for its thread: destroying a queue whose task blocks (a
// device call of up to a minute) returns at once; the running task and those given before the
// destruction then run on the queue's thread, which ends by itself and keeps nothing.
TEST(Dispatch, DestroyingASerialQueueNeverWaitsForItsRunningTask) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        bool entered = false;
    };
    auto gate = std::make_shared<Gate>();
    auto order = std::make_shared<std::vector<int>>();
    auto held = std::make_shared<int>(0);  // what the tasks hold until they are done with
    std::weak_ptr<int> heldAlive = held;
    {
        auto queue = std::make_unique<platform::SerialQueue>(QStringLiteral("playVideoQueue"));
        queue->async([gate, order, held] {
            std::unique_lock lock(gate->mutex);
            gate->entered = true;
            gate->changed.notify_all();
            // Blocks like a device call until the test lets it go (bounded, never for ever).
            gate->changed.wait_for(lock, std::chrono::milliseconds(bound),
                                   [&] { return gate->open; });
            order->push_back(1);
        });
        queue->async([gate, order, held] {
            std::lock_guard lock(gate->mutex);
            order->push_back(2);
        });
        {
            std::unique_lock lock(gate->mutex);
            ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::milliseconds(bound),
                                               [&] { return gate->entered; }));
        }
        queue.reset();  // with the first task still blocked
        std::lock_guard lock(gate->mutex);
        EXPECT_TRUE(order->empty()) << "the destructor waited for the running task";
        gate->open = true;
        gate->changed.notify_all();
    }
    held.reset();
    // The thread runs both tasks in order, then lets go of everything they held.
    EXPECT_TRUE(QTest::qWaitFor([&] { return heldAlive.expired(); }, bound));
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(*order, (std::vector<int>{1, 2}));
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

// Qt converts a large picture on the calling thread with helpers from its own global pool and
// waits for them: the global queue's work (a picture being decoded, a device call waiting for
// its device) must never be what such a conversion on the GUI thread waits behind.
TEST(Dispatch, AGlobalQueueFullOfWorkNeverHoldsAPictureConversion) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int holding = 0;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const int threads = QThread::idealThreadCount();
    for (int i = 0; i < threads; ++i)
        platform::dispatchToGlobal([gate] {
            std::unique_lock lock(gate->mutex);
            ++gate->holding;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open; });
        });
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30),
                                           [&] { return gate->holding == threads; }));
    }
    // Were the conversion to wait for the held queue, this lets it go after a while, and says so.
    std::atomic<bool> openedByTheWatch{false};
    std::thread watch([gate, &openedByTheWatch] {
        std::unique_lock lock(gate->mutex);
        if (!gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->open; })) {
            openedByTheWatch = true;
            gate->open = true;
            gate->changed.notify_all();
        }
    });
    QImage picture(2000, 2000, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const QImage converted = picture.convertToFormat(QImage::Format_RGB888);
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->changed.notify_all();
    watch.join();
    EXPECT_FALSE(openedByTheWatch) << "the conversion waited for the global queue's work";
    EXPECT_EQ(converted.pixelColor(1999, 1999), QColor(Qt::red));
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
