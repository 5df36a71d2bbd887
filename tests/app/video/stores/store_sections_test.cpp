// The store list's rows: sections and the letter index by pinyin initials (the catch-all "#" for
// names that begin with punctuation), the region filter at any depth and at the root, the search
// that ignores the filter, the store count, and a load overtaken by a later one.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <random>

#include "store_tree_fixture.h"
#include "video/region_rows.h"
#include "video/store_sections_model.h"

using namespace kx::app;
using namespace kx::test;

namespace {

QStringList keys(const KXStoreSectionsModel& model) {
    QStringList out;
    for (int s = 0; s < model.rowCount(); ++s)
        out << model.index(s, 0).data(KXStoreSectionsModel::sectionKeyRole).toString();
    return out;
}

QStringList shownNames(const KXStoreSectionsModel& model) {
    QStringList out;
    for (int s = 0; s < model.rowCount(); ++s) {
        const QModelIndex section = model.index(s, 0);
        for (int r = 0; r < model.rowCount(section); ++r)
            out << model.index(r, 0, section).data().toString();
    }
    return out;
}

class StoreSectionsTest : public ::testing::Test {
protected:
    void SetUp() override { model_.setSections(KXStoreSectionsModel::sectionsOf(*tree_.root)); }

    SampleTree tree_;
    KXStoreSectionsModel model_;
    QAbstractItemModelTester tester_{&model_,
                                     QAbstractItemModelTester::FailureReportingMode::Fatal};
};

}  // namespace

TEST_F(StoreSectionsTest, SectionsFollowThePinyinInitialsWithACatchAll) {
    // "(试营业)苏州店" has no section key of its own: it stands under "#" instead of nowhere.
    EXPECT_EQ(keys(model_), (QStringList{"A", "B", "L", "N", "Z", "#", "7"}));
    EXPECT_EQ(shownNames(model_), (QStringList{"apple mall", "Bay View", "陆家嘴店", "南京路店",
                                               "总部店", "(试营业)苏州店", "7号店"}));
    EXPECT_EQ(tree_.trial->firstLetter, "#");
    EXPECT_EQ(model_.storeCount(), 7);
    EXPECT_EQ(model_.index(0, 0).data(KXStoreSectionsModel::countTextRole).toString(), "7家店");
    EXPECT_EQ(model_.index(1, 0).data(KXStoreSectionsModel::countTextRole).toString(), "");
    model_.setShowsStoreCount(false);  // video-only mode
    EXPECT_EQ(model_.index(0, 0).data(KXStoreSectionsModel::countTextRole).toString(), "");

    const QModelIndex lujiazui = model_.index(0, 0, model_.index(2, 0));
    EXPECT_EQ(lujiazui.data(KXStoreSectionsModel::deviceTextRole).toString(), "5/7");
    EXPECT_EQ(lujiazui.data(KXStoreSectionsModel::rowHeightRole).toInt(), 65);
    EXPECT_EQ(model_.store(lujiazui), tree_.lujiazui);
}

TEST_F(StoreSectionsTest, TheLetterIndexLeadsToTheFirstStoreOfItsInitial) {
    using Place = std::optional<std::pair<int, int>>;
    EXPECT_EQ(model_.placeForIndexTitle("N"), (Place{{3, 0}}));
    EXPECT_EQ(model_.placeForIndexTitle("b"), (Place{{1, 0}}));
    EXPECT_EQ(model_.placeForIndexTitle("#"), (Place{{5, 0}}));  // punctuation, then digits
    EXPECT_EQ(model_.placeForIndexTitle("Q"), Place{});
    // A longer title is looked for at the beginning of the whole key, all lower or all upper
    // case ("Bay View" begins with neither "bay" nor "BAY").
    EXPECT_EQ(model_.placeForIndexTitle("BAY"), Place{});
    EXPECT_EQ(model_.placeForIndexTitle("ap"), (Place{{0, 0}}));
    EXPECT_EQ(model_.placeForIndexTitle("Bx"), Place{});
    EXPECT_EQ(model_.placeForIndexTitle(QString(QChar(0))), Place{});

    // A filter hides the store the title leads to: nothing is reached.
    KXRegionRows rows;
    rows.build(*tree_.root);
    model_.applyFilter(rows.idsUnder(*tree_.shanghai));
    EXPECT_EQ(model_.placeForIndexTitle("Z"), Place{});
    EXPECT_EQ(model_.placeForIndexTitle("L"), (Place{{1, 0}}));
}

TEST_F(StoreSectionsTest, AFilterMatchesStoresAtAnyDepthAndTheRootPassesTopStores) {
    KXRegionRows rows;
    rows.build(*tree_.root);
    model_.applyFilter(rows.idsUnder(*tree_.east));
    EXPECT_TRUE(model_.isFiltered());
    EXPECT_EQ(shownNames(model_),
              (QStringList{"apple mall", "陆家嘴店", "南京路店", "(试营业)苏州店", "7号店"}));
    EXPECT_EQ(model_.index(0, 0).data(KXStoreSectionsModel::countTextRole).toString(), "");

    model_.applyFilter(rows.idsUnder(*tree_.empty));
    EXPECT_EQ(model_.rowCount(), 0);

    model_.applyFilter(rows.idsUnder(*rows.root()));  // "确定" without a choice
    EXPECT_EQ(shownNames(model_).size(), 7);

    // A new tree shown (every appearance) drops the filter.
    model_.applyFilter(rows.idsUnder(*tree_.pudong));
    model_.setSections(KXStoreSectionsModel::sectionsOf(*tree_.root));
    EXPECT_FALSE(model_.isFiltered());
    EXPECT_EQ(shownNames(model_).size(), 7);
}

TEST_F(StoreSectionsTest, TheSearchIgnoresTheFilterAndCase) {
    KXRegionRows rows;
    rows.build(*tree_.root);
    model_.applyFilter(rows.idsUnder(*tree_.pudong));
    model_.setSearchActive(true);
    EXPECT_EQ(model_.rowCount(), 1);  // one section, no matches for an empty text
    EXPECT_EQ(shownNames(model_), QStringList{});
    model_.setSearchText("店");
    EXPECT_EQ(shownNames(model_),
              (QStringList{"陆家嘴店", "南京路店", "总部店", "(试营业)苏州店", "7号店"}));
    model_.setSearchText("BAY");
    EXPECT_EQ(shownNames(model_), QStringList{"Bay View"});
    EXPECT_EQ(model_.index(0, 0).data(KXStoreSectionsModel::sectionKeyRole).toString(), "");
    model_.setSearchText("nanjing");  // names only: no pinyin
    EXPECT_EQ(shownNames(model_), QStringList{});
    model_.setSearchActive(false);
    EXPECT_TRUE(model_.isFiltered());
    EXPECT_EQ(shownNames(model_), (QStringList{"apple mall", "陆家嘴店"}));
}

// The names are searched one after the other in one text: a place that runs from the end of one
// name into the next matches neither (the next may still match further on), and a name that
// holds the text twice is listed once.
TEST_F(StoreSectionsTest, TheSearchMatchesWithinOneNameOnly) {
    model_.setSections(KXStoreSectionsModel::sectionsOf(
        *treeOf({region(1, "区", 0), store(10, "Abx", 1), store(11, "Acxa", 1), store(12, "Adx", 1),
                 store(13, "Bx", 1)})));
    ASSERT_EQ(shownNames(model_), (QStringList{"Abx", "Acxa", "Adx", "Bx"}));
    model_.setSearchActive(true);
    model_.setSearchText("XA");  // "Abx" + "Acxa" runs across; "Acxa" holds it further on
    EXPECT_EQ(shownNames(model_), QStringList{"Acxa"});
    model_.setSearchText("xb");  // only "Adx" + "Bx"
    EXPECT_EQ(shownNames(model_), QStringList{});
    model_.setSearchText("a");
    EXPECT_EQ(shownNames(model_), (QStringList{"Abx", "Acxa", "Adx"}));
    model_.setSearchText("x");
    EXPECT_EQ(shownNames(model_), (QStringList{"Abx", "Acxa", "Adx", "Bx"}));
}

// On a company of mixed names, every text finds exactly what a plain case-insensitive scan of
// the listed stores finds, in the list's order, in the rows and in searchResults() alike, one
// keystroke after the other and after the list is set anew.
TEST_F(StoreSectionsTest, TheSearchFindsWhatAPlainScanFinds) {
    static const char* const parts[] = {"上海", "北京", "浦东", "店", "Lake", "lake", "LAKE",
                                        "Zen",  "é",    "É",    " ",  "1",    "12",   "#"};
    std::mt19937 rng(108);
    QList<Node> nodes{region(1, QStringLiteral("区"), 0)};
    for (int s = 0; s < 1500; ++s) {
        QString name;
        for (int p = int(rng() % 5); p >= 0; --p)
            name += QString::fromUtf8(parts[rng() % (sizeof parts / sizeof *parts)]);
        nodes.append(store(10 + s, name, 1));
    }
    const Node root = treeOf(nodes);
    const QStringList texts = {"上", "上海", "海浦", "lake", "LAKE 1",
                               "é",  "É",    "店L",  "1#",   "Zen"};
    for (int round = 0; round < 2; ++round) {
        model_.setSections(KXStoreSectionsModel::sectionsOf(*root));
        model_.setSearchActive(true);
        QStringList listed;
        for (const auto& section : model_.sectionsList())
            for (const auto& node : section) listed << node->groupName;
        for (const QString& text : texts) {
            model_.setSearchText(text);
            QStringList expected;
            for (const QString& name : listed)
                if (name.contains(text, Qt::CaseInsensitive)) expected << name;
            EXPECT_EQ(shownNames(model_), expected) << text.toStdString();
            QStringList results;
            for (const auto& node : model_.searchResults()) results << node->groupName;
            EXPECT_EQ(results, expected) << text.toStdString();
            if (!expected.isEmpty()) {
                const QModelIndex last =
                    model_.index(int(expected.size()) - 1, 0, model_.index(0, 0));
                EXPECT_EQ(model_.store(last)->groupName, expected.last());
            }
        }
        model_.setSearchActive(false);
    }
}

TEST_F(StoreSectionsTest, ATreeWithoutStoresHasNoSections) {
    model_.setSections(KXStoreSectionsModel::sectionsOf(*treeOf({region(1, "区", 0)})));
    EXPECT_EQ(model_.rowCount(), 0);
    EXPECT_EQ(model_.placeForIndexTitle("A"), std::nullopt);
}

TEST_F(StoreSectionsTest, ALoadOvertakenByALaterOneIsDropped) {
    QSignalSpy loaded(&model_, &KXStoreSectionsModel::loaded);
    auto older = treeOf({store(1, QStringLiteral("旧店"), 0)});
    auto newer =
        treeOf({store(2, QStringLiteral("新店"), 0), store(3, QStringLiteral("Alpha"), 0)});
    model_.load(older);
    model_.load(newer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() >= 1; }, 10000));
    QTest::qWait(50);  // the older answer, had it not been dropped, would be in by now too
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(shownNames(model_), (QStringList{"Alpha", "新店"}));
}
