/*
 * Shows the announcements page by page, offers a publish button to users with that right, and
 * opens a row's pictures in the photo browser. The pager loads the rows and owns the model, and
 * proxy_ hands that model to the table. For the browser this screen is the source of photos: its
 * answers come from selectedNotice_, which is set before the browser is created.
 */
#include "messages/ui/announcement_view_controller.h"

#include "core/app_manager.h"
#include "messages/notice_operations.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/table_view.h"

namespace kx::app {

// proxy_ is built on the pager's model, so pager_ has to be declared, and thus initialised, first.
// The watcher gets the address of views_, which stays unfilled until viewDidLoad().
KXAnnouncementViewController::KXAnnouncementViewController(const KXAppContext& context,
                                                           QWidget* parent)
    : KXAnalyticsScreen(parent),
      context_(context),
      pager_(makeNoticeListPager(context, QStringLiteral("GetNotices"), KXNoticeKind::announcement,
                                 kLastAfficheTimeKey, &getNoticesOperation, this)),
      proxy_(new KXNoticeTableProxy(&pager_->model(), this)) {
    watchNoticeListPager(
        this, pager_, &views_, [this](int items) { emit noticesShown(items); },
        [this](const QString& description) { emit noticesFailed(description); });
}

KXAnnouncementViewController::~KXAnnouncementViewController() {
    // pager_ and proxy_ are children that go later, in the base destructor; the table lets go of
    // the model before that.
    if (views_.table) views_.table->setModel(nullptr);
}

void KXAnnouncementViewController::viewDidLoad() {
    setTitle(QStringLiteral("公告"));
    navigationItem()->setTitle(QStringLiteral("公告"));
    loadPowerValue();
    platform::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(kAfficheViewWillAppearNotification),
        [this](const platform::Notification&) { updateViewData(); }, this);
    views_ = buildNoticeListTable(this, pager_, proxy_, context_.images(), this);
    pager_->reload();
}

// Takes the user from the session unless one was set on the screen. The right is one bit of
// powerValue; without that bit, or without a user, the button is removed.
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

void KXAnnouncementViewController::cellDidSelectedIndex(KXAfficheTableViewCell* cell,
                                                        qint64 index) {
    // The shared pointer keeps the notice alive for the browser even if the list is reloaded
    // underneath it.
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
    // An index past the last picture yields null: with three pictures, 0 to 2 are valid.
    if (!selectedNotice_ || index >= std::uint64_t(selectedNotice_->images.size())) return nullptr;
    return selectedNotice_->images.at(int(index));
}

bool KXAnnouncementViewController::allPhotosIsNeededEdit(KXPhotoBrowserController*) {
    return false;
}

}  // namespace kx::app
