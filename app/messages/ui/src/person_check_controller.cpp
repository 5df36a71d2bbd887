#include "messages/ui/person_check_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/app_info.h"
#include "core/app_manager.h"
#include "core/picture_upload.h"
#include "core/web_service_client.h"
#include "messages/account_timing.h"
#include "messages/messages_log.h"
#include "platform/alert_controller.h"
#include "platform/dispatch.h"
#include "platform/http_client.h"
#include "platform/image_picker.h"
#include "platform/label.h"
#include "platform/picture_encoder.h"
#include "platform/progress_overlay.h"

namespace kx::app {

namespace {

// The photo as the upload carries it: encoded at 0.3, read back and encoded at 0.1. Slow for a
// camera photo: run on the global queue.
QByteArray checkInJpeg(const QImage& photo) {
    QImage once;
    once.loadFromData(platform::encodePicture(photo, "JPG", 30), "JPG");
    return platform::encodePicture(once, "JPG", 10);
}

// What the photo shows until one is taken: a camera drawn on the grey field.
QPixmap placeholderPicture(const QSize& size) {
    QPixmap picture(size);
    picture.fill(QColor(0xee, 0xee, 0xee));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xaa, 0xaa, 0xaa), 4));
    const QRectF body(size.width() * 0.25, size.height() * 0.35, size.width() * 0.5,
                      size.height() * 0.35);
    painter.drawRoundedRect(body, 8, 8);
    painter.drawEllipse(body.center(), body.height() * 0.3, body.height() * 0.3);
    painter.drawLine(QPointF(body.left() + body.width() * 0.3, body.top()),
                     QPointF(body.left() + body.width() * 0.4, body.top() - size.height() * 0.06));
    painter.drawLine(QPointF(body.left() + body.width() * 0.4, body.top() - size.height() * 0.06),
                     QPointF(body.left() + body.width() * 0.6, body.top() - size.height() * 0.06));
    painter.drawLine(QPointF(body.left() + body.width() * 0.6, body.top() - size.height() * 0.06),
                     QPointF(body.left() + body.width() * 0.7, body.top()));
    return picture;
}

// The failure of the position or of its address, as the screen tells it.
const char* const kLocationFailedText = "请检查网络";

class TapFilter : public QObject {
public:
    TapFilter(QObject* parent, std::function<void()> tapped)
        : QObject(parent), tapped_(std::move(tapped)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) tapped_();
        return false;
    }

private:
    std::function<void()> tapped_;
};

}  // namespace

KXPersonCheckController::KXPersonCheckController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context), submission_(new KXFormSubmission(this)) {
    setObjectName(QStringLiteral("KXPersonCheckController"));
    setTitle(QStringLiteral("考勤签到"));
    positionWait_.setSingleShot(true);
    connect(&positionWait_, &QTimer::timeout, this, [this] {
        ++geocodeGeneration_;  // a late answer is not awaited any more
        failLocation();
    });
}

KXPersonCheckController::~KXPersonCheckController() {
    if (locationManager_) locationManager_->setDelegate(nullptr);
}

void KXPersonCheckController::viewDidLoad() {
    // One column in a scroll area: an address takes the lines it needs beside its button, and a
    // page taller than the screen scrolls rather than squeezing one row over another.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("checkScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A phone's page shows no bar of its own: the column keeps the whole width.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);

    dayLabel_ = new platform::Label(page);
    timeLabel_ = new platform::Label(page);
    timeLabel_->setStyleSheet(QStringLiteral("font-size: 28px"));
    auto* clock = new QHBoxLayout;
    clock->addWidget(dayLabel_);
    clock->addStretch(1);
    clock->addWidget(timeLabel_);
    column->addLayout(clock);
    userLabel_ = platform::elidingLabel(page);
    column->addWidget(userLabel_);
    photoImageView_ = new platform::Label(page);
    photoImageView_->setFixedSize(160, 160);
    photoImageView_->setAlignment(Qt::AlignCenter);
    photoImageView_->setStyleSheet(QStringLiteral("background: #eeeeee"));
    photoImageView_->setPixmap(placeholderPicture(photoImageView_->size()));
    column->addWidget(photoImageView_, 0, Qt::AlignHCenter);

    // Each button with the address beside it: the address wraps in the width the button leaves
    // and its row is as tall as its lines.
    const auto signRow = [&](const QString& title, QLabel*& address) {
        auto* button = new QPushButton(title, page);
        button->setFixedWidth(96);
        auto* wrapped = new platform::Label(page);
        // A place's name from the geocoder breaks inside a word too long for a line.
        wrapped->setWrapsAnywhere(true);
        address = wrapped;
        address->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QSizePolicy wraps(QSizePolicy::Ignored, QSizePolicy::Preferred);
        wraps.setHeightForWidth(true);
        address->setSizePolicy(wraps);
        auto* row = new QHBoxLayout;
        row->addWidget(button, 0, Qt::AlignTop);
        row->addWidget(address, 1);
        column->addLayout(row);
        return button;
    };
    signInButton_ = signRow(QStringLiteral("签到"), locationOnLabel_);
    signOutButton_ = signRow(QStringLiteral("签退"), locationOffLabel_);
    auto* history = new QPushButton(QStringLiteral("考勤记录"), page);
    column->addWidget(history);
    column->addStretch(1);
    scroll->setWidget(page);
    connect(signInButton_, &QPushButton::clicked, this, [this] { signinBtnPressed(); });
    connect(signOutButton_, &QPushButton::clicked, this, [this] { signoutBtnPressed(); });
    submission_->addControl(signInButton_);
    submission_->addControl(signOutButton_);
    connect(history, &QPushButton::clicked, this, [this] { checkListBtnPressed(); });

    location_ = QGeoCoordinate(0, 0);
    address_ = QString();
    updateTime();
    const auto user = checkUserInfo_ ? checkUserInfo_ : context_.session().userInfo();
    userLabel_->setText(user ? user->nickName : QString());

    if (platform::LocationManager::locationServicesEnabled()) {
        if (!locationManager_) locationManager_ = new platform::LocationManager(this);
        locationManager_->setDistanceFilter(1);
        locationManager_->setDesiredAccuracy(0);
        locationManager_->setDelegate(this);
        locationManager_->requestWhenInUseAuthorization();
        locationManager_->startUpdatingLocation();
        positionWait_.start(accountTiming().positionTimeout);
        photoImageView_->installEventFilter(new TapFilter(this, [this] { imageViewTouch(); }));
    } else {
        auto* alert = new platform::AlertController(QStringLiteral("温馨提示"),
                                                    QStringLiteral("您的设备暂未开启定位服务!"),
                                                    platform::AlertController::Style::Alert);
        alert->addAction(QStringLiteral("确定"));
        present(alert, true);
        emit messageShown(alert->message());
    }
}

void KXPersonCheckController::viewWillAppear(bool animated) {
    KXAnalyticsScreen::viewWillAppear(animated);
    startTimer();
}

void KXPersonCheckController::viewWillDisappear(bool animated) {
    KXAnalyticsScreen::viewWillDisappear(animated);
    stopTimer();
}

void KXPersonCheckController::startTimer() {
    if (timer_) return;
    timer_ = new QTimer(this);
    timer_->setInterval(accountTiming().clockTick);
    connect(timer_, &QTimer::timeout, this, &KXPersonCheckController::updateTime);
    timer_->start();
}

void KXPersonCheckController::stopTimer() {
    delete timer_;
    timer_ = nullptr;
}

void KXPersonCheckController::updateTime() {
    now_ = QDateTime::currentDateTime();
    const QLocale zh(QLocale::Chinese, QLocale::China);
    if (dayLabel_) dayLabel_->setText(zh.toString(now_, QStringLiteral("MM月dd日dddd")));
    if (timeLabel_) timeLabel_->setText(zh.toString(now_, QStringLiteral("HH:mm:ss")));
    dayAndTime_ = now_.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

void KXPersonCheckController::checkListBtnPressed() {
    performSegue(QStringLiteral("checkListPush"));
}

void KXPersonCheckController::imageViewTouch() {
    if (!imagePickerController_) {
        imagePickerController_ = new platform::ImagePicker(this);
        imagePickerController_->setSourceType(platform::ImageSource::camera);
        imagePickerController_->setAllowsEditing(false);
    }
    QPointer<KXPersonCheckController> self(this);
    imagePickerController_->present(window(), [self](std::optional<platform::PickedMedia> media) {
        if (self && media && !media->original.isNull()) self->setPhoto(media->original);
    });
}

void KXPersonCheckController::setPhoto(const QImage& image) {
    photo_ = image;
    // A new photo is a new check-in.
    submission_->reopen();
    if (photoImageView_)
        photoImageView_->setPixmap(QPixmap::fromImage(
            image.scaled(photoImageView_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void KXPersonCheckController::locationManagerDidUpdateLocations(
    const QList<QGeoPositionInfo>& locations) {
    if (locations.isEmpty()) return;
    location_ = locations.last().coordinate();
    QPointer<KXPersonCheckController> self(this);
    const quint64 generation = ++geocodeGeneration_;
    // The address of this position is awaited for a bounded time; then the failure is told.
    positionWait_.start(accountTiming().geocodeTimeout);
    platform::defaultGeocoder()->reverseGeocode(
        location_, [self, generation](const QList<platform::Placemark>& places, int error) {
            if (!self || generation != self->geocodeGeneration_) return;
            self->positionWait_.stop();
            const platform::Placemark p = places.isEmpty() ? platform::Placemark() : places.last();
            const QString text = attendanceAddress(p.province, p.city, p.district, p.street);
            // A failed geocoding leaves an address found before as it was.
            if (error != 0 || text.isEmpty()) return self->failLocation();
            self->locationFailed_ = false;
            self->address_ = text;
            self->locationOnLabel_->setText(text);
            self->locationOffLabel_->setText(text);
        });
}

void KXPersonCheckController::failLocation() {
    // Told once until an address comes; an address found before stays in use.
    if (locationFailed_ || !address_.isNull()) return;
    locationFailed_ = true;
    show(QString::fromUtf8(kLocationFailedText), Mark::error);
}

void KXPersonCheckController::locationManagerDidFail(platform::LocationError code) {
    if (code == platform::LocationError::denied)
        show(QStringLiteral("请在设置中打开定位服务"), Mark::error);
    else if (code == platform::LocationError::network)
        show(QStringLiteral("请检查网络"), Mark::error);
}

void KXPersonCheckController::show(const QString& text, Mark mark, bool blocking) {
    const auto backdrop = blocking ? platform::ProgressOverlay::Backdrop::Dark
                                   : platform::ProgressOverlay::Backdrop::None;
    switch (mark) {
        case Mark::info:
            platform::showInfo(this, text, backdrop);
            break;
        case Mark::error:
            platform::showError(this, text, backdrop);
            break;
        case Mark::success:
            platform::showSuccess(this, text, backdrop);
            break;
    }
    emit messageShown(text);
}

void KXPersonCheckController::sign(int kind) {
    if (!submission_->takesPresses()) return;
    if (photo_.isNull()) return show(QStringLiteral("请拍摄一张照片"), Mark::info);
    if (address_.isNull() && locationFailed_)
        return show(QString::fromUtf8(kLocationFailedText), Mark::error);
    if (address_.isNull()) return show(QStringLiteral("正在获取地理位置"), Mark::info);
    const QString text =
        kind == kSignInKind ? QStringLiteral("正在签到") : QStringLiteral("正在签退");
    // The success of the last check-in (still showing, when a new photo reopened the form)
    // gives way to this one: its going reopens nothing any more.
    if (auto* shown = platform::ProgressOverlay::current(this)) shown->disconnect(submission_);
    submission_->begin();
    platform::showSpinner(this, text, platform::ProgressOverlay::Backdrop::Dark);
    emit messageShown(text);
    KXAttendanceRecord record;
    record.type = kind;
    record.longitude = location_.longitude();
    record.latitude = location_.latitude();
    record.address = address_;
    record.remark = QStringLiteral("");
    record.time = dayAndTime_;
    // The photo is encoded off the GUI thread; the press's guard holds until the answer.
    platform::dispatchToGlobalThenMain(
        this, [photo = photo_] { return checkInJpeg(photo); },
        [this, record](const QByteArray& jpeg) { uploadImage(jpeg, record); });
}

void KXPersonCheckController::uploadImage(const QByteArray& jpeg, KXAttendanceRecord record) {
    auto* upload = new KXPictureUpload(context_.http(), context_.web().settings(), this);
    connect(upload, &KXPictureUpload::progress, this, [this](int finished, int total) {
        platform::showProgress(this, QStringLiteral("正在上传图片"),
                               total > 0 ? double(finished) / total : 0.0);
    });
    connect(upload, &KXPictureUpload::completed, this,
            [this, upload, record](const QList<KXUploadResult>& results, const QString&) {
                upload->deleteLater();
                const KXUploadResult result = results.value(0);
                if (!result.stored()) {
                    // A refusal, a failed transfer, or an "OK" that names no picture: the
                    // record needs a picture name, so nothing is posted.
                    qCWarning(kxMessagesLog)
                        << "check-in picture not stored:" << result.error << result.reply.status;
                    submission_->failed();
                    // The reason goes beside the mark: the transfer's, or the refusal's.
                    return show(
                        result.error.isNull() ? QStringLiteral("上传图片失败") : result.error,
                        Mark::error);
                }
                KXAttendanceRecord signed_ = record;
                signed_.images = result.reply.name;
                setSign(signed_);
            });
    platform::UploadFile file;
    file.fieldName = QStringLiteral("checkImage");
    file.fileName = QStringLiteral("checkImage.jpg");
    file.mimeType = QStringLiteral("image/jpeg");
    file.data = jpeg;
    KXUploadPicture picture;
    picture.file = file;
    picture.tag = QStringLiteral("checkImage");
    upload->start(kInspectionImageType, {picture});
}

void KXPersonCheckController::setSign(KXAttendanceRecord record) {
    record.agentId = KXAppInfo::sharedAppInfo().uuid;
    const QVariantMap json = attendanceJson(record);
    const QUrl url(context_.web().settings().baseAddress + QLatin1Char('/') +
                   QLatin1String(kAttendanceSignPath));
    emit recordPosted(json);
    QPointer<KXPersonCheckController> self(this);
    const int kind = record.type;
    context_.http().postJson(
        url, json, platform::TrustPolicy::pinned,
        [self, kind](const QVariant& reply) {
            if (!self) return;
            if (attendanceResultCode(reply) != 1) {
                self->submission_->failed();
                return self->show(QStringLiteral("错误"), Mark::error);
            }
            // Recorded: no press sends it again while the success shows; once it has gone (its
            // time ran out, or the screen was left) the user may check in or out again.
            self->submission_->succeeded();
            self->show(
                kind == kSignInKind ? QStringLiteral("签到成功") : QStringLiteral("签退成功"),
                Mark::success, true);
            if (auto* mark = platform::ProgressOverlay::current(self))
                connect(mark, &QObject::destroyed, self->submission_, &KXFormSubmission::reopen);
            else
                self->submission_->reopen();
        },
        [self](const QString& description) {
            if (!self) return;
            self->submission_->failed();
            self->show(description, Mark::error);
        });
}

}  // namespace kx::app
