#pragma once
// The patrol tasks of the signed-in user for a date range, filtered by status, a page at a time.
// A row opens the task form; a task the signed-in user inspects can be closed from its row with
// "完成巡查" (done, nothing found): the row goes when the service agrees, and a refusal is shown.
// The list reloads from page 1 whenever the task form disappears.
#include <memory>

#include "core/app_context.h"
#include "core/ui/photo_browser_controller.h"
#include "core/user_info.h"
#include "inspection/patrol_list_model.h"
#include "inspection/ui/patrol_list_setup.h"
#include "platform/screen.h"

namespace platform {
class DropDownMenu;
class TableView;
}  // namespace platform

namespace kx::app {

class KXPatrolRowsProxy;

class KXPatrolTaskViewController : public platform::Screen,
                                   public KXPhotoBrowserDelegate,
                                   public KXPhotoBrowserDataSource {
    Q_OBJECT
    // Handed over by the feature menu; nothing here reads it (requests are the session's).
    Q_PROPERTY(std::shared_ptr<kx::app::KXUserInfo> taskUserInfo MEMBER taskUserInfo_)
public:
    explicit KXPatrolTaskViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXPatrolTaskViewController() override;

    KXPatrolListModel* listModel() const { return model_; }
    platform::TableView* tableView() const { return list_.table; }
    platform::DropDownMenu* filterMenu() const { return list_.filter; }
    // The line that says the list is empty (shown only then).
    QLabel* emptyListNote() const { return list_.emptyNote; }

    void viewShowUpdateData();
    void menuDidSelectRow(int row);
    void chooseDateBtnPressed();
    void setRange(const QDateTime& start, const QDateTime& end);
    void refreshList();
    void loadMoreList();
    void openRow(int row);
    void cellDidSelectedInfo(std::shared_ptr<KXReportFrame> frame);
    void cellDidSelectedImage(int row, qint64 index);

    std::int64_t numberOfPhotosInPhotoBrowser(KXPhotoBrowserController* browser) override;
    std::shared_ptr<KXPhoto> photoAtIndex(KXPhotoBrowserController* browser,
                                          std::uint64_t index) override;
    bool allPhotosIsNeededEdit(KXPhotoBrowserController* browser) override;

signals:
    void taskOpened(platform::Screen* form);

protected:
    void viewDidLoad() override;

private:
    KXAppContext context_;
    KXPatrolListModel* model_;
    KXPatrolRowsProxy* proxy_;
    KXPatrolListViews list_;
    int selectedRow_ = -1;
    std::shared_ptr<KXUserInfo> taskUserInfo_;
};

}  // namespace kx::app
