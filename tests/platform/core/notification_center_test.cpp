// The event bus: synchronous delivery on the posting thread, filters, removal.
#include "platform/notification_center.h"

#include <gtest/gtest.h>

#include <QThread>
#include <thread>

namespace {

using platform::Notification;
using platform::NotificationCenter;

// One post without a sender and one with it show which filters match; the expected lists also pin
// delivery to the order in which observers were added.
TEST(NotificationCenter, DeliversByNameAndObjectInOrderOnThePostingThread) {
    NotificationCenter center;
    QObject sender;
    QStringList seen;
    center.addObserver(QStringLiteral("kSnapImageWriteSucceedNotification"),
                       [&](const Notification& n) {
                           seen << QStringLiteral("first:") + n.userInfo.value("file").toString();
                       });
    // The null third argument ties this observation to no owner; the fourth is the filter, so only
    // a post carrying the same sender pointer matches.
    center.addObserver(
        QStringLiteral("kSnapImageWriteSucceedNotification"),
        [&](const Notification&) { seen << QStringLiteral("from sender"); }, nullptr,
        QVariant::fromValue(&sender));
    // An empty name matches a post of whatever name, which is why this observer also hears "bg"
    // further down.
    center.addObserver(QString(),
                       [&](const Notification& n) { seen << QStringLiteral("any:") + n.name; });

    center.post(QStringLiteral("kSnapImageWriteSucceedNotification"), QVariant(),
                {{QStringLiteral("file"), QStringLiteral("a.jpg")}});
    EXPECT_EQ(seen, (QStringList{QStringLiteral("first:a.jpg"),
                                 QStringLiteral("any:kSnapImageWriteSucceedNotification")}));
    // Emptied so that the size and index below count the second post alone: "first:" with no file,
    // "from sender", then "any:".
    seen.clear();
    center.post(QStringLiteral("kSnapImageWriteSucceedNotification"), QVariant::fromValue(&sender));
    EXPECT_EQ(seen.size(), 3);
    EXPECT_EQ(seen.at(1), QStringLiteral("from sender"));

    // Delivered synchronously on the thread that posts.
    std::thread::id deliveredOn;
    center.addObserver(QStringLiteral("bg"),
                       [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });
    std::thread poster([&] { center.post(QStringLiteral("bg")); });
    // Taken before the join, since a joined std::thread reports only the default id.
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(deliveredOn, posterId);
}

// The observers add 1, 10 and 100, so the sum tells which of them ran.
TEST(NotificationCenter, RemovalByTokenOwnerAndOwnersEnd) {
    NotificationCenter center;
    int calls = 0;
    auto owner = std::make_unique<QObject>();
    const auto token =
        center.addObserver(QStringLiteral("a"), [&](const Notification&) { ++calls; });
    center.addObserver(
        QStringLiteral("a"), [&](const Notification&) { calls += 10; }, owner.get());
    center.addObserver(
        QStringLiteral("b"), [&](const Notification&) { calls += 100; }, owner.get());

    center.removeObserver(token);
    center.post(QStringLiteral("a"));
    EXPECT_EQ(calls, 10);
    // Only the owner's "a" observation goes: the next post of "a" adds nothing and "b" adds 100,
    // giving 10 + 100 = 110.
    center.removeObserver(owner.get(), QStringLiteral("a"));
    center.post(QStringLiteral("a"));
    center.post(QStringLiteral("b"));
    EXPECT_EQ(calls, 110);
    owner.reset();  // its remaining observation ends with it
    EXPECT_EQ(center.observerCount(), 0u);
    center.post(QStringLiteral("b"));
    EXPECT_EQ(calls, 110);
}

TEST(NotificationCenter, AnOwnerMayOutliveTheCentre) {
    // Declared outside the inner block so that it is destroyed after the centre; the test passes
    // by reaching its end without a crash.
    QObject owner;
    {
        NotificationCenter center;
        center.addObserver(
            QStringLiteral("a"), [](const Notification&) {}, &owner);
    }
    // The owner's end no longer reaches the centre that is gone (a use after free otherwise).
}

TEST(NotificationCenter, ObserversMayChangeTheCentreWhileItPosts) {
    NotificationCenter center;
    QStringList seen;
    // Declared ahead of the first observer, which captures it by reference; the real token is
    // assigned before anything is posted.
    NotificationCenter::Token second = 0;
    center.addObserver(QStringLiteral("n"), [&](const Notification&) {
        seen << QStringLiteral("first");
        center.removeObserver(second);  // removed before its turn: not called
        // Added during the post of "n", so it must wait for a later one: "late" is absent from the
        // expected list.
        center.addObserver(QStringLiteral("n"),
                           [&](const Notification&) { seen << QStringLiteral("late"); });
        // A nested post is delivered in full before it returns, so the centre must allow posting
        // from inside an observer.
        center.post(QStringLiteral("inner"));
    });
    second = center.addObserver(QStringLiteral("n"),
                                [&](const Notification&) { seen << QStringLiteral("second"); });
    center.addObserver(QStringLiteral("inner"),
                       [&](const Notification&) { seen << QStringLiteral("inner"); });

    center.post(QStringLiteral("n"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("first"), QStringLiteral("inner")}));
}

TEST(NotificationCenter, ConcurrentPostsAndObserversStaySound) {
    NotificationCenter center;
    // Atomic because observers run on whichever of the four threads posts, possibly several at
    // once.
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                const auto token =
                    center.addObserver(QStringLiteral("x"), [&](const Notification&) { ++calls; });
                center.post(QStringLiteral("x"));
                center.removeObserver(token);
            }
        });
    for (auto& t : threads) t.join();
    // Each of the 4 x 500 = 2000 posts reaches at least the observer its own thread has just
    // added; those of other threads may add more, hence no exact count.
    EXPECT_GE(calls.load(), 2000);
    EXPECT_EQ(center.observerCount(), 0u);
}

}  // namespace
