#pragma once
// The single-camera page: one camera of a store full width with its operations (photo,
// listening, talk-back, recording, alarm), the SD/HD switch, the store's other cameras as
// buttons, camera movement by tapping the video, swiping to the previous or next online camera,
// pinch zoom of the video (1 to 3; while zoomed in a drag pans the video instead of switching
// cameras, and taps still move the camera), and a tool bar with a way home, a call to the store
// and the patrol snapshot.
//
// Inputs (properties set before the view loads): "groupInfo" (std::shared_ptr<KXGroupNode>,
// the store), "deviceInfo" (std::shared_ptr<KXDeviceInfo>, the camera shown first),
// "devicesUserInfo" (std::shared_ptr<KXUserInfo>, whose rights apply), "shopInfo" (KXShopInfo).
#include <QPointer>
#include <memory>

#include "core/app_context.h"
#include "core/device_info.h"
#include "core/group_node.h"
#include "core/ui/analytics_screen.h"
#include "core/user_info.h"
#include "video/shop_info.h"
#include "video/single_screen_layout.h"
#include "video/store_devices_frame.h"
#include "video/ui/video_zoom_view.h"

class QPushButton;
class QWidget;

namespace kx::app {

class KXDeviceButton;
class KXPlayVideoViewController;
class KXSingleScreenDisplayView;
class KXSingleScreenNameCell;
class KXSingleScreenOperationCell;
class KXStoreDevicesViewCell;

// Rights of the page's operations (bits of the user's rights mask).
enum KXSingleScreenRight : qint64 {
    kRightCameraMovement = 0x10,
    kRightTalk = 0x20,
    kRightListen = 0x40,
    kRightRecord = 0x80,
    kRightPhoto = 0x100,
    kRightAlarm = 0x200,
    kRightPatrolSnapshot = 0x10000,
};

class KXSingScreenViewController : public KXAnalyticsScreen, public KXVideoZoomViewDelegate {
    Q_OBJECT
public:
    explicit KXSingScreenViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXSingScreenViewController() override;

    KXPlayVideoViewController* playController() const { return playController_; }
    KXSingleScreenOperationCell* operationCell() const { return operationCell_; }
    KXSingleScreenNameCell* nameCell() const { return nameCell_; }
    KXStoreDevicesViewCell* devicesCell() const { return devicesCell_; }
    KXSingleScreenDisplayView* playView() const { return playView_; }
    QWidget* toolBar() const { return toolBar_; }
    // The zoom view that holds the video area.
    KXVideoZoomView* scrollView() const { return scrollView_; }
    int codeStream() const { return codeStream_; }

    // The actions, as the rows, the player and the tool bar call them.
    bool operationPressed(QPushButton* button);
    bool sdHDPressed(QPushButton* button);
    void deviceSelected(KXDeviceButton* button);
    void swipeDirection(int direction);
    void snapBtnPressed();
    void telBtnPressed();
    void homePageBtnPressed();
    void popself();

    // The zoom view's delegate: the player's screen zooms and is centred after each change.
    QWidget* viewForZoomingInScrollView(KXVideoZoomView* scrollView) override;
    void scrollViewDidZoom(KXVideoZoomView* scrollView) override;

signals:
    // The patrol snapshot's files were written (each announced), in order.
    void snapshotsWritten(const QStringList& paths);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool hasRight(qint64 bit) const;
    void setControllerPlaying();
    void playDevice(const std::shared_ptr<KXDeviceInfo>& device);
    void resetAudioButtons();
    void reloadRows();
    void writeSnapshots(const QList<QImage>& images);
    void setupToolBar();

    KXAppContext context_;
    std::shared_ptr<KXGroupNode> groupInfo_;
    std::shared_ptr<KXDeviceInfo> deviceInfo_;
    std::shared_ptr<KXUserInfo> deviceUserInfo_;
    KXShopInfo shopInfo_;
    int codeStream_ = 1;
    KXSingleScreenDisplayFrame sFrame_;
    KXStoreDevicesViewFrame dFrame_;
    KXPlayVideoViewController* playController_ = nullptr;
    KXVideoZoomView* scrollView_ = nullptr;
    KXSingleScreenDisplayView* playView_ = nullptr;
    KXSingleScreenNameCell* nameCell_ = nullptr;
    KXSingleScreenOperationCell* operationCell_ = nullptr;
    KXStoreDevicesViewCell* devicesCell_ = nullptr;
    QWidget* toolBar_ = nullptr;
};

}  // namespace kx::app
