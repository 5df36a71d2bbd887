#include "video/ui/store_group_list_controller.h"

#include <QVBoxLayout>

#include "platform/notification_center.h"
#include "platform/table_view.h"
#include "video/store_handoff.h"
#include "video/ui/store_cells.h"
#include "video/ui/table_roles_proxy.h"

namespace kx::app {

const QString KXStoreGroupListController::kAddStoresInfoNotification =
    QStringLiteral("kAddStoresInfoNotification");

KXStoreGroupListController::KXStoreGroupListController(QWidget* parent)
    : KXAnalyticsScreen(parent) {
    setObjectName(QStringLiteral("KXStoreGroupListController"));
}

KXStoreGroupListController::~KXStoreGroupListController() {
    if (table_) table_->setModel(nullptr);
}

void KXStoreGroupListController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("区域"));
    if (!groupNode_) groupNode_ = property("groupNode").value<std::shared_ptr<KXGroupNode>>();
    navigationItem()->setLeftItem(QStringLiteral("取消"), [this] { cancelBarItemTouch(); });
    navigationItem()->setRightItem(QStringLiteral("完成"), [this] { doneBarItemTouch(); });
    regionRows_.build(groupNode_ ? *groupNode_ : KXGroupNode{});
    model_.reload();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    proxy_ = new KXTableRolesProxy(
        &model_, {{platform::TableRole::RowHeight, KXRegionRowsModel::rowHeightRole}}, this);
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setObjectName(QStringLiteral("regionTableView"));
    table_->setSectionHeaderHeight(0);
    table_->setAllowsSelection(false);
    table_->setCellFactory([this](platform::TableView&, const QModelIndex& index) {
        auto* cell = new KXStoreGroupListViewCell;
        cell->setButtonNodeArray(model_.regions(index.row()), width() > 0 ? width() : 320);
        connect(cell, &KXStoreGroupListViewCell::didSelectedButton, this,
                [this](KXRegionButton* button) { didSelectRegion(button->groupNode()); });
        return cell;
    });
    table_->setModel(proxy_);
    layout->addWidget(table_);
}

void KXStoreGroupListController::didSelectRegion(const std::shared_ptr<KXGroupNode>& region) {
    if (!region) return;
    regionRows_.choose(region);
    model_.reload();
}

void KXStoreGroupListController::doneBarItemTouch() {
    platform::NotificationCenter::defaultCenter().post(kAddStoresInfoNotification,
                                                       QVariant::fromValue(regionRows_.chosen()));
    dismiss(true);
}

void KXStoreGroupListController::cancelBarItemTouch() {
    dismiss(true);
}

}  // namespace kx::app
