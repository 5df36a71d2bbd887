// What the account's group list is owed, kept in its store and read back by the next start: a
// group joined whose name its owner made longer than a kept mark is read back, and an invitation
// whose group id no address may have is kept nowhere; what bounds invitations is read back and
// kept bounded. A connection's group service that waits
// for what the store kept and is gone before it came is not called.
#include "im/group_list_changes.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <map>

#include "im/group_service.h"
#include "im/message_store.h"

using kx::app::im::GroupListChanges;
using Inviter = kx::app::im::GroupListChanges::Inviter;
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
        changes.added(QStringLiteral("night"), longName, -1, [&kept] { kept = true; });
        ASSERT_TRUE(QTest::qWaitFor([&kept] { return kept; }, 15000));
        EXPECT_FALSE(changes.invite(
            {QString(2000, QLatin1Char('g')), QStringLiteral("mallory"), QStringLiteral("come in")},
            Inviter::stranger));
        EXPECT_TRUE(changes.invite({QStringLiteral("day"), QStringLiteral("alice"), QString()},
                                   Inviter::contact));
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
    const auto taken = next.changes.take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].groupId, QStringLiteral("day"));
    EXPECT_EQ(taken[0].inviter, QStringLiteral("alice"));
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

// A group's style, where known, is read back with its change (what a rejoin checks the room
// against); one not known stays so, a style none of the four is kept as not known, and a mark
// naming one (written by something else) is not read.
TEST(GroupListChanges, AGroupsStyleIsReadBackWithItsChange) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    const QString longName(10000, QLatin1Char('n'));
    {
        MessageStore store(path);
        GroupListChanges changes(&store);
        int kept = 0;
        changes.added(QStringLiteral("open"), QStringLiteral("Open"), 3, [&kept] { ++kept; });
        changes.added(QStringLiteral("closed"), longName, 0, [&kept] { ++kept; });
        changes.added(QStringLiteral("unknown"), QStringLiteral("Unknown"), -1,
                      [&kept] { ++kept; });
        changes.added(QStringLiteral("odd"), QStringLiteral("Odd"), 7, [&kept] { ++kept; });
        ASSERT_TRUE(QTest::qWaitFor([&kept] { return kept == 4; }, 15000));
        // Written by hand: a style that is none of the four, and a mark cut after its sign.
        bool set = false;
        store.setMark(QStringLiteral("groups.change.forged"), QStringLiteral("*9Forged"), &changes,
                      [&set](bool) { set = true; });
        ASSERT_TRUE(QTest::qWaitFor([&set] { return set; }, 15000));
        set = false;
        store.setMark(QStringLiteral("groups.change.cut"), QStringLiteral("*"), &changes,
                      [&set](bool) { set = true; });
        ASSERT_TRUE(QTest::qWaitFor([&set] { return set; }, 15000));
    }
    NextStart next(path);
    std::map<QString, GroupListChanges::Change> read;
    for (const auto& c : next.changes.unsaved()) read[c.groupId] = c;
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read["open"].style, 3);
    EXPECT_EQ(read["open"].subject, QStringLiteral("Open"));
    EXPECT_EQ(read["closed"].style, 0);
    EXPECT_TRUE(longName.startsWith(read["closed"].subject));
    EXPECT_FALSE(read["closed"].subject.isEmpty());
    EXPECT_EQ(read["unknown"].style, -1);
    EXPECT_EQ(read["unknown"].subject, QStringLiteral("Unknown"));
    EXPECT_EQ(read["odd"].style, -1);
    EXPECT_EQ(read["odd"].subject, QStringLiteral("Odd"));
    EXPECT_EQ(read.count(QStringLiteral("forged")), 0u);
    EXPECT_EQ(read.count(QStringLiteral("cut")), 0u);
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
    const QString mallory = QStringLiteral("mallory");
    const QString eve = QStringLiteral("eve");
    {
        MessageStore store(path);
        GroupListChanges changes(&store);
        for (int i = 0; i < refusedKept + kOver; ++i)
            changes.refusedRoom(QStringLiteral("ghost-%1").arg(i), mallory, 1000 + i);
        EXPECT_FALSE(changes.refusedSince(QStringLiteral("ghost-0"), mallory, 0));
        EXPECT_TRUE(
            changes.refusedSince(QStringLiteral("ghost-%1").arg(kOver), mallory, 1000 + kOver));
        EXPECT_FALSE(
            changes.refusedSince(QStringLiteral("ghost-%1").arg(kOver), mallory, 1001 + kOver));
        // Remembered for him alone.
        EXPECT_FALSE(changes.refusedSince(QStringLiteral("ghost-%1").arg(kOver), eve, 0));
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
        for (int i = 0; i < GroupListChanges::kMaxWaitingPerStranger + kOver; ++i)
            taken += changes.invite({QStringLiteral("lure-%1").arg(i), mallory, QString()},
                                    Inviter::stranger);
        EXPECT_EQ(taken, GroupListChanges::kMaxWaitingPerStranger);
        EXPECT_TRUE(changes.invite({QStringLiteral("real"), QStringLiteral("alice"), QString()},
                                   Inviter::contact));
        bool settled = false;
        store.isOpen(&changes, [&settled](bool) { settled = true; });
        ASSERT_TRUE(QTest::qWaitFor([&settled] { return settled; }, 15000));
    }
    NextStart next(path);
    EXPECT_FALSE(next.changes.refusedSince(QStringLiteral("ghost-0"), mallory, 0));
    EXPECT_TRUE(next.changes.refusedSince(QStringLiteral("ghost-%1").arg(kOver), mallory, 0));
    EXPECT_TRUE(next.changes.refusedSince(QStringLiteral("ghost-%1").arg(refusedKept + kOver - 1),
                                          mallory, 1000 + refusedKept + kOver - 1));
    EXPECT_FALSE(next.changes.refusedSince(QStringLiteral("ghost-%1").arg(kOver), eve, 0));
    EXPECT_EQ(next.changes.joinedOnInvitationsOf(QStringLiteral("mallory")), 1);
    EXPECT_EQ(next.changes.joinedOnInvitationsOf(QStringLiteral("alice")), 1);
    EXPECT_EQ(next.changes.owedLeaves(), QStringList{QStringLiteral("x")});
    EXPECT_FALSE(next.changes.firstSight(QStringLiteral("id-%1").arg(seenKept + kOver - 1)));
    EXPECT_TRUE(next.changes.firstSight(QStringLiteral("id-0"))) << "forgotten, as the oldest";
    EXPECT_EQ(next.changes.waiting(), GroupListChanges::kMaxWaitingPerStranger + 1);
    // The line read back keeps each stranger's share.
    EXPECT_FALSE(next.changes.invite({QStringLiteral("lure-x"), mallory, {}}, Inviter::stranger));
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

// A contact's invitations all wait, however many, and are all read back by the next start; a
// stranger's beside them keep to his share. Marks kept by an earlier version (an invitation under
// its group's id alone, a refusal of a room whoever invited) are read, or removed.
TEST(GroupListChanges, AContactsInvitationsAllWaitAndAreReadBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    constexpr int kContacts = 1000;
    constexpr int kStrangers = 100;
    const int share = GroupListChanges::kMaxWaitingPerStranger;
    {
        MessageStore store(path);
        store.setMark(QStringLiteral("groups.invitation.earlier"),
                      QStringLiteral("alice\ncome in"));
        store.setMark(QStringLiteral("groups.refused.ghost"), QStringLiteral("1234"));
        GroupListChanges changes(&store);
        bool loaded = false;
        changes.whenLoaded(&changes, [&loaded] { loaded = true; });
        ASSERT_TRUE(QTest::qWaitFor([&loaded] { return loaded; }, 15000));
        int taken = 0;
        for (int i = 0; i < kContacts; ++i)
            taken += changes.invite(
                {QStringLiteral("shift-%1").arg(i), QStringLiteral("alice"), {}}, Inviter::contact);
        for (int i = 0; i < kStrangers; ++i)
            taken +=
                changes.invite({QStringLiteral("lure-%1").arg(i), QStringLiteral("mallory"), {}},
                               Inviter::stranger);
        EXPECT_EQ(taken, kContacts + share);
        EXPECT_EQ(changes.waiting(), kContacts + share + 1);
        bool settled = false;
        store.isOpen(&changes, [&settled](bool) { settled = true; });
        ASSERT_TRUE(QTest::qWaitFor([&settled] { return settled; }, 15000));
    }
    NextStart next(path);
    ASSERT_EQ(next.changes.waiting(), kContacts + share + 1);
    QSet<QString> groups;
    bool earlier = false;
    for (auto taken = next.changes.take(); !taken.empty(); taken = next.changes.take()) {
        ASSERT_EQ(taken.size(), 1u);
        groups.insert(taken[0].groupId);
        if (taken[0].groupId == QLatin1String("earlier")) {
            earlier = true;
            EXPECT_EQ(taken[0].inviter, QStringLiteral("alice"));
            EXPECT_EQ(taken[0].reason, QStringLiteral("come in"));
        }
        next.changes.checked(taken);
    }
    EXPECT_TRUE(earlier);
    EXPECT_EQ(groups.size(), size_t(kContacts + share + 1));
    EXPECT_EQ(next.changes.waiting(), 0);
    // Each mark went with its invitation, and the earlier refusal with the start.
    bool read = false;
    std::vector<std::pair<QString, QString>> marks;
    next.store.marks(QStringLiteral("groups."), 100000, &next.changes,
                     [&](std::vector<std::pair<QString, QString>> found) {
                         marks = std::move(found);
                         read = true;
                     });
    ASSERT_TRUE(QTest::qWaitFor([&read] { return read; }, 15000));
    EXPECT_TRUE(marks.empty()) << marks.front().first.toStdString();
}

// However many strangers invite, each keeps to his share (`kMaxWaitingPerStranger`) and all of
// them together to `kMaxStrangersWaiting`; a contact's invitations wait beside them all the same.
TEST(GroupListChanges, StrangersTogetherWaitNoMoreThanTheirBoundAndAContactStillDoes) {
    GroupListChanges changes(nullptr);
    const int share = GroupListChanges::kMaxWaitingPerStranger;
    const int all = GroupListChanges::kMaxStrangersWaiting;
    ASSERT_EQ(share, 64);
    ASSERT_EQ(all, 10000);
    const int strangers = all / share + 20;
    int taken = 0;
    for (int s = 0; s < strangers; ++s)
        for (int i = 0; i < share + 3; ++i)
            taken += changes.invite(
                {QStringLiteral("lure-%1-%2").arg(s).arg(i), QStringLiteral("bot%1").arg(s), {}},
                Inviter::stranger);
    EXPECT_EQ(taken, all);
    EXPECT_EQ(changes.waiting(), all);
    EXPECT_TRUE(
        changes.invite({QStringLiteral("shift"), QStringLiteral("alice"), {}}, Inviter::contact));
    EXPECT_EQ(changes.waiting(), all + 1);
    // One taken and checked makes room for one more stranger's, no more.
    const auto first = changes.take();
    ASSERT_EQ(first.size(), 1u);
    changes.checked(first);
    EXPECT_TRUE(changes.invite({QStringLiteral("late"), QStringLiteral("late-bot"), {}},
                               Inviter::stranger));
    EXPECT_FALSE(changes.invite({QStringLiteral("later"), QStringLiteral("late-bot2"), {}},
                                Inviter::stranger));
}

// Invitations that come before the contacts are known wait, whoever sent them; once the contacts
// come, a stranger's beyond his share go (the latest), a contact's all stay.
TEST(GroupListChanges, InvitationsBeforeTheContactsCameAreBoundOnceTheyCome) {
    QTemporaryDir dir;
    MessageStore store(dir.filePath(QStringLiteral("store.sqlite")));
    GroupListChanges changes(&store);
    constexpr int kEach = 100;
    const int share = GroupListChanges::kMaxWaitingPerStranger;
    for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(changes.invite(
            {QStringLiteral("lure-%1").arg(i), QStringLiteral("mallory"), {}}, Inviter::unknown));
        EXPECT_TRUE(changes.invite({QStringLiteral("shift-%1").arg(i), QStringLiteral("alice"), {}},
                                   Inviter::unknown));
    }
    // One of his is being checked as the contacts come: it stays, and counts.
    const auto first = changes.take();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].groupId, QStringLiteral("lure-0"));
    changes.boundStrangers([](const QString& name) { return name == QLatin1String("alice"); });
    EXPECT_EQ(changes.waiting(), kEach + share - 1);
    EXPECT_FALSE(changes.invite({QStringLiteral("lure-x"), QStringLiteral("mallory"), {}},
                                Inviter::stranger));
    EXPECT_TRUE(
        changes.invite({QStringLiteral("shift-x"), QStringLiteral("alice"), {}}, Inviter::contact));
    QStringList his;
    for (auto taken = changes.take(); !taken.empty(); taken = changes.take()) {
        if (taken[0].inviter == QLatin1String("mallory")) his << taken[0].groupId;
        changes.checked(taken);
    }
    ASSERT_EQ(his.size(), share - 1);
    EXPECT_EQ(his.back(), QStringLiteral("lure-%1").arg(share - 1));
}

// The invitations into one group, from several inviters, are checked together; what comes for the
// group while it is being checked waits until that check ends, and a check the connection cut
// short is made again.
TEST(GroupListChanges, OneGroupsInvitationsAreCheckedTogether) {
    GroupListChanges changes(nullptr);
    const QString group = QStringLiteral("night");
    ASSERT_TRUE(changes.invite({group, QStringLiteral("mallory"), {}}, Inviter::stranger));
    ASSERT_TRUE(changes.invite({group, QStringLiteral("alice"), {}}, Inviter::contact));
    ASSERT_TRUE(
        changes.invite({QStringLiteral("day"), QStringLiteral("alice"), {}}, Inviter::contact));
    EXPECT_FALSE(changes.invite({group, QStringLiteral("alice"), {}}, Inviter::contact))
        << "the same inviter's into the same group waits once";
    const auto both = changes.take();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].inviter, QStringLiteral("mallory"));
    EXPECT_EQ(both[1].inviter, QStringLiteral("alice"));
    ASSERT_TRUE(changes.invite({group, QStringLiteral("carol"), {}}, Inviter::contact));
    const auto day = changes.take();
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0].groupId, QStringLiteral("day"));
    EXPECT_TRUE(changes.take().empty()) << "taken while its group is being checked";
    EXPECT_EQ(changes.waiting(), 1);
    changes.checked(both);
    auto carol = changes.take();
    ASSERT_EQ(carol.size(), 1u);
    EXPECT_EQ(carol[0].inviter, QStringLiteral("carol"));
    changes.putBack(carol);
    carol = changes.take();
    ASSERT_EQ(carol.size(), 1u);
    EXPECT_EQ(carol[0].inviter, QStringLiteral("carol"));
    ASSERT_TRUE(changes.invite({group, QStringLiteral("dave"), {}}, Inviter::contact));
    changes.groupDone(group);
    EXPECT_EQ(changes.waiting(), 0);
    changes.checked(day);
    EXPECT_TRUE(changes.take().empty());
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
