// The check-in screen against the simulated web service: a check-in with a photo at a replayed
// position reaches the service with the session cookie, the JSON types and a digest the service
// accepts; the photo check comes before the address check; an upload that is refused, or that
// names no picture, posts nothing; a refused record shows "错误"; the clock runs only while the
// screen shows, with one timer after coming back; location services off show the alert.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>

#include "account_fixture.h"
#include "messages/attendance_record.h"
#include "messages/ui/person_check_controller.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/screen.h"
#include "platform/scripted_geocoder.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// A geocoder that never answers.
class SilentGeocoder : public platform::ReverseGeocoder {
public:
    void reverseGeocode(const QGeoCoordinate&, Answer) override { ++asked; }
    int asked = 0;
};

class AttendanceScreenTest : public AccountFixture {
protected:
    void SetUp() override {
        AccountFixture::SetUp();
        platform::resetLocationAuthorization();
        platform::locationSettings() = {};
        track_ = dir_.filePath("track.nmea");
        QFile f(track_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Near the Bund, Shanghai.
        f.write(platform::nmeaRmcSentence("090000.00", "3113.8240", "12128.4220"));
        f.close();
        geocoder_ = platform::replayPosition(track_);
    }

    void TearDown() override {
        window_.reset();
        platform::setDefaultGeocoder(nullptr);
        platform::locationSettings() = {};
        platform::resetLocationAuthorization();
        AccountFixture::TearDown();
    }

    KXPersonCheckController* open() {
        auto* screen = new KXPersonCheckController(*context_);
        QObject::connect(screen, &KXPersonCheckController::messageShown,
                         [this](const QString& t) { messages_ << t; });
        nav_ = new platform::NavigationController(screen);
        window_ = std::make_unique<platform::PhoneWindow>();
        window_->setRootScreen(nav_);
        window_->show();
        return screen;
    }

    bool waitForMessage(const QString& text, int ms = 15000) {
        return QTest::qWaitFor([&] { return messages_.contains(text); }, ms);
    }

    static QImage photo() {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        return image;
    }

    QString track_;
    std::shared_ptr<platform::ScriptedGeocoder> geocoder_;
    std::unique_ptr<platform::PhoneWindow> window_;
    platform::NavigationController* nav_ = nullptr;
    QStringList messages_;
};

// The page is a phone's: at the narrowest phone it shows no scroll bar of a desktop, and its
// column keeps the screen's whole width; its address names a municipality once.
TEST_F(AttendanceScreenTest, ThePageShowsNoDesktopScrollBarAtAnyWidth) {
    signIn();
    KXPersonCheckController* screen = open();
    auto* scroll = screen->findChild<QScrollArea*>(QStringLiteral("checkScroll"));
    ASSERT_TRUE(scroll);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->address().isEmpty(); }, 10000));
    for (const QSize size : {QSize(320, 480), QSize(320, 568), QSize(414, 896)}) {
        SCOPED_TRACE(size.width());
        window_->setPhoneSize(size);
        QCoreApplication::processEvents();
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        EXPECT_EQ(scroll->widget()->width(), scroll->viewport()->width());
        EXPECT_EQ(scroll->viewport()->width(), screen->width());
    }
    EXPECT_EQ(screen->locationOnLabel()->text(), QStringLiteral("上海市黄浦区南京东路"));
}

TEST_F(AttendanceScreenTest, CheckInWithAPhotoAtAReplayedPosition) {
    signIn();
    session_->userInfo()->nickName = QStringLiteral("张三");
    KXPersonCheckController* screen = open();
    EXPECT_EQ(screen->userLabel()->text(), QStringLiteral("张三"));
    // Until a photo is taken, a picture stands in for it, not a file name.
    EXPECT_TRUE(screen->photoImageView()->text().isEmpty());
    EXPECT_FALSE(screen->photoImageView()->pixmap(Qt::ReturnByValue).isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->address().isEmpty(); }, 10000));
    EXPECT_EQ(screen->locationOnLabel()->text(), QStringLiteral("上海市黄浦区南京东路"));
    EXPECT_EQ(screen->locationOffLabel()->text(), screen->locationOnLabel()->text());
    screen->setPhoto(photo());
    const QString pressedAt = screen->dayAndTime();
    screen->signinBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("签到成功"))) << messages_.join('|').toStdString();
    EXPECT_TRUE(messages_.contains(QStringLiteral("正在签到")));

    // The upload: one "checkImage" part as an inspection picture.
    const auto uploads = requestsTo("/Inspect.aspx");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NE(uploads[0].query.find("ImageType=1"), std::string::npos);
    EXPECT_EQ(uploads[0].files, 1u);

    // The record: the session cookie, the member types, the digest the service checked.
    const auto posts = requestsTo("/api/Attendance/Sign");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].cookie.find("ASP.NET_SessionId="), std::string::npos);
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(posts[0].body)).object();
    EXPECT_TRUE(json.value("type").isDouble());
    EXPECT_TRUE(json.value("lng").isString());
    EXPECT_TRUE(json.value("lat").isString());
    EXPECT_EQ(json.value("remark").toString(), QStringLiteral(""));
    EXPECT_EQ(json.value("time").toString().left(16), pressedAt.left(16));
    const auto stored = web_->service().model().attendance;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].type, 1);
    EXPECT_EQ(stored[0].addr, "上海市黄浦区南京东路");
    EXPECT_FALSE(stored[0].images.empty());
    EXPECT_EQ(stored[0].lat, "31.230400");
    EXPECT_EQ(stored[0].lng, "121.473700");
}

TEST_F(AttendanceScreenTest, ThePhotoIsCheckedBeforeTheAddress) {
    signIn();
    platform::setDefaultGeocoder(std::make_shared<SilentGeocoder>());  // no address comes yet
    KXPersonCheckController* screen = open();
    screen->signinBtnPressed();
    EXPECT_EQ(messages_.value(0), QStringLiteral("请拍摄一张照片"));
    screen->setPhoto(photo());
    screen->signoutBtnPressed();
    EXPECT_EQ(messages_.value(1), QStringLiteral("正在获取地理位置"));
    // With an address but no photo, the photo is still what is asked for.
    KXPersonCheckController* second = new KXPersonCheckController(*context_);
    QStringList more;
    QObject::connect(second, &KXPersonCheckController::messageShown,
                     [&](const QString& t) { more << t; });
    nav_->pushScreen(second, false);
    platform::setDefaultGeocoder(geocoder_);
    QList<QGeoPositionInfo> at{QGeoPositionInfo(QGeoCoordinate(31.23, 121.47), QDateTime())};
    geocoder_->setFallback({platform::Placemark{"上海市", "上海市", "黄浦区", "外滩"}}, 0);
    second->locationManagerDidUpdateLocations(at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second->address().isEmpty(); }, 5000));
    second->signinBtnPressed();
    EXPECT_EQ(more.value(0), QStringLiteral("请拍摄一张照片"));
    QTest::qWait(100);
    EXPECT_EQ(requests("/Inspect.aspx"), 0u);
    EXPECT_EQ(requests("/api/Attendance/Sign"), 0u);
}

struct UploadCase {
    const char* name;
    const char* reply;
};

class RefusedUploads : public AttendanceScreenTest,
                       public ::testing::WithParamInterface<UploadCase> {};

TEST_P(RefusedUploads, PostNothing) {
    signIn();
    kx::sim::web_fault_t fault;
    fault.status = 200;
    fault.content_type = "text/plain";
    fault.body = GetParam().reply;
    web_->service().set_fault("/Inspect.aspx", fault);
    KXPersonCheckController* screen = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->address().isEmpty(); }, 10000));
    screen->setPhoto(photo());
    screen->signinBtnPressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests("/Inspect.aspx") == 1; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages_.size() >= 2; }, 10000));
    QTest::qWait(200);
    EXPECT_EQ(requests("/api/Attendance/Sign"), 0u);
    EXPECT_FALSE(messages_.contains(QStringLiteral("签到成功")));
    // The mark comes with its reason.
    EXPECT_EQ(messages_.last(), QStringLiteral("上传图片失败"));
    EXPECT_TRUE(screen->hasPhoto());
}

INSTANTIATE_TEST_SUITE_P(Replies, RefusedUploads,
                         ::testing::Values(UploadCase{"error", "ERROR&hash;"},
                                           UploadCase{"okWithoutName", "OK&;https://x/"},
                                           UploadCase{"okWithoutAnything", "OK"},
                                           UploadCase{"empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AttendanceScreenTest, ARefusedRecordShowsAnErrorAndSignOutItsOwnSuccess) {
    signIn();
    KXPersonCheckController* screen = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->address().isEmpty(); }, 10000));
    screen->setPhoto(photo());
    kx::sim::web_fault_t fault;
    fault.status = 200;
    fault.content_type = "application/json";
    fault.body = "{\"ResultCode\": 0}";
    fault.times = 1;
    web_->service().set_fault("/api/Attendance/Sign", fault);
    screen->signoutBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("错误")));
    // The screen stays as it was: the user may try again.
    EXPECT_TRUE(screen->hasPhoto());
    screen->signoutBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("签退成功")));
    EXPECT_EQ(web_->service().model().attendance.size(), 1u);
    EXPECT_EQ(web_->service().model().attendance[0].type, 2);
}

TEST_F(AttendanceScreenTest, TheClockRunsOnlyWhileShownWithOneTimerAfterComingBack) {
    accountTiming().clockTick = std::chrono::milliseconds(50);
    KXPersonCheckController* screen = open();
    ASSERT_TRUE(screen->isClockRunning());
    const QString before = screen->dayAndTime();
    ASSERT_FALSE(before.isEmpty());
    nav_->pushScreen(new platform::Screen, false);
    EXPECT_FALSE(screen->isClockRunning());
    nav_->popScreen(false);
    ASSERT_TRUE(screen->isClockRunning());
    int active = 0;
    for (QTimer* t : screen->findChildren<QTimer*>())
        active += t->isActive() && t->interval() == 50;
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->timeLabel()->text().size() == 8; }, 2000));
}

TEST_F(AttendanceScreenTest, LocationServicesOffShowTheAlertAndTakeNoPhoto) {
    platform::locationSettings().servicesEnabled = false;
    KXPersonCheckController* screen = open();
    EXPECT_TRUE(messages_.contains(QStringLiteral("您的设备暂未开启定位服务!")));
    screen->signinBtnPressed();
    EXPECT_TRUE(messages_.contains(QStringLiteral("请拍摄一张照片")));
}

// No position in time, a geocoder that fails, one that stays silent: each is told once, and a
// press then says so instead of waiting for ever; nothing is sent.
TEST_F(AttendanceScreenTest, APositionOrAddressThatDoesNotComeInTimeIsAFailure) {
    accountTiming().geocodeTimeout = std::chrono::milliseconds(200);
    const auto replayed = platform::locationSettings().sourceFactory;
    enum class Fault { noPosition, geocoderFails, geocoderSilent };
    for (const Fault fault : {Fault::noPosition, Fault::geocoderFails, Fault::geocoderSilent}) {
        SCOPED_TRACE(int(fault));
        messages_.clear();
        // Where a position comes, it has all the time it needs: the address is what fails.
        accountTiming().positionTimeout =
            std::chrono::milliseconds(fault == Fault::noPosition ? 200 : 60000);
        platform::locationSettings().sourceFactory = replayed;
        if (fault == Fault::noPosition)
            platform::locationSettings().sourceFactory = [](QObject*) { return nullptr; };
        if (fault == Fault::geocoderFails) geocoder_->setFallback({}, 2);
        auto silent = std::make_shared<SilentGeocoder>();
        if (fault == Fault::geocoderSilent) platform::setDefaultGeocoder(silent);
        KXPersonCheckController* screen = open();
        const QString failed = QStringLiteral("请检查网络");
        ASSERT_TRUE(waitForMessage(failed, 10000)) << messages_.join('|').toStdString();
        EXPECT_TRUE(screen->locationFailed());
        EXPECT_TRUE(screen->address().isNull());
        screen->setPhoto(photo());
        screen->signinBtnPressed();
        EXPECT_EQ(messages_.count(failed), 2) << messages_.join('|').toStdString();
        EXPECT_FALSE(messages_.contains(QStringLiteral("正在获取地理位置")));
        EXPECT_EQ(requests("/Inspect.aspx"), 0u);
        if (fault == Fault::geocoderSilent) {
            EXPECT_GE(silent->asked, 1);
        }
        window_.reset();
    }
}

// An address that comes after a failure is used: the check-in goes ahead.
TEST_F(AttendanceScreenTest, AnAddressAfterAFailedOneIsUsed) {
    accountTiming().geocodeTimeout = std::chrono::milliseconds(200);
    geocoder_->script({}, 2);
    KXPersonCheckController* screen = open();
    ASSERT_TRUE(waitForMessage(QStringLiteral("请检查网络"), 10000));
    QList<QGeoPositionInfo> at{QGeoPositionInfo(QGeoCoordinate(31.23, 121.47), QDateTime())};
    screen->locationManagerDidUpdateLocations(at);  // the fallback answers: an address
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->address().isEmpty(); }, 5000));
    EXPECT_FALSE(screen->locationFailed());
    screen->setPhoto(photo());
    screen->signinBtnPressed();
    EXPECT_TRUE(messages_.contains(QStringLiteral("正在签到")));
}

// The address beside "签到" and "签退" has a place of its own: it wraps there, whole, and lies over
// neither button, for the demo's address as for a long one.
TEST_F(AttendanceScreenTest, TheAddressWrapsInItsOwnPlaceBesideTheButtons) {
    KXPersonCheckController* screen = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->address().isEmpty(); }, 10000));
    const QList<QGeoPositionInfo> at{
        QGeoPositionInfo(QGeoCoordinate(31.23, 121.47), QDateTime::currentDateTime())};
    // Longer than the screen has room for beside each button.
    const platform::Placemark longPlace{
        "新疆维吾尔自治区", "伊犁哈萨克自治州", "察布查尔锡伯自治县",
        "孙扎齐牛录乡 Sunzhaqi Niulu Township 国道218线与县道037线交叉口向东二百米路北"
        "察布查尔县第三中学对面 No. 88 Courtyard, East of the Junction of National Road 218 "
        "and County Road 037"};
    for (const platform::Placemark& place :
         {platform::Placemark{"上海市", "上海市", "黄浦区", "南京东路"}, longPlace}) {
        const QString text =
            attendanceAddress(place.province, place.city, place.district, place.street);
        geocoder_->script({place});
        screen->locationManagerDidUpdateLocations(at);
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->address() == text; }, 5000));
        // The new text's layout, once it has settled: every line of both addresses shows.
        const auto whole = [](const QLabel* label) {
            return label->height() >= label->heightForWidth(label->width());
        };
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return whole(screen->locationOnLabel()) && whole(screen->locationOffLabel()); },
            2000))
            << text.toStdString() << ": every line shows";
        const auto onScreen = [screen](const QWidget* w) {
            return QRect(w->mapTo(screen, QPoint(0, 0)), w->size());
        };
        for (QLabel* label : {screen->locationOnLabel(), screen->locationOffLabel()}) {
            ASSERT_EQ(label->text(), text);
            EXPECT_TRUE(label->isVisible());
            EXPECT_TRUE(label->wordWrap());
            const QRect r = onScreen(label);
            EXPECT_FALSE(r.intersects(onScreen(screen->signInButton())))
                << text.toStdString() << ": over 签到";
            EXPECT_FALSE(r.intersects(onScreen(screen->signOutButton())))
                << text.toStdString() << ": over 签退";
            EXPECT_LE(r.right(), screen->width()) << "within the screen's width";
            const QLabel* other = label == screen->locationOnLabel() ? screen->locationOffLabel()
                                                                     : screen->locationOnLabel();
            EXPECT_FALSE(r.intersects(onScreen(other))) << "nor over the other address";
        }
    }
}

TEST_F(AttendanceScreenTest, LocationErrorsShowTheirTexts) {
    KXPersonCheckController* screen = open();
    screen->locationManagerDidFail(platform::LocationError::denied);
    screen->locationManagerDidFail(platform::LocationError::network);
    screen->locationManagerDidFail(platform::LocationError::locationUnknown);
    EXPECT_EQ(messages_, (QStringList{"请在设置中打开定位服务", "请检查网络"}));
}

}  // namespace
