#pragma once
// The region picker `KXStoreGroupListController` of the add-store form: the region rows of the
// tree it is given; "完成" posts "kAddStoresInfoNotification" with the chosen region (the root
// pseudo-node when nothing was chosen) and closes, "取消" closes and tells nobody.
#include <memory>

#include "core/group_node.h"
#include "core/ui/analytics_screen.h"
#include "video/region_rows.h"
#include "video/region_rows_model.h"

namespace platform {
class TableView;
}

namespace kx::app {

class KXTableRolesProxy;

class KXStoreGroupListController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    static const QString kAddStoresInfoNotification;  // "kAddStoresInfoNotification"

    explicit KXStoreGroupListController(QWidget* parent = nullptr);
    ~KXStoreGroupListController() override;

    void setGroupNode(std::shared_ptr<KXGroupNode> root) { groupNode_ = std::move(root); }
    std::shared_ptr<KXGroupNode> selectedNode() const { return regionRows_.chosen(); }
    platform::TableView* tableView() const { return table_; }

    void didSelectRegion(const std::shared_ptr<KXGroupNode>& region);
    void doneBarItemTouch();
    void cancelBarItemTouch();

protected:
    void viewDidLoad() override;

private:
    std::shared_ptr<KXGroupNode> groupNode_;
    KXRegionRows regionRows_;
    KXRegionRowsModel model_{regionRows_};
    KXTableRolesProxy* proxy_ = nullptr;
    platform::TableView* table_ = nullptr;
};

}  // namespace kx::app
