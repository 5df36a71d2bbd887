#include "inspection/ui/patrol_list_setup.h"

#include <QVBoxLayout>

#include "inspection/patrol_reports.h"
#include "inspection/ui/patrol_view_cell.h"
#include "platform/drop_down_menu.h"
#include "platform/refresh_control.h"
#include "platform/table_view.h"

namespace kx::app {

KXPatrolListViews buildPatrolList(QWidget* page, QVBoxLayout* layout, QObject* screen,
                                  KXPatrolListModel* model, QAbstractItemModel* rows,
                                  platform::ImageLoader& images, KXPatrolListActions actions) {
    KXPatrolListViews views;
    auto* filter = new platform::DropDownMenu(page);
    filter->setFixedHeight(45);
    filter->setColumns({patrolStatusFilterTitles()}, {0});
    filter->setIndicatorColour(QColor(175, 175, 175));
    filter->setSeparatorColour(QColor(210, 210, 210));
    filter->setTextColour(QColor(83, 83, 83));
    QObject::connect(filter, &platform::DropDownMenu::selected, screen,
                     [selected = actions.filterSelected](int, int row) { selected(row); });
    layout->addWidget(filter);
    views.filter = filter;

    auto* table = new platform::TableView(platform::TableView::Style::Grouped, page);
    table->setSectionHeaderHeight(3);
    table->setSectionFooterHeight(3);
    platform::ImageLoader* loader = &images;
    table->registerCell(KXPatrolViewCell::ID(),
                        [loader](const QString&) { return new KXPatrolViewCell(*loader); });
    table->setCellFactory(
        [screen, model, actions](platform::TableView& t, const QModelIndex& index) {
            auto* cell = static_cast<KXPatrolViewCell*>(t.dequeueCell(KXPatrolViewCell::ID()));
            cell->disconnect(screen);
            cell->setCellIndexPath(index.row());
            cell->setReportFrame(model->frameAt(index.row()));
            if (actions.infoTapped)
                QObject::connect(cell, &KXPatrolViewCell::didSelectedInfo, screen,
                                 [info = actions.infoTapped](KXPatrolViewCell*,
                                                             std::shared_ptr<KXReportFrame> frame) {
                                     info(std::move(frame));
                                 });
            QObject::connect(cell, &KXPatrolViewCell::didSelectedImage, screen,
                             [image = actions.imageTapped](KXPatrolViewCell* c, qint64 i) {
                                 image(c->cellIndexPath(), i);
                             });
            return static_cast<platform::TableViewCell*>(cell);
        });
    table->setModel(rows);
    QObject::connect(table, &platform::TableView::rowTapped, screen,
                     [open = actions.openRow](const QModelIndex& index) { open(index.row()); });
    auto* header = platform::addRefreshHeader(table, actions.refresh);
    auto* footer = platform::addLoadMoreFooter(table, actions.loadMore);
    const auto endBoth = [header, footer] {
        header->endRefreshing();
        footer->endRefreshing();
    };
    QObject::connect(model, &KXPatrolListModel::pageLoaded, screen, endBoth);
    QObject::connect(model, &KXPatrolListModel::loadFailed, screen, endBoth);
    layout->addWidget(table, 1);
    views.table = table;
    views.header = header;
    views.footer = footer;
    return views;
}

}  // namespace kx::app
