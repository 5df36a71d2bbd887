// The group list model and the search over it: titles (an empty subject shows the id), the
// search rule (lower-cased substring), and the models' consistency under a changing list.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStringListModel>
#include <QtTest/QTest>

#include "chat/vk_group_list_model.h"
#include "chat/vk_realtime_search.h"

using namespace kx::app;

namespace {

std::shared_ptr<ImGroup> group(const QString& id, const QString& subject) {
    auto g = std::make_shared<ImGroup>();
    g->groupId = id;
    g->groupSubject = subject;
    return g;
}

struct SearchCase {
    const char* name;
    QString search;
    QString text;
    bool matches;
};

class RealtimeSearchStringTest : public ::testing::TestWithParam<SearchCase> {};

}  // namespace

TEST_P(RealtimeSearchStringTest, MatchesByLowerCasedSubstring) {
    EXPECT_EQ(VKRealtimeSearchString(GetParam().search, GetParam().text), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealtimeSearchStringTest,
                         ::testing::Values(SearchCase{"upperInLower", "AB", "xaby", true},
                                           SearchCase{"lowerInUpper", "ab", "XABY", true},
                                           SearchCase{"notContained", "ba", "xaby", false},
                                           SearchCase{"emptySearch", "", "xaby", true},
                                           SearchCase{"emptyText", "a", "", false},
                                           SearchCase{"missingSearch", QString(), "xaby", false},
                                           SearchCase{"missingText", "a", QString(), false},
                                           SearchCase{"chinese", QString::fromUtf8("门店"),
                                                      QString::fromUtf8("北区门店群"), true}),
                         [](const ::testing::TestParamInfo<SearchCase>& p) {
                             return std::string(p.param.name);
                         });

TEST(GroupListModel, RowsShowTheSubjectOrTheIdAndSearchFiltersThem) {
    VKGroupListModel groups;
    QAbstractItemModelTester groupsTester(&groups,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal);
    VKRealtimeSearchModel search;
    search.setSourceModel(&groups);
    QAbstractItemModelTester searchTester(&search,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal);

    groups.setGroups(
        {group("g1", "Xaby stores"), group("g2", ""), nullptr, group("g3", "North shift")});
    ASSERT_EQ(groups.rowCount(), 3);
    EXPECT_EQ(groups.data(groups.index(0), Qt::DisplayRole).toString(), "Xaby stores");
    EXPECT_EQ(groups.data(groups.index(1), Qt::DisplayRole).toString(), "g2");
    EXPECT_EQ(groups.data(groups.index(1), VKGroupListModel::GroupIdRole).toString(), "g2");
    EXPECT_EQ(groups.groupAt(2)->groupId, "g3");
    EXPECT_FALSE(groups.groupAt(3));

    // The matching runs on the search queue: each result is waited for.
    const auto searchFor = [&search](const QString& text) {
        search.setSearchText(text);
        return QTest::qWaitFor([&] { return !search.isSearching(); }, 5000);
    };
    ASSERT_TRUE(searchFor("AB"));
    ASSERT_EQ(search.rowCount(), 1);
    EXPECT_EQ(search.data(search.index(0, 0), VKGroupListModel::GroupIdRole).toString(), "g1");
    // The id shown for an empty subject is searched as well.
    ASSERT_TRUE(searchFor("G2"));
    ASSERT_EQ(search.rowCount(), 1);
    EXPECT_EQ(search.data(search.index(0, 0), VKGroupListModel::GroupIdRole).toString(), "g2");

    // The list changes under an active search: the results follow.
    groups.setGroups({group("g4", "Grab and go"), group("g5", "Fabric")});
    ASSERT_TRUE(searchFor("ab"));
    EXPECT_EQ(search.rowCount(), 2);
    groups.setGroups({group("g6", "Grab"), group("g7", "North"), group("g8", "Crab")});
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return search.rowCount() == 2 && !search.isSearching(); }, 5000));
    ASSERT_TRUE(searchFor(""));
    EXPECT_EQ(search.rowCount(), 3);
}

// Searches asked one after another while the earlier ones run: only the newest one's rows are
// shown, whatever order the results come in, and the list read is a copy (the GUI thread may
// change the list meanwhile).
TEST(RealtimeSearch, TheNewestSearchWins) {
    QStringListModel names;
    QStringList many;
    for (int i = 0; i < 20000; ++i) many << QStringLiteral("store %1").arg(i);
    names.setStringList(many);
    VKRealtimeSearchModel search;
    search.setSourceModel(&names);
    QAbstractItemModelTester tester(&search, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy finished(&search, &VKRealtimeSearchModel::searchFinished);
    for (const char* text : {"1", "12", "123", "1234"}) search.setSearchText(text);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search.isSearching(); }, 10000));
    QTest::qWait(100);  // nothing more comes: an older search that ends late changes nothing
    // "store 1234", "store 11234" and "store 12340".."store 12349".
    EXPECT_EQ(search.rowCount(), 12);
    EXPECT_EQ(search.index(0, 0).data().toString(), "store 1234");
    EXPECT_GE(finished.size(), 1);
}
