/*
 * Lists the recently browsed stores with their icon, name and online device count, and opens the
 * device screen of the one tapped. The list is built once in viewDidLoad from the saved recent
 * stores and the session's sections, so later changes to either do not show here. Rows of model_
 * and entries of stores_ run in the same order, which lets a tapped row index straight into
 * stores_.
 */
#include "video/ui/recent_browse_store_controller.h"

#include <QVBoxLayout>

#include "core/app_manager.h"
#include "platform/table_view.h"
#include "video/recent_stores.h"
#include "video/store_handoff.h"
#include "video/ui/store_cells.h"

namespace kx::app {

namespace {

enum Role { iconRole = Qt::UserRole + 1, deviceTextRole };

}  // namespace

KXRecentBrowseStoreController::KXRecentBrowseStoreController(const KXAppContext& context,
                                                             QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXRecentBrowseStoreController"));
}

KXRecentBrowseStoreController::~KXRecentBrowseStoreController() {
    // model_ is a member and so is destroyed before the child widgets are; the table must let go
    // of it first.
    if (table_) table_->setModel(nullptr);
}

void KXRecentBrowseStoreController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("最近浏览"));
    const KXRecentStores recent(context_.session().recentBrowseStorePath());
    stores_ = recent.stores(context_.session().groupNode()->sectionArray());
    for (const auto& store : stores_) {
        qint64 online = 0;
        // A null device adds nothing here but still counts in the total: two online devices, one
        // offline and one null show as "2/4".
        for (const auto& device : store->storeDevicesArray) online += device && device->isOnline;
        auto* item = new QStandardItem(store->groupName);
        item->setData(store->shopIconStr, iconRole);
        item->setData(QStringLiteral("%1/%2").arg(online).arg(store->storeDevicesArray.size()),
                      deviceTextRole);
        item->setEditable(false);
        model_.appendRow(item);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setRowHeight(60);
    table_->setUniformRowHeights(true);
    table_->setTableFooterView(new QWidget);
    table_->registerCell(KXStoreViewCell::kReuseIdentifier,
                         [this](const QString&) { return new KXStoreViewCell(context_.images()); });
    table_->setCellFactory([](platform::TableView& table, const QModelIndex& index) {
        auto* cell =
            static_cast<KXStoreViewCell*>(table.dequeueCell(KXStoreViewCell::kReuseIdentifier));
        // The cell is filled from the roles set in viewDidLoad; the store name is the item's
        // display text.
        cell->setImageUrl(index.data(iconRole).toString(), index.data().toString(),
                          index.data(deviceTextRole).toString());
        return cell;
    });
    table_->setModel(&model_);
    connect(table_, &platform::TableView::rowTapped, this,
            [this](const QModelIndex& index) { didSelectRow(index.row()); });
    layout->addWidget(table_);
}

void KXRecentBrowseStoreController::didSelectRow(int row) {
    if (row < 0 || row >= stores_.size()) return;
    // Set before the segue, because prepareForSegue passes selectedNode_ on.
    selectedNode_ = stores_.at(row);
    performSegue(QStringLiteral("recentDevicePush"), this);
}

void KXRecentBrowseStoreController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    if (segue.identifier != QLatin1String("recentDevicePush") || !segue.destination()) return;
    // Both values are handed over as named properties, so this screen needs no knowledge of the
    // destination's class.
    segue.destination()->setProperty("devicesUserInfo",
                                     QVariant::fromValue(context_.session().userInfo()));
    segue.destination()->setProperty("group", QVariant::fromValue(selectedNode_));
}

}  // namespace kx::app
