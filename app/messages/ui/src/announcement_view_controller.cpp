#include "messages/ui/announcement_view_controller.h"

#include <QVBoxLayout>

#include "core/app_manager.h"
#include "messages/notice_operations.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/progress_overlay.h"
#include "platform/refresh_control.h"
#include "platform/table_view.h"

namespace kx::app {

KXAnnouncementViewController::KXAnnouncementViewController(const KXAppContext& context,
                                                           QWidget* parent)
    : KXAnalyticsScreen(parent),
      context_(context),
      pager_(new KXNoticePager(
          context, QStringLiteral("GetNotices"), KXNoticeKind::announcement, kLastAfficheTimeKey,
          KXNoticeListModel::Shape::sectionPerItem,
          [session = &context.session()](qint64 page) {
              return getNoticesOperation(session->credentials(), page);
          },
          this)),
      proxy_(new KXNoticeTableProxy(&pager_->model(), this)) {
    pager_->model().setRowHeight(&KXAfficheFrame::rowHeightFor);
    connect(pager_, &KXNoticePager::loaded, this, [this](int items, bool) {
        stopIndicators();
        emit noticesShown(items);
    });
    connect(pager_, &KXNoticePager::failed, this, [this](const QString& description) {
        stopIndicators();
        platform::showError(this, description);
        emit noticesFailed(description);
    });
}

KXAnnouncementViewController::~KXAnnouncementViewController() {
    if (table_) table_->setModel(nullptr);
}

void KXAnnouncementViewController::viewDidLoad() {
    setTitle(QStringLiteral("公告"));
    navigationItem()->setTitle(QStringLiteral("公告"));
    loadPowerValue();
    platform::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(kAfficheViewWillAppearNotification),
        [this](const platform::Notification&) { updateViewData(); }, this);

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
        cell->setCellDelegate(this);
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

void KXAnnouncementViewController::loadPowerValue() {
    if (!userInfoSet_) afficheUserInfo_ = context_.session().userInfo();
    const bool may =
        afficheUserInfo_ && (afficheUserInfo_->powerValue & kRightPublishAnnouncements);
    if (may) {
        addAfficheBarItem_ = navigationItem()->setRightItem(QStringLiteral("发布"),
                                                            [this] { addAfficheBarPressed(); });
    } else {
        navigationItem()->setRightItems({});
        addAfficheBarItem_ = nullptr;
    }
}

void KXAnnouncementViewController::updateViewData() {
    pager_->clearAndReload();
}

void KXAnnouncementViewController::addAfficheBarPressed() {
    performSegue(QStringLiteral("addAffichePush"), this);
}

void KXAnnouncementViewController::stopIndicators() {
    if (header_) header_->endRefreshing();
    if (footer_) footer_->endRefreshing();
}

void KXAnnouncementViewController::cellDidSelectedIndex(KXAfficheTableViewCell* cell,
                                                        qint64 index) {
    selectedNotice_ = pager_->model().notice(cell->cellIndexPath());
    if (!selectedNotice_ || index < 0) return;
    auto* browser = new KXPhotoBrowserController(context_, this, this);
    browser->setCurrentPhotoIndex(std::uint64_t(index));
    browser_ = browser;
    if (auto* nav = navigationController())
        nav->pushScreen(browser, true);
    else
        present(browser, true);
}

std::int64_t KXAnnouncementViewController::numberOfPhotosInPhotoBrowser(KXPhotoBrowserController*) {
    return selectedNotice_ ? selectedNotice_->images.size() : 0;
}

std::shared_ptr<KXPhoto> KXAnnouncementViewController::photoAtIndex(KXPhotoBrowserController*,
                                                                    std::uint64_t index) {
    if (!selectedNotice_ || index >= std::uint64_t(selectedNotice_->images.size())) return nullptr;
    return selectedNotice_->images.at(int(index));
}

bool KXAnnouncementViewController::allPhotosIsNeededEdit(KXPhotoBrowserController*) {
    return false;
}

}  // namespace kx::app
