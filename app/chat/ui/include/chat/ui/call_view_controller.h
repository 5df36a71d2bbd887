#pragma once
// The full-screen page of one voice or video call: the other party's avatar and name, the call
// state and talking time, answer and reject (incoming) or hang up, mute and speaker once talking;
// for video the other party's picture over the whole page, the own camera in a small preview
// and (with "showCallInfo") the video statistics. When the call ends it stores a note in the
// conversation, once, through the chat service, and hands it to the chat screens to show
// ("insertCallMessage"; they do not store it again); then it says that it closed
// ("callControllerClose").
//
// Made by the storyboard; the presenter sets "callSession" (std::shared_ptr<ImCallSession>) and
// "isIncoming" (bool) before it shows. It hears only its own session's events. The phone-call
// watcher is this screen's and goes with its close: a phone call after that does nothing.
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "chat/ui/base_view_controller.h"
#include "chatkit/ui/vesk_hud.h"
#include "core/app_context.h"
#include "core/im_call_manager.h"
#include "core/im_chat_manager.h"

class QPushButton;

namespace platform {
class AudioDevice;
class CallCamera;
class CameraSource;
}  // namespace platform

namespace kx::app {

struct KXUserInfo;
class VKCallFrameRotator;
class VKCallSound;

class CallViewController : public BaseViewController, public ImCallManagerDelegate {
    Q_OBJECT
    Q_PROPERTY(
        std::shared_ptr<kx::app::ImCallSession> callSession READ callSession WRITE setCallSession)
    Q_PROPERTY(bool isIncoming READ isIncoming WRITE setIsIncoming)
public:
    explicit CallViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~CallViewController() override;

    // The call service; the context's unless set before the session.
    void setCallManager(ImCallManager* calls) { calls_ = calls; }
    // The chat service that stores the call notes; the context's unless set.
    void setChatManager(ImChatManager* chat) { chat_ = chat; }
    // The microphone and loudspeaker of the talking call, and the front camera of a video call;
    // the platform's defaults unless set before the view loads.
    void setAudioDevice(std::shared_ptr<platform::AudioDevice> device);
    void setCamera(std::shared_ptr<platform::CameraSource> camera);

    std::shared_ptr<ImCallSession> callSession() const { return session_; }
    // Keeps the session, registers for its events and applies the stored bit rate.
    void setCallSession(const std::shared_ptr<ImCallSession>& session);
    bool isIncoming() const { return incoming_; }
    void setIsIncoming(bool incoming) { incoming_ = incoming; }
    QString chatter() const { return chatter_; }
    // The talking time shown, in seconds: the time since the call began talking, read from
    // `clock` (the steady clock unless set; tests move their own) at each tick of the screen's
    // timer, so that ticks lost while the main thread was busy lose no time.
    int timeLength() const { return timeLength_; }
    void setClock(std::function<std::chrono::milliseconds()> clock) { clock_ = std::move(clock); }
    bool isShowCallInfo() const;

    // Always true: the desktop asks no camera permission.
    static bool canVideo() { return true; }
    static bool saveBitrate(platform::UserDefaults& defaults, const QString& text);

    // ImCallManagerDelegate
    void statusChanged(const std::shared_ptr<ImCallSession>& session, ImCallEndReason reason,
                       const std::optional<ImError>& error) override;

    // For tests and the demo: the views by role.
    QLabel* statusLabel() const { return statusLabel_; }
    QLabel* timeLabel() const { return timeLabel_; }
    QLabel* nameLabel() const { return nameLabel_; }
    QPushButton* answerButton() const { return answerButton_; }
    QPushButton* rejectButton() const { return rejectButton_; }
    QPushButton* hangupButton() const { return hangupButton_; }
    QPushButton* silenceButton() const { return silenceButton_; }
    QPushButton* speakerOutButton() const { return speakerOutButton_; }
    QLabel* remoteVideoView() const { return openGLView_.data(); }
    QLabel* previewView() const { return smallView_.data(); }
    QWidget* propertyView() const { return propertyView_; }
    bool isClosed() const { return closed_; }
    // The sound of the talking call (null until the call is accepted and after the close).
    VKCallSound* sound() const { return sound_.get(); }

public slots:
    void answerAction();
    void rejectAction();
    void hangupAction();
    void silenceAction();
    void speakerOutAction();
    void viewTapAction();
    void timeTimerAction();
    std::chrono::milliseconds now() const;
    // The system reports an incoming phone call: the chat call ends without a note.
    void phoneCallIncoming();
    // The failure alert was answered.
    void failureAlertAnswered();

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setupSubviews();
    void layoutSubviews();
    void initializeCamera();
    void reloadPropertyData();
    void insertMessageWithStr(const QString& text);
    void close();
    void stopRing() {}
    void showRemoteFrame(const QByteArray& i420, int width, int height);
    ImCallManager& calls() const;
    bool isVideo() const;

    KXAppContext context_;
    ImCallManager* calls_ = nullptr;
    ImChatManager* chat_ = nullptr;
    std::shared_ptr<ImCallSession> session_;
    bool incoming_ = false;
    bool watcherInstalled_ = false;
    bool closed_ = false;
    QString chatter_;
    std::shared_ptr<KXUserInfo> callUserInfo_;
    int timeLength_ = 0;
    std::function<std::chrono::milliseconds()> clock_;
    std::chrono::milliseconds talkingSince_{0};
    QTimer timeTimer_;
    QTimer propertyTimer_;
    VeskHud hud_;

    QWidget* background_ = nullptr;
    QWidget* topView_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLabel* headerImageView_ = nullptr;
    QWidget* actionView_ = nullptr;
    QPushButton* silenceButton_ = nullptr;
    QLabel* silenceLabel_ = nullptr;
    QPushButton* speakerOutButton_ = nullptr;
    QLabel* speakerOutLabel_ = nullptr;
    QPushButton* rejectButton_ = nullptr;
    QPushButton* answerButton_ = nullptr;
    QPushButton* hangupButton_ = nullptr;
    QPointer<QLabel> openGLView_;
    QPointer<QLabel> smallView_;
    QPointer<QWidget> propertyView_;
    QLabel* sizeLabel_ = nullptr;
    QLabel* timedelayLabel_ = nullptr;
    QLabel* framerateLabel_ = nullptr;
    QLabel* lostcntLabel_ = nullptr;
    QLabel* localBitrateLabel_ = nullptr;
    QLabel* remoteBitrateLabel_ = nullptr;

    std::shared_ptr<platform::AudioDevice> audioDevice_;
    std::shared_ptr<platform::CameraSource> cameraSource_;
    bool cameraSet_ = false;
    std::unique_ptr<VKCallSound> sound_;
    // The camera thread's: only it touches the rotator; it reads `accepted_`.
    std::unique_ptr<platform::CallCamera> camera_;
    std::unique_ptr<VKCallFrameRotator> rotator_;
    std::atomic<bool> accepted_{false};
};

}  // namespace kx::app
