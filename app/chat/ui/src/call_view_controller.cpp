/*
 * Runs the screen of one voice or video call, from ringing or connecting to its end.
 * setCallSession registers the screen with the call manager and comes before viewDidLoad, which
 * builds the views from the session; after that statusChanged drives the screen, showing the
 * talking controls once the call is accepted and leaving a note in the chat when it ends or fails.
 * The ways out meet in close(), which runs once and leaves the last steps to the next turn of the
 * event loop. Camera frames arrive on another thread and are passed to the GUI thread, with the
 * atomic accepted_ deciding whether they are sent.
 */
#include "chat/ui/call_view_controller.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "chat/chat_log.h"
#include "chat/ui/chat_screen_look.h"
#include "chat/ui/chat_texts.h"
#include "chat/ui/vk_call_sound.h"
#include "chat/vk_call_support.h"
#include "core/app_manager.h"
#include "core/im_error_text.h"
#include "core/im_service.h"
#include "core/ui/core_scenes.h"
#include "core/user_info.h"
#include "platform/alert_controller.h"
#include "platform/audio_device.h"
#include "platform/audio_session.h"
#include "platform/camera.h"
#include "platform/label.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {

QLabel* makeCallLabel(QWidget* parent, int size, const QColor& colour = Qt::white) {
    // The caller's name is one line of any length; the call's other texts are the app's.
    auto* label = platform::elidingLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QFont font = label->font();
    font.setPixelSize(size);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// Made hidden: viewDidLoad shows the buttons that suit an incoming or an outgoing call, and
// statusChanged swaps them when an incoming call is accepted.
QPushButton* makeRedCallButton(QWidget* parent, const QString& key) {
    auto* button = new QPushButton(chatText(key), parent);
    button->setFlat(true);
    button->setAutoFillBackground(true);
    button->setStyleSheet(
        QStringLiteral("QPushButton{background:rgb(191,48,49);color:white;border:none;}"));
    button->hide();
    return button;
}

QPushButton* makeRoundCallButton(QWidget* parent, const QString& picture) {
    auto* button = new QPushButton(parent);
    button->setCheckable(true);
    button->setFlat(true);
    // The two pictures are tied to the unchecked and checked states, so the button changes its
    // look by itself on a click and the actions need only read isChecked().
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(chatPicture(picture + QStringLiteral(".png"))), QIcon::Normal,
                   QIcon::Off);
    icon.addPixmap(QPixmap::fromImage(chatPicture(picture + QStringLiteral("_h.png"))),
                   QIcon::Normal, QIcon::On);
    button->setIcon(icon);
    button->setIconSize(QSize(40, 40));
    button->hide();
    return button;
}

}  // namespace

CallViewController::CallViewController(const KXAppContext& context, QWidget* parent)
    : BaseViewController(parent), context_(context) {
    setObjectName(kCallScene);  // how the home tells the call page
    timeTimer_.setInterval(1000);
    propertyTimer_.setInterval(2000);
    connect(&timeTimer_, &QTimer::timeout, this, &CallViewController::timeTimerAction);
    connect(&propertyTimer_, &QTimer::timeout, this, [this] { reloadPropertyData(); });
}

// The camera's block holds bare pointers to rotator_ and accepted_, so the camera is stopped here,
// before the members are destroyed. A screen that was never given a call has registered nothing,
// and the call manager is then left alone.
CallViewController::~CallViewController() {
    sound_.reset();
    if (camera_) camera_->stop();
    if (calls_ || session_) calls().removeDelegate(this);
    if (session_ && !closed_) calls().setRemoteFrameSink(nullptr);
}

void CallViewController::setAudioDevice(std::shared_ptr<platform::AudioDevice> device) {
    audioDevice_ = std::move(device);
}

void CallViewController::setCamera(std::shared_ptr<platform::CameraSource> camera) {
    cameraSource_ = std::move(camera);
    // Kept apart from the pointer so that a null camera set on purpose still counts as set and is
    // not replaced by the platform's default.
    cameraSet_ = true;
}

ImCallManager& CallViewController::calls() const {
    return calls_ ? *calls_ : context_.chat().callManager();
}

bool CallViewController::isVideo() const {
    return session_ && session_->type == ImCallType::video;
}

bool CallViewController::isShowCallInfo() const {
    return context_.settings().boolean(kShowCallInfoKey);
}

bool CallViewController::saveBitrate(platform::UserDefaults& defaults, const QString& text) {
    return storeCallBitrate(defaults, text);
}

// Has to run before viewDidLoad, which takes the name, the call's type and the manager from what
// is stored here. A null session leaves the name empty and the call counted as not a video one.
void CallViewController::setCallSession(const std::shared_ptr<ImCallSession>& session) {
    session_ = session;
    timeLength_ = 0;
    chatter_ = session ? session->remoteUsername : QString();
    if (!calls_) calls_ = &context_.chat().callManager();
    // Removed before it is added, so a second session given to the same screen does not register
    // it twice.
    calls_->removeDelegate(this);
    calls_->addDelegate(this);
    // With no stored bitrate the manager keeps the one it has.
    if (const std::optional<int> bitrate = storedCallBitrate(context_.settings()))
        calls_->setBitrate(*bitrate);
    // From here until close(), a phone call coming in ends this call; phoneCallIncoming does
    // nothing outside that span.
    watcherInstalled_ = true;
}

void CallViewController::viewDidLoad() {
    // Looked up before setupSubviews, which needs the record for the head picture. The nickname
    // then replaces the account name that setupSubviews put in the label.
    callUserInfo_ = context_.session().getUserInfoByIMUser(chatter_);
    setupSubviews();
    nameLabel_->setText(
        callUserInfo_ && !callUserInfo_->nickName.isEmpty() ? callUserInfo_->nickName : chatter_);
    if (isVideo()) {
        initializeCamera();
        // The video views were created after these two and would lie over them, hiding the texts
        // and buttons, so both are brought back to the front.
        topView_->raise();
        actionView_->raise();
        QPointer<CallViewController> self(this);
        // The sink can outlive the screen, so it holds a guarded pointer and drops frames once the
        // screen is gone.
        calls().setRemoteFrameSink([self](const QByteArray& frame, int w, int h) {
            if (self) self->showRemoteFrame(frame, w, h);
        });
    }
    if (incoming_) {
        statusLabel_->setText(chatText(QStringLiteral("call.waiting")));
        answerButton_->show();
        rejectButton_->show();
    } else {
        statusLabel_->setText(chatText(QStringLiteral("call.connecting")));
        hangupButton_->show();
    }
    layoutSubviews();
}

void CallViewController::setupSubviews() {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(40, 44, 52));
    setPalette(p);
    background_ = new platform::Label(this);
    static_cast<QLabel*>(background_)
        ->setPixmap(QPixmap::fromImage(chatPicture(QStringLiteral("callBg.png"))));
    static_cast<QLabel*>(background_)->setScaledContents(true);
    topView_ = new QWidget(this);
    statusLabel_ = makeCallLabel(topView_, 15);
    timeLabel_ = makeCallLabel(topView_, 12);
    headerImageView_ = new platform::Label(topView_);
    headerImageView_->setScaledContents(true);
    veskSetHeadImage(headerImageView_, callUserInfo_ ? callUserInfo_->avatar : QString(),
                     chatPicture(QStringLiteral("chatListCellHead.png")), &context_.images());
    nameLabel_ = makeCallLabel(topView_, 14);
    nameLabel_->setText(chatter_);
    actionView_ = new QWidget(this);
    silenceButton_ = makeRoundCallButton(actionView_, QStringLiteral("call_silence"));
    connect(silenceButton_, &QPushButton::clicked, this, &CallViewController::silenceAction);
    silenceLabel_ = makeCallLabel(actionView_, 13);
    silenceLabel_->setText(chatText(QStringLiteral("call.silence")));
    silenceLabel_->hide();
    speakerOutButton_ = makeRoundCallButton(actionView_, QStringLiteral("call_out"));
    connect(speakerOutButton_, &QPushButton::clicked, this, &CallViewController::speakerOutAction);
    speakerOutLabel_ = makeCallLabel(actionView_, 13);
    speakerOutLabel_->setText(chatText(QStringLiteral("call.speaker")));
    speakerOutLabel_->hide();
    rejectButton_ = makeRedCallButton(actionView_, QStringLiteral("call.reject"));
    connect(rejectButton_, &QPushButton::clicked, this, &CallViewController::rejectAction);
    answerButton_ = makeRedCallButton(actionView_, QStringLiteral("call.answer"));
    connect(answerButton_, &QPushButton::clicked, this, &CallViewController::answerAction);
    hangupButton_ = makeRedCallButton(actionView_, QStringLiteral("call.hangup"));
    connect(hangupButton_, &QPushButton::clicked, this, &CallViewController::hangupAction);
}

void CallViewController::initializeCamera() {
    openGLView_ = new platform::Label(this);
    openGLView_->setScaledContents(true);
    openGLView_->setAttribute(Qt::WA_TranslucentBackground);
    // The remote picture goes directly over the background; viewDidLoad then raises the texts and
    // buttons above it.
    background_->stackUnder(openGLView_);
    smallView_ = new platform::Label(this);
    smallView_->setScaledContents(true);
    propertyView_ = new QWidget(this);
    for (QLabel** l : {&sizeLabel_, &timedelayLabel_, &framerateLabel_, &lostcntLabel_,
                       &localBitrateLabel_, &remoteBitrateLabel_})
        *l = makeCallLabel(propertyView_, 12, Qt::red);
    propertyView_->setVisible(isShowCallInfo());

    // The front camera: the platform's, unless one was set.
    camera_ = std::make_unique<platform::CallCamera>(cameraSet_ ? cameraSource_
                                                                : platform::defaultCamera());
    rotator_ = std::make_unique<VKCallFrameRotator>();
    QPointer<CallViewController> self(this);
    VKCallFrameRotator* rotator = rotator_.get();
    // The frame block runs on the camera's thread and takes these as bare pointers. They stay good
    // only because close() and the destructor stop the camera while both members still exist.
    std::atomic<bool>* accepted = &accepted_;
    // A frame takes two steps: it is copied, and turned if the call is accepted, on the camera's
    // thread; then the preview and the sending happen on the GUI thread.
    const bool started =
        camera_->start([self, rotator, accepted](const uint8_t* nv12, int length, int w, int h,
                                                 std::chrono::microseconds) {
            // On the camera's thread. The preview shows every frame; only frames of an accepted
            // call are sent, upright and with their true size (h wide, w tall).
            QByteArray copy(reinterpret_cast<const char*>(nv12), length);
            const QByteArray& upright =
                accepted->load() ? rotator->rotate(nv12, length, w, h) : QByteArray();
            QByteArray send = upright;
            // Posted to the application object, not to the screen, so the block runs on the GUI
            // thread even if the screen has gone by then; the test of self covers that case.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, copy, send, w, h] {
                    if (!self || self->closed_) return;
                    if (self->smallView_) {
                        // The preview: the luma of the sideways frame, turned upright for the eye.
                        QImage grey(reinterpret_cast<const uchar*>(copy.constData()), w, h, w,
                                    QImage::Format_Grayscale8);
                        self->smallView_->setPixmap(
                            QPixmap::fromImage(grey.transformed(QTransform().rotate(90))));
                    }
                    // accepted_ is tested again because the call can end while the block waits in
                    // the queue. Turning swaps the sides: a camera frame of 640 by 480 is sent as
                    // 480 wide and 640 tall.
                    if (!send.isEmpty() && self->accepted_)
                        self->calls().processPreviewData(send, h, w);
                },
                Qt::QueuedConnection);
        });
    // A camera that does not start is only reported; viewDidLoad carries on and the call continues
    // without the user's own picture.
    if (!started)
        platform::showAlert(chatText(QStringLiteral("error")),
                            chatText(QStringLiteral("call.cameraFail")),
                            chatText(QStringLiteral("ok")), {}, nullptr, this);
}

// Ignored in a voice call, which has no openGLView_, and after the close. A frame that gives no
// image leaves the last good one on show.
void CallViewController::showRemoteFrame(const QByteArray& i420, int w, int h) {
    if (!openGLView_ || closed_) return;
    const QImage image = imageFromI420(i420, w, h);
    if (!image.isNull()) openGLView_->setPixmap(QPixmap::fromImage(image));
}

void CallViewController::resizeEvent(QResizeEvent* event) {
    BaseViewController::resizeEvent(event);
    // A resize before viewDidLoad finds no views to place.
    if (isViewLoaded() && topView_) layoutSubviews();
}

// The lower controls sit in two halves of O points, each centred in its half. At 320 by 568, O is
// 160 and P is 60, so the round buttons start at x = 60 and 220, and reject and answer at 30 and
// 190. The hang-up button takes 60 to 260, across the place of both, which works because it is not
// shown together with them.
void CallViewController::layoutSubviews() {
    const int W = width();
    const int H = height();
    background_->setGeometry(0, 0, W, H);
    topView_->setGeometry(0, 0, W, 150);
    statusLabel_->setGeometry(10, 20, W - 20, 20);
    const int statusBottom = 40;
    timeLabel_->setGeometry(0, statusBottom, W, 15);
    headerImageView_->setGeometry((W - 50) / 2, statusBottom + 20, 50, 50);
    nameLabel_->setGeometry(0, statusBottom + 20 + 50 + 5, W, 20);
    actionView_->setGeometry(0, H - 180, W, 180);
    const int O = W / 2;
    const int P = (O - 40) / 2;
    silenceButton_->setGeometry(P, 20, 40, 40);
    silenceLabel_->setGeometry(30, 65, O - 60, 20);
    speakerOutButton_->setGeometry(O + P, 20, 40, 40);
    speakerOutLabel_->setGeometry(O + 30, 65, O - 60, 20);
    const int y = 85 + 30;
    rejectButton_->setGeometry((O - 100) / 2, y, 100, 40);
    answerButton_->setGeometry(O + (O - 100) / 2, y, 100, 40);
    hangupButton_->setGeometry((W - 200) / 2, y, 200, 40);
    if (openGLView_) openGLView_->setGeometry(0, 0, W, H);
    // The preview is 80 wide in the screen's own proportions: 142 tall on 320 by 568. The test of
    // W avoids a division by zero.
    if (smallView_ && W > 0) smallView_->setGeometry(W - 90, statusBottom, 80, 80 * H / W);
    if (propertyView_) {
        propertyView_->setGeometry(10, actionView_->y() - 90, W - 20, 90);
        const int K = (W - 40) / 2;
        sizeLabel_->setGeometry(0, 0, K, 30);
        timedelayLabel_->setGeometry(K, 0, K, 30);
        framerateLabel_->setGeometry(0, 30, K, 30);
        lostcntLabel_->setGeometry(K, 30, K, 30);
        localBitrateLabel_->setGeometry(0, 60, K, 30);
        remoteBitrateLabel_->setGeometry(K, 60, K, 30);
    }
}

void CallViewController::mousePressEvent(QMouseEvent* event) {
    BaseViewController::mousePressEvent(event);
    // Only presses that reach the screen itself get here; one that a button handles does not
    // toggle the controls.
    if (isVideo() && !closed_) viewTapAction();
}

void CallViewController::statusChanged(const std::shared_ptr<ImCallSession>& session,
                                       ImCallEndReason reason,
                                       const std::optional<ImError>& error) {
    // News of other calls is skipped. close() drops session_, so anything reported after it is
    // skipped too.
    if (!session || !session_ || session->sessionId != session_->sessionId) return;
    hud_.hideHud();
    stopRing();
    // An error wins over the session's status. The screen stays open behind the alert, and
    // failureAlertAnswered ends the call and closes once the user has answered.
    if (error) {
        statusLabel_->setText(chatText(QStringLiteral("call.connectFailed")));
        insertMessageWithStr(chatText(QStringLiteral("call.failed")));
        QPointer<CallViewController> self(this);
        platform::showAlert(
            chatText(QStringLiteral("error")), imErrorText(*error), chatText(QStringLiteral("ok")),
            {},
            [self](int) {
                if (self) self->failureAlertAnswered();
            },
            this);
        return;
    }
    if (session->status == ImCallSessionStatus::disconnected) {
        statusLabel_->setText(chatText(QStringLiteral("call.suspended")));
        QString key = QStringLiteral(QT_TRANSLATE_NOOP("chatText", "call.over"));
        // The reason matters only when no full second of talk was counted. A call of 12 seconds
        // that is hung up leaves "call.over", while one hung up before the first tick leaves
        // "call.cancel".
        if (timeLength_ == 0) {
            if (reason == ImCallEndReason::busy)
                key = QStringLiteral(QT_TRANSLATE_NOOP("chatText", "call.in"));
            else if (reason == ImCallEndReason::rejected)
                key = QStringLiteral(QT_TRANSLATE_NOOP("chatText", "call.rejected"));
            else if (reason == ImCallEndReason::hangup)
                key = QStringLiteral(QT_TRANSLATE_NOOP("chatText", "call.cancel"));
            else if (reason == ImCallEndReason::noResponse)
                key = QStringLiteral(QT_TRANSLATE_NOOP("chatText", "call.noResponse"));
        }
        // Before close(), which drops session_; without a session insertMessageWithStr writes
        // nothing.
        insertMessageWithStr(chatText(key));
        close();
        return;
    }
    if (session->status == ImCallSessionStatus::accepted) {
        // How the media travels, as the service found it.
        const char* speak = QT_TRANSLATE_NOOP("chatText", "call.speak");
        if (session->connectType == ImCallConnectType::relayed)
            speak = QT_TRANSLATE_NOOP("chatText", "call.speak.relay");
        else if (session->connectType == ImCallConnectType::direct)
            speak = QT_TRANSLATE_NOOP("chatText", "call.speak.direct");
        statusLabel_->setText(chatText(QLatin1String(speak)));
        // A repeated "accepted" report restarts the talking time below but keeps the sound already
        // running.
        if (!sound_) {
            sound_ = std::make_unique<VKCallSound>(
                calls(), audioDevice_ ? audioDevice_ : platform::defaultAudioDevice());
            sound_->start();
        }
        timeLength_ = 0;
        talkingSince_ = now();
        timeTimer_.start();
        // Read on the camera's thread: from now on frames are turned and sent, where before they
        // only fed the preview.
        accepted_ = true;
        // An outgoing call has shown the hang-up button since viewDidLoad; an incoming one changes
        // over to it here.
        if (incoming_) {
            answerButton_->hide();
            rejectButton_->hide();
            hangupButton_->show();
        }
        silenceButton_->show();
        silenceLabel_->show();
        speakerOutButton_->show();
        speakerOutLabel_->show();
        if (isVideo() && isShowCallInfo()) {
            // The figures are filled at once, as the timer's first tick comes only after two
            // seconds.
            reloadPropertyData();
            propertyTimer_.start();
        }
    }
}

// clock_, when set, replaces the system's time. The steady clock is used otherwise, so a change of
// the device's time of day does not alter the length of the call.
std::chrono::milliseconds CallViewController::now() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void CallViewController::timeTimerAction() {
    // A coarse timer fires up to 5% early: a tick a little short of a whole second counts it.
    constexpr std::chrono::milliseconds kEarlyTick{100};
    // Worked out from the start time each tick, so late or missed ticks do not add up to an error.
    // The division drops the remainder: 2950 ms + 100 gives 3 seconds, 2850 ms + 100 still gives
    // 2.
    timeLength_ = int((now() - talkingSince_ + kEarlyTick) / std::chrono::seconds(1));
    timeLabel_->setText(callTalkingTimeText(timeLength_));
}

void CallViewController::reloadPropertyData() {
    // Only a video call has the panel and its labels.
    if (!propertyView_) return;
    const ImCallVideoStats s = calls().videoStats();
    sizeLabel_->setText(QStringLiteral("%1%2/%3")
                            .arg(chatText(QStringLiteral("call.videoSize")))
                            .arg(s.width)
                            .arg(s.height));
    const std::pair<QLabel*, std::pair<const char*, int>> rows[] = {
        {timedelayLabel_, {QT_TRANSLATE_NOOP("chatText", "call.videoTimedelay"), s.timedelay}},
        {framerateLabel_, {QT_TRANSLATE_NOOP("chatText", "call.videoFramerate"), s.framerate}},
        {lostcntLabel_, {QT_TRANSLATE_NOOP("chatText", "call.videoLostcnt"), s.lostcnt}},
        {localBitrateLabel_,
         {QT_TRANSLATE_NOOP("chatText", "call.videoLocalBitrate"), s.localBitrate}},
        {remoteBitrateLabel_,
         {QT_TRANSLATE_NOOP("chatText", "call.videoRemoteBitrate"), s.remoteBitrate}}};
    for (const auto& row : rows)
        row.first->setText(chatText(QLatin1String(row.second.first)) +
                           QString::number(row.second.second));
}

// Files the text as a message in the chat with the other party, then posts the same note so that
// an open screen can show it. Listeners should not store it again.
void CallViewController::insertMessageWithStr(const QString& text) {
    if (!session_) return;
    const ImMessagePtr note = makeCallNote(session_->remoteUsername, text);
    // Stored here, once, whether or not a chat screen is open.
    (chat_ ? *chat_ : context_.chatManager()).insertMessageToStore(note, true);
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("insertCallMessage"),
                                                       QVariant::fromValue(note));
}

void CallViewController::answerAction() {
    if (!session_) return;
    hud_.hideHud();
    veskShowHint(this, chatText(QStringLiteral("call.init")));
    platform::AudioSession& audio = platform::AudioSession::shared();
    // The microphone needs the play-and-record category, so it is set before the call is answered.
    // If another part has already chosen it, the session is left as it is.
    if (audio.category() != platform::AudioSession::Category::playAndRecord) {
        audio.setCategory(platform::AudioSession::Category::playAndRecord);
        audio.setActive(true);
    }
    calls().answerCall(session_->sessionId);
}

void CallViewController::rejectAction() {
    timeTimer_.stop();
    veskShowHint(this, chatText(QStringLiteral("call.rejected")));
    // The screen closes here only if endCall returns true. Otherwise it stays until statusChanged
    // reports the end.
    if (calls().endCall(session_ ? session_->sessionId : QString(), ImCallEndReason::rejected))
        close();
}

void CallViewController::hangupAction() {
    // The remote picture goes at once, whether or not endCall then succeeds. The closing follows
    // the same rule as in rejectAction.
    if (openGLView_) openGLView_->hide();
    timeTimer_.stop();
    propertyTimer_.stop();
    veskShowHint(this, chatText(QStringLiteral("call.dealloc")));
    platform::AudioSession::shared().setActive(true);
    if (calls().endCall(session_ ? session_->sessionId : QString(), ImCallEndReason::hangup))
        close();
}

void CallViewController::silenceAction() {
    // The button toggled itself on the click; keep the call in step.
    if (session_) calls().markSilence(session_->sessionId, silenceButton_->isChecked());
}

void CallViewController::speakerOutAction() {
    // The button shows the new state already: checked routes the sound to the loudspeaker.
    platform::AudioSession& audio = platform::AudioSession::shared();
    audio.overrideOutputToSpeaker(speakerOutButton_->isChecked());
    audio.setActive(true);
}

// A tap on a video call hides or brings back the texts and the buttons, leaving the picture clear.
void CallViewController::viewTapAction() {
    if (!isVideo()) return;
    topView_->setVisible(!topView_->isVisible());
    actionView_->setVisible(!actionView_->isVisible());
    if (propertyView_) {
        // The figures sit on top of the buttons, or at the bottom edge while those are hidden: at
        // a height of 568, y is 388 - 90 = 298 or 568 - 90 = 478. actionView_ keeps its position
        // while hidden, so it can be read again later.
        const int y = (actionView_->isVisible() ? actionView_->y() : height()) - 90;
        propertyView_->move(propertyView_->x(), y);
    }
}

void CallViewController::phoneCallIncoming() {
    if (!watcherInstalled_) return;
    qCInfo(kxChatLog) << "Call is incoming";
    timeTimer_.stop();
    stopRing();
    if (session_) calls().endCall(session_->sessionId, ImCallEndReason::hangup);
    // Called whatever endCall returned, unlike in hangupAction: the phone call takes over in any
    // case. If the end has already come back through statusChanged, this second close does
    // nothing.
    close();
}

void CallViewController::failureAlertAnswered() {
    // Ends the failed call at the manager only after the user has seen the alert. Dropping
    // session_ next makes statusChanged ignore further reports of it.
    if (session_) calls().endCall(session_->sessionId, ImCallEndReason::failed);
    session_.reset();
    close();
}

// Can be reached more than once for one call, from a button and from statusChanged for example;
// closed_ lets only the first through. It is also what makes frames still waiting in the queue
// come to nothing.
void CallViewController::close() {
    if (closed_) return;
    closed_ = true;
    // Read before session_ is dropped, because isVideo() answers false without a session.
    const bool video = isVideo();
    watcherInstalled_ = false;  // a phone call after the close is no business of this screen
    accepted_ = false;
    session_.reset();
    if (openGLView_) openGLView_->hide();
    if (propertyView_) propertyView_->deleteLater();
    hud_.hideHud();
    timeTimer_.stop();
    propertyTimer_.stop();
    sound_.reset();
    if (camera_) camera_->stop();
    if (smallView_) smallView_->deleteLater();
    if (video) calls().setRemoteFrameSink(nullptr);
    if (openGLView_) openGLView_->deleteLater();
    QPointer<CallViewController> self(this);
    // close() can be running inside the manager's own call to statusChanged, so leaving its
    // delegates and dismissing the screen wait for the next turn of the event loop. The audio
    // session is switched off there too, after sound_ has been released above.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        platform::AudioSession::shared().setActive(false);
        self->calls().removeDelegate(self);
        platform::NotificationCenter::defaultCenter().post(QStringLiteral("callControllerClose"));
        // A screen that nobody presented is not dismissed; whoever shows it can act on the
        // "callControllerClose" post instead.
        if (self->presentingScreen()) self->dismiss(true);
    });
}

}  // namespace kx::app
