// The store list model over the session: checked by Qt's model tester, in the store order, with
// section keys and device counts, following the session's tree.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>

#include "core/app_manager.h"
#include "core/store_list_model.h"

using namespace kx::app;

namespace {

std::shared_ptr<KXGroupNode> store(qint64 id, const QString& name, QStringList devices = {}) {
    auto node = std::make_shared<KXGroupNode>();
    node->groupId = id;
    node->groupName = name;
    // Type 1 is what gets a node listed; the area in the test leaves groupType alone and receives
    // no row.
    node->groupType = 1;
    node->devicesArray = std::move(devices);
    return node;
}

}  // namespace

TEST(StoreListModel, FollowsTheSessionsTreeInTheStoreOrder) {
    QTemporaryDir documents;
    KXAppManager session(documents.path());
    KXStoreListModel model(session);
    // Attached while the model is still empty, so the tester watches the later tree changes as
    // they happen; in Fatal mode the first broken model rule aborts the run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 0);

    auto root = std::make_shared<KXGroupNode>();
    auto area = std::make_shared<KXGroupNode>();
    area->groupName = QStringLiteral("华东");
    auto device = std::make_shared<KXDeviceInfo>();
    device->deviceId = 7;
    root->groupArray = {area, store(11, QStringLiteral("南京路店"), {"7"}),
                        store(12, QStringLiteral("apple")), store(13, QStringLiteral("9号店"))};
    root->allDevicesArray = {device};
    session.setGroupNode(root);

    ASSERT_EQ(model.rowCount(), 3);
    QStringList names;
    for (int row = 0; row < 3; ++row) names << model.index(row).data().toString();
    // The tree holds these in the opposite order. "9" comes before "a" by code point, and a name
    // starting with a Chinese character follows both.
    EXPECT_EQ(names, (QStringList{"9号店", "apple", "南京路店"}));
    const QModelIndex nanjing = model.index(2);
    EXPECT_EQ(nanjing.data(KXStoreListModel::groupIdRole).toLongLong(), 11);
    EXPECT_EQ(nanjing.data(KXStoreListModel::sectionKeyRole).toString(), "N");
    EXPECT_EQ(nanjing.data(KXStoreListModel::deviceCountRole).toInt(), 1);
    EXPECT_EQ(model.index(1).data(KXStoreListModel::sectionKeyRole).toString(), "A");
    // A row past the end, here 5 of 3, gives a null pointer, so callers must check the result.
    EXPECT_EQ(model.store(5), nullptr);

    // Search as a proxy above it.
    QSortFilterProxyModel search;
    search.setSourceModel(&model);
    QAbstractItemModelTester proxyTester(&search,
                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
    // "店" occurs in "9号店" and "南京路店" but not in "apple", hence two rows.
    search.setFilterFixedString(QStringLiteral("店"));
    EXPECT_EQ(search.rowCount(), 2);

    // A null tree is valid input and empties the model. The proxy and both testers are still
    // attached, so the removal is checked through the search as well.
    session.setGroupNode(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}
