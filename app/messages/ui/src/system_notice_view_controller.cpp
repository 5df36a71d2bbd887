#include "messages/ui/system_notice_view_controller.h"

#include <QVBoxLayout>

#include "core/app_manager.h"
#include "messages/notice_operations.h"
#include "platform/progress_overlay.h"
#include "platform/refresh_control.h"
#include "platform/table_view.h"

namespace kx::app {

KXSystemNoticeViewController::KXSystemNoticeViewController(const KXAppContext& context,
                                                           QWidget* parent)
    : KXAnalyticsScreen(parent),
      context_(context),
      pager_(new KXNoticePager(
          context, QStringLiteral("GetSystemMsg"), KXNoticeKind::systemMessage, kLastSysMsgTimeKey,
          KXNoticeListModel::Shape::sectionPerItem,
          [session = &context.session()](qint64 page) {
              return getSystemMsgOperation(session->credentials(), page);
          },
          this)),
      proxy_(new KXNoticeTableProxy(&pager_->model(), this)) {
    pager_->model().setRowHeight(&KXAfficheFrame::rowHeightFor);
    connect(pager_, &KXNoticePager::loaded, this, [this](int items, bool) {
        stopIndicators();
        emit messagesShown(items);
    });
    connect(pager_, &KXNoticePager::failed, this, [this](const QString& description) {
        stopIndicators();
        platform::showError(this, description);
        emit messagesFailed(description);
    });
}

KXSystemNoticeViewController::~KXSystemNoticeViewController() {
    if (table_) table_->setModel(nullptr);
}

void KXSystemNoticeViewController::viewDidLoad() {
    setTitle(QStringLiteral("系统消息"));
    navigationItem()->setTitle(QStringLiteral("系统消息"));
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    table_->setSectionHeaderHeight(0);
    table_->setSectionFooterHeight(0);
    table_->setTableFooterView(new QWidget);
    platform::ImageLoader* images = &context_.images();
    table_->registerCell(KXAfficheTableViewCell::ID(),
                         [images](const QString&) { return new KXAfficheTableViewCell(*images); });
    table_->setCellFactory([this](platform::TableView& table, const QModelIndex& index) {
        auto* cell =
            static_cast<KXAfficheTableViewCell*>(table.dequeueCell(KXAfficheTableViewCell::ID()));
        cell->setCellDelegate(nullptr);  // a thumbnail opens nothing here
        cell->setCellIndexPath(proxy_->mapToSource(index));
        KXAfficheFrame frame;
        frame.setNotice(pager_->model().notice(proxy_->mapToSource(index)));
        cell->setAfficheFrame(frame);
        return static_cast<platform::TableViewCell*>(cell);
    });
    table_->setModel(proxy_, platform::TableView::Sections::topLevelRows);
    header_ = platform::addRefreshHeader(table_, [this] { pager_->clearAndReload(); });
    footer_ = platform::addLoadMoreFooter(table_, [this] { pager_->loadMore(); });
    pager_->reload();
}

void KXSystemNoticeViewController::stopIndicators() {
    if (header_) header_->endRefreshing();
    if (footer_) footer_->endRefreshing();
}

}  // namespace kx::app
