// The region rows: building (levels, sub-regions once each, stores left out), the rows shown for
// each chosen region and the ancestors highlighted, row heights, and parent links that loop or
// lead nowhere.
#include "video/region_rows.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "store_tree_fixture.h"
#include "video/region_rows_model.h"

using namespace kx::app;
using namespace kx::test;

namespace {

QStringList names(const QList<Node>& nodes) {
    QStringList out;
    for (const auto& node : nodes) out << node->groupName;
    return out;
}

QStringList selected(const KXRegionRows& rows) {
    QStringList out;
    for (const auto& node : rows.root()->groupArray)
        if (node->isSelected) out << node->groupName;
    return out;
}

}  // namespace

TEST(RegionRows, BuildGivesLevelsAndEachSubRegionOnceAcrossBuilds) {
    SampleTree tree;
    KXRegionRows rows;
    rows.build(*tree.root);
    rows.build(*tree.root);  // the nodes are shared: a second build adds nothing
    EXPECT_EQ(rows.root()->groupId, 0);
    EXPECT_EQ(rows.root()->level, 1);
    EXPECT_EQ(rows.root()->groupArray.size(), 12);  // regions only
    EXPECT_EQ(names(rows.root()->levelArray), (QStringList{"华东区", "西北区"}));
    EXPECT_EQ(names(tree.east->levelArray), (QStringList{"上海", "江苏"}));
    EXPECT_EQ(tree.east->level, 2);
    EXPECT_EQ(tree.pudong->level, 4);
    EXPECT_EQ(tree.jiangsu->levelArray.size(), 7);
    EXPECT_EQ(rows.chosen(), rows.root());
    EXPECT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(names(rows.regionsOfRow(1)), (QStringList{"华东区", "西北区"}));
}

TEST(RegionRows, ChoosingDrillsDownAndHighlightsTheAncestors) {
    SampleTree tree;
    KXRegionRows rows;
    rows.build(*tree.root);

    rows.choose(tree.shanghai);  // level 3 with a sub-region: 3 rows
    ASSERT_EQ(rows.rowCount(), 3);
    EXPECT_EQ(names(rows.regionsOfRow(1)), (QStringList{"华东区", "西北区"}));
    EXPECT_EQ(names(rows.regionsOfRow(2)), (QStringList{"上海", "江苏"}));
    EXPECT_EQ(names(rows.regionsOfRow(3)), (QStringList{"浦东"}));
    EXPECT_EQ(selected(rows), (QStringList{"华东区", "上海"}));

    rows.choose(tree.pudong);  // level 4 without sub-regions: 3 rows, the last its siblings
    ASSERT_EQ(rows.rowCount(), 3);
    EXPECT_EQ(names(rows.regionsOfRow(3)), (QStringList{"浦东"}));
    EXPECT_EQ(selected(rows), (QStringList{"华东区", "上海", "浦东"}));

    rows.choose(tree.empty);  // back to the top: the deeper rows go
    EXPECT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(names(rows.regionsOfRow(1)), (QStringList{"华东区", "西北区"}));
    EXPECT_EQ(selected(rows), (QStringList{"西北区"}));

    rows.choose(tree.east);
    ASSERT_EQ(rows.rowCount(), 2);
    EXPECT_EQ(names(rows.regionsOfRow(2)), (QStringList{"上海", "江苏"}));

    rows.build(*tree.root);  // a build clears every highlight and chooses the root again
    EXPECT_TRUE(selected(rows).isEmpty());
    EXPECT_EQ(rows.rowCount(), 1);
}

TEST(RegionRows, RowHeightsAndEmptyTrees) {
    EXPECT_EQ(KXRegionRows::rowHeight(7), 130);
    EXPECT_EQ(KXRegionRows::rowHeight(3), 50);
    EXPECT_EQ(KXRegionRows::rowHeight(0), 10);

    auto root = treeOf({store(1, QStringLiteral("店"), 0)});
    KXRegionRows rows;
    rows.build(*root);
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_EQ(rows.chosen()->groupId, 0);
    EXPECT_TRUE(rows.chosen()->groupName.isEmpty());
}

TEST(RegionRows, ParentLinksThatLoopOrLeadNowhereEnd) {
    // 6 and 7 are each other's parent (never reachable from the top); 8 is its own parent under
    // an id another region uses at the top; 9's parent does not exist; 0 claims to be a region.
    auto top = region(5, QStringLiteral("顶"), 0);
    auto a = region(6, QStringLiteral("甲"), 7);
    auto b = region(7, QStringLiteral("乙"), 6);
    auto self = region(5, QStringLiteral("自"), 5);
    auto orphan = region(9, QStringLiteral("孤"), 99);
    auto zero = region(0, QStringLiteral("零"), 0);
    auto root = treeOf({top, a, b, self, orphan, zero});
    KXRegionRows rows;
    rows.build(*root);
    EXPECT_EQ(names(rows.root()->levelArray), (QStringList{"顶", "零"}));
    EXPECT_EQ(names(top->levelArray), (QStringList{"自"}));
    EXPECT_TRUE(self->levelArray.isEmpty() && zero->levelArray.isEmpty());
    EXPECT_TRUE(a->levelArray.isEmpty() && b->levelArray.isEmpty());
    EXPECT_EQ(a->level, 0);
    EXPECT_EQ(orphan->level, 0);
    const QSet<qint64> under = rows.idsUnder(*rows.root());
    EXPECT_FALSE(under.contains(6) || under.contains(9));

    // A chosen region whose ancestors loop: the lookups stop at a node met already.
    a->level = 9;
    rows.choose(a);
    for (int row = 1; row <= 9; ++row) (void)rows.regionsOfRow(row);
    EXPECT_EQ(rows.parentOf(*orphan)->groupId, 0);
    EXPECT_EQ(rows.parentOf(*a), b);
}

TEST(RegionRows, IdsUnderARegionReachEveryDepth) {
    SampleTree tree;
    KXRegionRows rows;
    rows.build(*tree.root);
    EXPECT_EQ(rows.idsUnder(*tree.shanghai), (QSet<qint64>{2, 3}));
    EXPECT_EQ(rows.idsUnder(*tree.empty), (QSet<qint64>{5}));
    const QSet<qint64> all = rows.idsUnder(*rows.root());
    EXPECT_TRUE(all.contains(0) && all.contains(3) && all.contains(46));
    EXPECT_EQ(all.size(), 13);
}

TEST(RegionRows, TheRowsModelFollowsTheChoice) {
    SampleTree tree;
    KXRegionRows rows;
    rows.build(*tree.root);
    KXRegionRowsModel model(rows);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 1);
    rows.choose(tree.jiangsu);
    model.reload();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(2).data(KXRegionRowsModel::regionCountRole).toInt(), 7);
    EXPECT_EQ(model.index(2).data(KXRegionRowsModel::rowHeightRole).toInt(), 130);
    // Reading the rows marked the ancestors before anything is drawn.
    EXPECT_TRUE(tree.east->isSelected);
    EXPECT_EQ(model.regions(1).size(), 2);
    EXPECT_TRUE(model.regions(5).isEmpty());
}
