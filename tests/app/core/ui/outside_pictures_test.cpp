// Every way a picture from outside comes into the app core's screens and models, each met with a
// picture whose few bytes declare 30,000 x 30,000 pixels: the stored launch picture, the stored
// sign-in pictures, a thumbnail of a file, a photo of a file and a photo from the server. Each is
// read by the one size-checked reader, off the GUI thread (nothing is read while the global queue
// is held), refused undecoded, and the screen shows what it shows for a missing picture.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "core/app_image_settings.h"
#include "core/photo.h"
#include "core/ui/launch_view_controller.h"
#include "core/ui/login_view_controller.h"
#include "core/ui/patrol_image_list_view.h"
#include "net_test_support.h"
#include "platform/picture_banner.h"
#include "platform/user_defaults.h"
#include "test_app_services.h"
#include "test_support/declared_png.h"
#include "test_support/global_queue_hold.h"
#include "test_support/log_lines.h"

using namespace kx::app;

namespace {

// What the reader logs when it refuses the picture for its declared size.
bool refusedForItsSize() {
    return !kx_test::log_lines::containing(QStringLiteral("declares 30000x30000 pixels")).isEmpty();
}

class OutsidePictures;

struct WayIn {
    const char* name;
    // Starts the way in on a picture declaring 30,000 x 30,000 pixels.
    std::function<void(OutsidePictures&)> start;
    // What the screen or model shows once it gave the picture up: what it shows without one.
    std::function<bool(OutsidePictures&)> showsMissing;
};

class OutsidePictures : public ::testing::TestWithParam<WayIn> {
public:
    QTemporaryDir home;
    kx::test::pinned_service_t web;
    kx::test::TestAppServices services{home.path()};
    QString declaredFile(const QString& name) {
        const QString path = QDir(home.path()).filePath(name);
        EXPECT_TRUE(kx::test::writeDeclaredPng(path, 30000, 30000));
        return path;
    }
    QString launchFolder() {
        const QString folder = services.session.launchImagePath();
        QDir().mkpath(folder);
        return folder;
    }

    std::unique_ptr<QWidget> screen;
    std::unique_ptr<KXPatrolImageListView> grid;
    std::shared_ptr<KXPhoto> photo;
    std::unique_ptr<QSignalSpy> photoEnded;
};

const WayIn kWaysIn[] = {
    {"storedLaunchPicture",
     [](OutsidePictures& t) {
         const QString folder = t.launchFolder();
         QFile::rename(t.declaredFile(QStringLiteral("kLaunch.png")),
                       folder + QStringLiteral("/kLaunch.png"));
         t.services.defaults.setString(QStringLiteral("kFirstLaunch"), QStringLiteral("NO"));
         auto* launch = new KXLaunchViewController(t.services.defaults, folder);
         t.screen.reset(launch);
         launch->loadViewIfNeeded();
     },
     [](OutsidePictures& t) {
         // An empty launch screen.
         auto* launch = static_cast<KXLaunchViewController*>(t.screen.get());
         return launch->launchImageView()->pixmap(Qt::ReturnByValue).isNull();
     }},
    {"storedSignInPicture",
     [](OutsidePictures& t) {
         const QString folder = t.launchFolder();
         QFile::rename(t.declaredFile(QStringLiteral("kAdOneImage.png")),
                       folder + QStringLiteral("/kAdOneImage.png"));
         QImage second(60, 30, QImage::Format_RGB32);
         second.fill(Qt::blue);
         second.save(folder + QStringLiteral("/kAdTwoImage.png"), "JPEG");
         auto* login = new KXLoginViewController(t.services.context);
         t.screen.reset(login);
         login->loadViewIfNeeded();
     },
     [](OutsidePictures& t) {
         // The shipped picture in first place, the second picture after it.
         auto* login = static_cast<KXLoginViewController*>(t.screen.get());
         return login->pageImages().size() == 2 &&
                login->pageImages().first() == QStringLiteral(":login_ad_pic_1@2x") &&
                login->pageImages().last().endsWith(QStringLiteral("kAdTwoImage.png")) &&
                login->scrollView()->count() == 2;
     }},
    {"thumbnailOfAFile",
     [](OutsidePictures& t) {
         t.grid = std::make_unique<KXPatrolImageListView>(t.services.images);
         t.grid->setImageList({KXPhoto::photoWithURL(
             QUrl::fromLocalFile(t.declaredFile(QStringLiteral("image_cam_0.jpg"))))});
     },
     [](OutsidePictures& t) {
         // The thumbnail stays empty.
         return t.grid->thumbnail(0)->pixmap().isNull();
     }},
    {"photoOfAFile",
     [](OutsidePictures& t) {
         t.photo =
             KXPhoto::photoWithURL(QUrl::fromLocalFile(t.declaredFile(QStringLiteral("p.jpg"))));
         t.photoEnded = std::make_unique<QSignalSpy>(t.photo.get(), &KXPhoto::loadingDidEnd);
         t.photo->loadUnderlyingImageAndNotify();
     },
     [](OutsidePictures& t) {
         // The load ends, without a picture.
         return t.photoEnded->count() == 1 && t.photo->underlyingImage().isNull();
     }},
    {"photoFromTheServer",
     [](OutsidePictures& t) {
         t.photo = KXPhoto::photoWithURL(QUrl(t.web.base() + "/images/declared-huge.png"));
         t.photo->setImageLoader(&t.services.images);
         t.photoEnded = std::make_unique<QSignalSpy>(t.photo.get(), &KXPhoto::loadingDidEnd);
         t.photo->loadUnderlyingImageAndNotify();
     },
     [](OutsidePictures& t) {
         return t.photoEnded->count() == 1 && t.photo->underlyingImage().isNull() &&
                t.services.images.cachedImage(t.photo->photoURL()).isNull();
     }},
};

}  // namespace

TEST_P(OutsidePictures, AHugeDeclaredPictureIsRefusedOffTheGuiThread) {
    kx_test::log_lines log;
    const WayIn& way = GetParam();
    const auto refused = [&] { return refusedForItsSize() && way.showsMissing(*this); };
    {
        kx_test::global_queue_hold hold;
        ASSERT_TRUE(hold.held());
        way.start(*this);
        // Read on the GUI thread, the picture would be given up (or decoded) by now.
        EXPECT_FALSE(QTest::qWaitFor(refused, 500)) << "read on the GUI thread";
    }
    ASSERT_TRUE(QTest::qWaitFor(refused, 15000))
        << "refused for its declared size: " << refusedForItsSize();
}

INSTANTIATE_TEST_SUITE_P(WaysIn, OutsidePictures, ::testing::ValuesIn(kWaysIn),
                         [](const ::testing::TestParamInfo<WayIn>& info) {
                             return std::string(info.param.name);
                         });
