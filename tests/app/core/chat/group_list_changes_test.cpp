// What the account's group list is owed, kept in its store and read back by the next start: a
// group joined whose name its owner made longer than a kept mark is read back, and an invitation
// whose group id no address may have is kept nowhere. A connection's group service that waits
// for what the store kept and is gone before it came is not called.
#include "im/group_list_changes.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtTest/QTest>

#include "im/group_service.h"
#include "im/message_store.h"

using kx::app::im::GroupListChanges;
using kx::app::im::GroupService;
using kx::app::im::MessageStore;

namespace {

// The changes kept in the store at `path`, as the next start reads them.
struct NextStart {
    explicit NextStart(const QString& path) : store(path), changes(&store) {
        changes.whenLoaded(&changes, [this] { loaded = true; });
        EXPECT_TRUE(QTest::qWaitFor([this] { return loaded; }, 15000));
    }
    MessageStore store;
    GroupListChanges changes;
    bool loaded = false;
};

TEST(GroupListChanges, WhatAPeerNamedIsReadBackOrKeptNowhere) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    const QString longName(10000, QLatin1Char('n'));
    {
        MessageStore store(path);
        GroupListChanges changes(&store);
        bool kept = false;
        changes.added(QStringLiteral("night"), longName, [&kept] { kept = true; });
        ASSERT_TRUE(QTest::qWaitFor([&kept] { return kept; }, 15000));
        EXPECT_FALSE(changes.invite({QString(2000, QLatin1Char('g')), QStringLiteral("mallory"),
                                     QStringLiteral("come in")}));
        EXPECT_TRUE(changes.invite({QStringLiteral("day"), QStringLiteral("alice"), QString()}));
        EXPECT_EQ(changes.waiting(), 1);
        bool settled = false;
        store.isOpen(&changes, [&settled](bool) { settled = true; });
        ASSERT_TRUE(QTest::qWaitFor([&settled] { return settled; }, 15000));
    }
    NextStart next(path);
    const auto unsaved = next.changes.unsaved();
    ASSERT_EQ(unsaved.size(), 1u) << "the group joined is still owed to the list";
    EXPECT_EQ(unsaved[0].groupId, QStringLiteral("night"));
    EXPECT_TRUE(unsaved[0].in);
    EXPECT_TRUE(longName.startsWith(unsaved[0].subject));
    EXPECT_FALSE(unsaved[0].subject.isEmpty());
    ASSERT_EQ(next.changes.waiting(), 1);
    EXPECT_EQ(next.changes.take()->groupId, QStringLiteral("day"));
    // Nothing else was kept: no mark that no start reads.
    bool read = false;
    std::vector<std::pair<QString, QString>> marks;
    next.store.marks(QStringLiteral("groups."), 100, &next.changes,
                     [&](std::vector<std::pair<QString, QString>> found) {
                         marks = std::move(found);
                         read = true;
                     });
    ASSERT_TRUE(QTest::qWaitFor([&read] { return read; }, 15000));
    EXPECT_EQ(marks.size(), 2u);
}

// A connection that ends before the store has answered (a store being moved from an earlier
// layout answers late): its group service goes with it, and what it waited for does not call it.
TEST(GroupListChanges, AServiceGoneBeforeTheStoreAnsweredIsNotCalled) {
    QTemporaryDir dir;
    MessageStore store(dir.filePath(QStringLiteral("store.sqlite")));
    GroupListChanges changes(&store);
    bool loaded = false;
    changes.whenLoaded(&changes, [&loaded] { loaded = true; });
    // The store's answers come through the event loop, which has not turned yet.
    auto service =
        std::make_unique<GroupService>(QStringLiteral("conference.d"), std::chrono::seconds(5));
    service->setListChanges(&changes);
    service->start();
    service.reset();
    ASSERT_TRUE(QTest::qWaitFor([&loaded] { return loaded; }, 15000));
}

}  // namespace
