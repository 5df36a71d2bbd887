// What the account's group list is owed, kept in its store and read back by the next start: a
// group joined whose name its owner made longer than a kept mark is read back, and an invitation
// whose group id no address may have is kept nowhere; what bounds invitations is read back and
// kept bounded. A connection's group service that waits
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

// What bounds invitations is read back by the next start, and kept bounded: the latest refused
// rooms with when, the groups joined on each inviter's invitations while they stay listed, the
// leaves still owed, the archive ids of what was acted on; one inviter fills no more of the line
// than its share.
TEST(GroupListChanges, WhatBoundsInvitationsIsReadBackAndKeptBounded) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    constexpr int kOver = 5;
    const int refusedKept = GroupListChanges::kMaxRefusedKept;
    const int seenKept = GroupListChanges::kMaxSeenKept;
    {
        MessageStore store(path);
        GroupListChanges changes(&store);
        for (int i = 0; i < refusedKept + kOver; ++i)
            changes.refusedRoom(QStringLiteral("ghost-%1").arg(i), 1000 + i);
        EXPECT_FALSE(changes.refusedSince(QStringLiteral("ghost-0"), 0));
        EXPECT_TRUE(changes.refusedSince(QStringLiteral("ghost-%1").arg(kOver), 1000 + kOver));
        EXPECT_FALSE(changes.refusedSince(QStringLiteral("ghost-%1").arg(kOver), 1001 + kOver));
        changes.joinedOn(QStringLiteral("a"), QStringLiteral("mallory"));
        changes.joinedOn(QStringLiteral("b"), QStringLiteral("mallory"));
        changes.joinedOn(QStringLiteral("c"), QStringLiteral("alice"));
        changes.leftList(QStringLiteral("a"));
        EXPECT_EQ(changes.joinedOnInvitationsOf(QStringLiteral("mallory")), 1);
        changes.leaveOwed(QStringLiteral("x"));
        changes.leaveOwed(QStringLiteral("y"));
        changes.leaveDone(QStringLiteral("y"));
        for (int i = 0; i < seenKept + kOver; ++i)
            EXPECT_TRUE(changes.firstSight(QStringLiteral("id-%1").arg(i)));
        EXPECT_FALSE(changes.firstSight(QStringLiteral("id-%1").arg(seenKept)));
        int taken = 0;
        for (int i = 0; i < GroupListChanges::kMaxWaitingPerInviter + kOver; ++i)
            taken += changes.invite(
                {QStringLiteral("lure-%1").arg(i), QStringLiteral("mallory"), QString()});
        EXPECT_EQ(taken, GroupListChanges::kMaxWaitingPerInviter);
        EXPECT_TRUE(changes.invite({QStringLiteral("real"), QStringLiteral("alice"), QString()}));
        bool settled = false;
        store.isOpen(&changes, [&settled](bool) { settled = true; });
        ASSERT_TRUE(QTest::qWaitFor([&settled] { return settled; }, 15000));
    }
    NextStart next(path);
    EXPECT_FALSE(next.changes.refusedSince(QStringLiteral("ghost-0"), 0));
    EXPECT_TRUE(next.changes.refusedSince(QStringLiteral("ghost-%1").arg(kOver), 0));
    EXPECT_TRUE(next.changes.refusedSince(QStringLiteral("ghost-%1").arg(refusedKept + kOver - 1),
                                          1000 + refusedKept + kOver - 1));
    EXPECT_EQ(next.changes.joinedOnInvitationsOf(QStringLiteral("mallory")), 1);
    EXPECT_EQ(next.changes.joinedOnInvitationsOf(QStringLiteral("alice")), 1);
    EXPECT_EQ(next.changes.owedLeaves(), QStringList{QStringLiteral("x")});
    EXPECT_FALSE(next.changes.firstSight(QStringLiteral("id-%1").arg(seenKept + kOver - 1)));
    EXPECT_TRUE(next.changes.firstSight(QStringLiteral("id-0"))) << "forgotten, as the oldest";
    EXPECT_EQ(next.changes.waiting(), GroupListChanges::kMaxWaitingPerInviter + 1);
    // The line read back keeps each inviter's share.
    EXPECT_FALSE(next.changes.invite({QStringLiteral("lure-x"), QStringLiteral("mallory"), {}}));
    // Nothing kept beyond the bounds.
    bool read = false;
    std::vector<std::pair<QString, QString>> refused;
    next.store.marks(QStringLiteral("groups.refused."), 100000, &next.changes,
                     [&](std::vector<std::pair<QString, QString>> found) {
                         refused = std::move(found);
                         read = true;
                     });
    ASSERT_TRUE(QTest::qWaitFor([&read] { return read; }, 15000));
    EXPECT_EQ(int(refused.size()), refusedKept);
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
