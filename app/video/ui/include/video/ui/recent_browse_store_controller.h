#pragma once
// The recently viewed stores `KXRecentBrowseStoreController`: the stores of "recentStore.plist"
// found in the session's tree, newest first, read once when the screen loads; a tap opens the
// store's four-view live page ("recentDevicePush").
#include <QList>
#include <QStandardItemModel>
#include <memory>

#include "core/app_context.h"
#include "core/group_node.h"
#include "core/ui/analytics_screen.h"

namespace platform {
class TableView;
}

namespace kx::app {

class KXRecentBrowseStoreController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXRecentBrowseStoreController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXRecentBrowseStoreController() override;

    QList<std::shared_ptr<KXGroupNode>> recentBrowseStoreList() const { return stores_; }
    std::shared_ptr<KXGroupNode> selectedNode() const { return selectedNode_; }
    platform::TableView* tableView() const { return table_; }
    void didSelectRow(int row);

protected:
    void viewDidLoad() override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;

private:
    KXAppContext context_;
    QList<std::shared_ptr<KXGroupNode>> stores_;
    std::shared_ptr<KXGroupNode> selectedNode_;
    QStandardItemModel model_;
    platform::TableView* table_ = nullptr;
};

}  // namespace kx::app
