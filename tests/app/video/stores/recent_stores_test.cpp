// Recently viewed stores: at most 20 entries, newest first, one per store, kept across a
// restart; a damaged file reads as none; stores no longer in the tree are skipped.
#include "video/recent_stores.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/property_list.h"
#include "store_tree_fixture.h"

using namespace kx::app;
using namespace kx::test;

namespace {

const QDateTime kStart(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);

}  // namespace

TEST(RecentStores, TwentyOneOpenedLeaveTwentyNewestFirst) {
    QTemporaryDir dir;
    const QString path = dir.filePath("recentStore.plist");
    {
        KXRecentStores recent(path);
        for (int i = 1; i <= 21; ++i) ASSERT_TRUE(recent.writeRecentStore(i, kStart.addSecs(i)));
    }
    KXRecentStores afterRestart(path);
    QList<qint64> expected;
    for (int i = 21; i >= 2; --i) expected << i;
    EXPECT_EQ(afterRestart.groupIds(), expected);

    // Reopening moves a store to the front without growing the list.
    ASSERT_TRUE(afterRestart.writeRecentStore(5, kStart.addSecs(100)));
    const QList<qint64> ids = afterRestart.groupIds();
    ASSERT_EQ(ids.size(), 20);
    EXPECT_EQ(ids.first(), 5);
    EXPECT_EQ(ids.count(5), 1);

    // The file: an array of {"kGroupIdSaveName", "kDateSaveName"} dictionaries.
    const auto value = platform::readPropertyListFile(path);
    ASSERT_TRUE(value);
    const QVariantMap first = value->toList().first().toMap();
    EXPECT_EQ(first.keys(), (QStringList{"kDateSaveName", "kGroupIdSaveName"}));
    EXPECT_EQ(first.value("kDateSaveName").toDateTime(), kStart.addSecs(100));
}

TEST(RecentStores, DamagedFilesReadAsNoneAndTheNextVisitWritesAFreshOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("recentStore.plist");
    for (const QByteArray& content :
         {QByteArray(), QByteArray("<plist><dict/></plist>"), QByteArray("garbage")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        KXRecentStores recent(path);
        EXPECT_TRUE(recent.groupIds().isEmpty());
        ASSERT_TRUE(recent.writeRecentStore(7, kStart));
        EXPECT_EQ(recent.groupIds(), QList<qint64>{7});
    }
}

TEST(RecentStores, StoresNotInTheTreeAreSkipped) {
    QTemporaryDir dir;
    KXRecentStores recent(dir.filePath("recentStore.plist"));
    SampleTree tree;
    for (const qint64 id : {11, 999, 14}) recent.writeRecentStore(id, kStart.addSecs(id));
    const auto stores = recent.stores(tree.root->sectionArray());
    ASSERT_EQ(stores.size(), 2);
    EXPECT_EQ(stores.at(0), tree.hq);
    EXPECT_EQ(stores.at(1), tree.nanjingRoad);
}
