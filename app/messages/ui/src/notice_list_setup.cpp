/*
 * Builds the parts that paged notice lists share: the pager, the table with its cells, and the
 * handling of a finished page. Pulling the header reloads from the start and the footer asks for
 * more; the pager then reports loaded or failed, which stops both indicators before the screen's
 * own callback runs. The functions share the pager and a KXNoticeListViews, which the screen has
 * to keep alive as long as the pager can report to it.
 */
#include "messages/ui/notice_list_setup.h"

#include <QVBoxLayout>

#include "core/app_manager.h"
#include "platform/progress_overlay.h"
#include "platform/refresh_control.h"
#include "platform/table_view.h"

namespace kx::app {

void KXNoticeListViews::stopIndicators() const {
    // Either control may still be null, when a page ends before the table is built or the list has
    // no such control.
    if (header) header->endRefreshing();
    if (footer) footer->endRefreshing();
}

KXNoticePager* makeNoticeListPager(const KXAppContext& context, const QString& operationName,
                                   KXNoticeKind kind, const char* markKey,
                                   KXNoticePageOperation operation, QObject* parent) {
    // Credentials are read from the session for each page, not once here, so a later page uses the
    // current ones. The session is held by pointer and has to outlive the pager.
    auto* pager = new KXNoticePager(
        context, operationName, kind, markKey, KXNoticeListModel::Shape::sectionPerItem,
        [session = &context.session(), operation](qint64 page) {
            return operation(session->credentials(), page);
        },
        parent);
    // The height comes from KXAfficheFrame, the class that also lays out each cell, so row and
    // content are measured by the same rules.
    pager->model().setRowHeight(&KXAfficheFrame::rowHeightFor);
    return pager;
}

void watchNoticeListPager(QWidget* screen, KXNoticePager* pager, const KXNoticeListViews* views,
                          std::function<void(int items)> shown,
                          std::function<void(const QString& description)> failed) {
    // The screen is the context of both connections, so they end with it. The views are read
    // through their pointer when a signal comes, so they may be filled in after this call.
    QObject::connect(pager, &KXNoticePager::loaded, screen,
                     [views, shown = std::move(shown)](int items, bool) {
                         views->stopIndicators();
                         shown(items);
                     });
    QObject::connect(pager, &KXNoticePager::failed, screen,
                     [screen, views, failed = std::move(failed)](const QString& description) {
                         views->stopIndicators();
                         platform::showError(screen, description);
                         failed(description);
                     });
}

KXNoticeListViews buildNoticeListTable(QWidget* screen, KXNoticePager* pager,
                                       KXNoticeTableProxy* proxy, platform::ImageLoader& images,
                                       KXAfficheTableViewCellDelegate* cellDelegate) {
    KXNoticeListViews views;
    auto* table = new platform::TableView(platform::TableView::Style::Plain, screen);
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table);
    table->setSectionHeaderHeight(0);
    table->setSectionFooterHeight(0);
    table->setTableFooterView(new QWidget);
    // The factory outlives this call and keeps plain pointers to the loader, pager, proxy and
    // delegate; they have to live as long as the table makes cells.
    platform::ImageLoader* loader = &images;
    table->registerCell(KXAfficheTableViewCell::ID(),
                        [loader](const QString&) { return new KXAfficheTableViewCell(*loader); });
    table->setCellFactory(
        [pager, proxy, cellDelegate](platform::TableView& t, const QModelIndex& index) {
            auto* cell =
                static_cast<KXAfficheTableViewCell*>(t.dequeueCell(KXAfficheTableViewCell::ID()));
            cell->setCellDelegate(cellDelegate);
            // The cell keeps the index of the pager's model, not the proxy's, and the notice is
            // looked up by that same index.
            cell->setCellIndexPath(proxy->mapToSource(index));
            KXAfficheFrame frame;
            frame.setNotice(pager->model().notice(proxy->mapToSource(index)));
            cell->setAfficheFrame(frame);
            return static_cast<platform::TableViewCell*>(cell);
        });
    table->setModel(proxy, platform::TableView::Sections::topLevelRows);
    views.table = table;
    views.header = platform::addRefreshHeader(table, [pager] { pager->clearAndReload(); });
    views.footer = platform::addLoadMoreFooter(table, [pager] { pager->loadMore(); });
    return views;
}

}  // namespace kx::app
