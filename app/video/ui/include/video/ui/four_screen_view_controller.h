#pragma once
// The four-view live page of one store: up to four of its cameras live in a two-by-two grid of
// panes (camera k always in pane (k mod 4) + 1), a strip of buttons for all its cameras under the
// grid, a list mode with the camera rows (a row opens the camera's details), and a tool bar with
// the way back to the grid's live state, a call to the store and the patrol snapshot (one picture
// from each playing pane that has finished connecting, handed to the snapshot report). A tap on
// a pane opens the single-camera page.
//
// The panes stop when the application goes to the background and start again when it becomes
// active; they also stop while another screen covers the page (the single-camera page would
// otherwise decode a fifth stream beside them) and start again when the page shows again. A
// pane whose start failed shows the failure on its own cover.
//
// Inputs (properties set before the view loads): "group" (std::shared_ptr<KXGroupNode>, the
// store) and "devicesUserInfo" (std::shared_ptr<KXUserInfo>, whose rights apply).
#include <QList>
#include <QStandardItemModel>
#include <array>
#include <memory>

#include "core/app_context.h"
#include "core/device_info.h"
#include "core/group_node.h"
#include "core/ui/analytics_screen.h"
#include "core/user_info.h"
#include "video/four_screen_layout.h"
#include "video/shop_info.h"

class QPushButton;
class QScrollArea;

namespace platform {
class TableView;
}

namespace kx::app {

class KXDeviceButton;
class KXPlayVideoViewController;

// Rights the page asks for (bits of the user's rights mask).
inline constexpr qint64 kRightAddStoresAndDevices = 0x1000;
inline constexpr qint64 kRightFourViewSnapshot = 0x10000;

class KXFourScreenViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXFourScreenViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXFourScreenViewController() override;

    // Pane `pane` (1..4).
    KXPlayVideoViewController* playVideoController(int pane) const;
    std::shared_ptr<KXDeviceInfo> playDevice(int pane) const;
    QRectF playControllerFrame(int pane) const;
    QScrollArea* devicesScrollView() const { return devicesScrollView_; }
    QList<KXDeviceButton*> deviceButtons() const;
    platform::TableView* devicesListTableView() const { return devicesListTableView_; }
    QAbstractItemModel* devicesListModel() { return &devicesModel_; }
    QWidget* toolBar() const { return toolBar_; }
    QPushButton* segLeftBtn() const { return segLeftBtn_; }
    QPushButton* segRightBtn() const { return segRightBtn_; }
    const KXShopInfo& shopInfo() const { return shopInfo_; }
    bool hasAddButton() const { return addAction_ != nullptr; }

    void startAllVideoPlay();
    void stopAllVideoPlay();
    void deviceButtonTouch(KXDeviceButton* button);
    // A tap on a pane (its player's call).
    void controllerDidSelect(KXPlayVideoViewController* controller);
    void valueChanged(QPushButton* button);
    // A row of the list mode: opens the camera's details.
    void didSelectDeviceRow(int row);
    // The details screen's rename of camera `row`.
    void deviceRenamed(int row, const QString& name);
    void addBarPressed();
    void homePageBtnPressed();
    void telBtnPressed();
    void snapBtnPressed();
    void popself();

signals:
    // A patrol snapshot file was written and announced.
    void snapshotWritten(const QString& path);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool hasRight(qint64 bit) const;
    void setControllerPlaying(KXPlayVideoViewController* controller,
                              const std::shared_ptr<KXDeviceInfo>& device, const QRectF& frame);
    void startIfOnline(const std::shared_ptr<KXDeviceInfo>& device,
                       KXPlayVideoViewController* controller);
    void initDeviceButton();
    void reloadDevicesList();
    void setupToolBar();
    void setupModeButtons();
    // The width the page lays itself out for: its own once it has one.
    double shownWidth() const;
    // Places the panes, the strip's buttons and what lies below the grid for the page's width.
    void layOutForWidth();
    void layOutBelowGrid();
    void writeSnapshots(KXPlayVideoViewController* controller, const QList<QImage>& images);
    void writeRecentStore();

    KXAppContext context_;
    std::shared_ptr<KXGroupNode> group_;
    std::shared_ptr<KXUserInfo> devicesUserInfo_;
    std::array<KXPlayVideoViewController*, 4> players_{};
    std::array<std::shared_ptr<KXDeviceInfo>, 4> playDevices_{};
    std::array<QRectF, 4> paneFrames_{};
    double screenWidth_ = 320;
    QScrollArea* devicesScrollView_ = nullptr;
    QWidget* stripContent_ = nullptr;
    platform::TableView* devicesListTableView_ = nullptr;
    QStandardItemModel devicesModel_;
    QWidget* toolBar_ = nullptr;
    QPushButton* segLeftBtn_ = nullptr;
    QPushButton* segRightBtn_ = nullptr;
    QAction* addAction_ = nullptr;
    std::shared_ptr<KXDeviceInfo> selectedDevice_;
    KXShopInfo shopInfo_;
    bool covered_ = false;
};

}  // namespace kx::app
