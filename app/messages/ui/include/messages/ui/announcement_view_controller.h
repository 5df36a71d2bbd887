#pragma once
// The announcement list `KXAnnouncementViewController`: the company's announcements page by
// page, one section per announcement (title, time, text, thumbnails); pull down to reload, pull
// up for the next page; a thumbnail opens the photo browser on that announcement's pictures. A
// user with the publishing right (0x2000) has the add button, which opens the compose screen
// ("addAffichePush"); the list reloads whenever the compose screen disappears. Each reply raises
// "kLastAfficheTime". Input (property of the destination, set by the messages hub):
// "afficheUserInfo" (std::shared_ptr<KXUserInfo>; unset: the signed-in user).
#include <QModelIndex>
#include <memory>

#include "core/app_context.h"
#include "core/ui/analytics_screen.h"
#include "core/ui/photo_browser_controller.h"
#include "core/user_info.h"
#include "messages/notice_pager.h"
#include "messages/ui/affiche_rows.h"
#include "messages/ui/notice_list_setup.h"

namespace platform {
class RefreshControl;
class TableView;
}  // namespace platform

namespace kx::app {

// The right that shows the add button.
inline constexpr qint64 kRightPublishAnnouncements = 0x2000;

class KXAnnouncementViewController : public KXAnalyticsScreen,
                                     public KXAfficheTableViewCellDelegate,
                                     public KXPhotoBrowserDataSource,
                                     public KXPhotoBrowserDelegate {
    Q_OBJECT
    Q_PROPERTY(std::shared_ptr<kx::app::KXUserInfo> afficheUserInfo READ afficheUserInfo WRITE
                   setAfficheUserInfo)
public:
    explicit KXAnnouncementViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXAnnouncementViewController() override;

    std::shared_ptr<KXUserInfo> afficheUserInfo() const { return afficheUserInfo_; }
    void setAfficheUserInfo(std::shared_ptr<KXUserInfo> user) {
        afficheUserInfo_ = std::move(user);
        userInfoSet_ = true;
    }

    KXNoticePager& pager() { return *pager_; }
    platform::TableView* tableView() const { return views_.table; }
    platform::RefreshControl* refreshHeader() const { return views_.header; }
    platform::RefreshControl* loadMoreFooter() const { return views_.footer; }
    bool hasAddButton() const { return addAfficheBarItem_ != nullptr; }
    KXPhotoBrowserController* photoBrowser() const { return browser_; }

    // The page asked for next, and the operations of the screen.
    qint64 page() const { return pager_->page(); }
    void updateViewData();
    void addAfficheBarPressed();

    void cellDidSelectedIndex(KXAfficheTableViewCell* cell, qint64 index) override;
    std::int64_t numberOfPhotosInPhotoBrowser(KXPhotoBrowserController* browser) override;
    std::shared_ptr<KXPhoto> photoAtIndex(KXPhotoBrowserController* browser,
                                          std::uint64_t index) override;
    bool allPhotosIsNeededEdit(KXPhotoBrowserController* browser) override;

signals:
    // A reply was shown (its item count), or a request failed (its text, shown as an error).
    void noticesShown(int items);
    void noticesFailed(const QString& description);

protected:
    void viewDidLoad() override;

private:
    void loadPowerValue();

    KXAppContext context_;
    std::shared_ptr<KXUserInfo> afficheUserInfo_;
    bool userInfoSet_ = false;
    KXNoticePager* pager_;
    KXNoticeTableProxy* proxy_;
    KXNoticeListViews views_;
    QAction* addAfficheBarItem_ = nullptr;
    std::shared_ptr<KXNoticeObject> selectedNotice_;
    QPointer<KXPhotoBrowserController> browser_;
};

}  // namespace kx::app
