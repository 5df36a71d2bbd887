#pragma once
// The attendance check-in `KXPersonCheckController`: a running clock, the user's nick name, the
// address of the phone's position (geocoded on every report) and one camera photo. Signing in or
// out checks the photo first, then the address, uploads the photo as an inspection picture and
// posts the record to "api/Attendance/Sign" with the session's cookie; the values are taken at
// the press. An upload that names no picture posts nothing. "考勤记录" opens the history page.
// A position that does not come in time, or an address that does not (the geocoder failed or
// stayed silent), is told with "请检查网络", and a press then says so instead of waiting.
// The address shows beside "签到" and beside "签退", wrapping in the width each button leaves; a
// page taller than the screen scrolls. A check-in goes once per press until its answer; once
// recorded, no press sends while its success shows (a new photo may be sent at once), then the
// user may check in or out again (KXFormSubmission).
#include <QDateTime>
#include <QGeoCoordinate>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "core/app_context.h"
#include "core/ui/analytics_screen.h"
#include "core/ui/form_submission.h"
#include "core/user_info.h"
#include "messages/attendance_record.h"
#include "platform/location.h"

namespace platform {
class ImagePicker;
}  // namespace platform

namespace kx::app {

class KXPersonCheckController : public KXAnalyticsScreen, public platform::LocationManagerDelegate {
    Q_OBJECT
    Q_PROPERTY(std::shared_ptr<kx::app::KXUserInfo> checkUserInfo MEMBER checkUserInfo_)
public:
    explicit KXPersonCheckController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXPersonCheckController() override;

    QLabel* dayLabel() const { return dayLabel_; }
    QLabel* timeLabel() const { return timeLabel_; }
    QLabel* userLabel() const { return userLabel_; }
    QLabel* locationOnLabel() const { return locationOnLabel_; }
    QLabel* locationOffLabel() const { return locationOffLabel_; }
    QLabel* photoImageView() const { return photoImageView_; }
    QPushButton* signInButton() const { return signInButton_; }
    QPushButton* signOutButton() const { return signOutButton_; }
    QString dayAndTime() const { return dayAndTime_; }
    QString address() const { return address_; }
    QGeoCoordinate location() const { return location_; }
    bool hasPhoto() const { return !photo_.isNull(); }
    // No position came in time, or no address for the last one.
    bool locationFailed() const { return locationFailed_; }
    bool isClockRunning() const { return timer_ != nullptr; }
    const QTimer* timer() const { return timer_; }

    void signinBtnPressed() { sign(kSignInKind); }
    void signoutBtnPressed() { sign(kSignOutKind); }
    void checkListBtnPressed();
    void imageViewTouch();
    void setPhoto(const QImage& image);
    void updateTime();

    void locationManagerDidUpdateLocations(const QList<QGeoPositionInfo>& locations) override;
    void locationManagerDidFail(platform::LocationError code) override;

signals:
    // Each overlay text the screen shows, as it shows it.
    void messageShown(const QString& text);
    // A check-in record was posted (before its reply).
    void recordPosted(const QVariantMap& record);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    enum class Mark { info, error, success };
    void show(const QString& text, Mark mark, bool blocking = false);
    void sign(int kind);
    void startTimer();
    void stopTimer();
    void uploadImage(const QByteArray& jpeg, KXAttendanceRecord record);
    void setSign(KXAttendanceRecord record);
    void failLocation();

    KXAppContext context_;
    std::shared_ptr<KXUserInfo> checkUserInfo_;
    QDateTime now_;
    QString dayAndTime_;
    QGeoCoordinate location_{0, 0};
    QString address_;
    QImage photo_;
    QLabel* dayLabel_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QLabel* userLabel_ = nullptr;
    QLabel* locationOnLabel_ = nullptr;
    QLabel* locationOffLabel_ = nullptr;
    QLabel* photoImageView_ = nullptr;
    QPushButton* signInButton_ = nullptr;
    QPushButton* signOutButton_ = nullptr;
    QTimer* timer_ = nullptr;
    QTimer positionWait_;            // the first position, then each address
    quint64 geocodeGeneration_ = 0;  // an answer to an earlier position is dropped
    bool locationFailed_ = false;
    KXFormSubmission* submission_;
    platform::LocationManager* locationManager_ = nullptr;
    platform::ImagePicker* imagePickerController_ = nullptr;
};

}  // namespace kx::app
