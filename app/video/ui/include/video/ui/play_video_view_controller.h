#pragma once
// The live player as a child screen: one camera live in a GL view with the cover over it. A
// page makes it, gives it a camera and a stream type, puts it where the video belongs and calls
// `startVideoPlay` / `stopVideoPlay`; what the player reports comes out as signals on the main
// thread. Taps and one-finger swipes on the video are handed to the page.
#include <QRect>
#include <functional>
#include <memory>

#include "core/app_context.h"
#include "core/device_info.h"
#include "platform/screen.h"
#include "video/live_player.h"

namespace platform {
class GestureRecognizer;
}

namespace kx::app {

class KXCoverView;
class KXOpenGLView20;

class KXPlayVideoViewController : public platform::Screen {
    Q_OBJECT
public:
    explicit KXPlayVideoViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXPlayVideoViewController() override;

    void setTargetDevice(std::shared_ptr<const KXDeviceInfo> device);
    std::shared_ptr<const KXDeviceInfo> targetDevice() const { return player_.targetDevice(); }
    void setCodeStream(int streamType) { player_.setCodeStream(streamType); }
    int codeStream() const { return player_.codeStream(); }

    void startVideoPlay();
    void stopVideoPlay();

    KXLivePlayer& player() { return player_; }
    const KXLivePlayer& player() const { return player_; }
    bool isPlaying() const { return player_.isPlaying(); }
    bool isConnecting() const { return player_.isConnecting(); }

    KXOpenGLView20* glView() const { return glView_; }
    KXCoverView* coverView() const { return cover_; }
    // The middle ninth of the view (camera movement by tapping).
    QRect centralTouchRect() const { return centralTouchRect_; }

    // Asked on a tap when nobody listens to `didSelectedIndex`: whether the page allows
    // camera movement (controller:).
    void setAllowsCameraMovement(std::function<bool()> allows) { allows_ = std::move(allows); }

signals:
    void connectStateChanged(bool connectStart, bool connectEnd);
    void alarmState(bool armed);
    void updateInfo(bool updated);
    // 1 right, 2 left; not while connecting.
    void swipeDirection(int direction);
    // A tap on the video, with the player's view.
    void didSelectedIndex(QWidget* view);
    // A tap the page let move the camera: the ninth of the view tapped (0..8, row by row).
    void cameraMoveRequested(int ninth);

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void tapped(QPoint at);
    void layOut();

    KXLivePlayer player_;
    KXOpenGLView20* glView_ = nullptr;
    KXCoverView* cover_ = nullptr;
    platform::GestureRecognizer* gestures_ = nullptr;
    QRect centralTouchRect_;
    std::function<bool()> allows_;
};

}  // namespace kx::app
