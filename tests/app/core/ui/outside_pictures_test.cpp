// Every way a picture from outside comes into the app core's screens and models: the stored
// launch picture, the stored sign-in pictures, a thumbnail of a file, a photo of a file, a photo
// and a head picture from the server. Met with a picture whose few bytes declare 30,000 x 30,000
// pixels, each reads it by the one size-checked reader, off the GUI thread (nothing is read while
// the global queue is held), refuses it undecoded, and the screen shows what it shows for a
// missing picture. Met with a photo declaring 8,192 x 8,192, each holds it no larger than its
// place shows it.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "core/app_image_settings.h"
#include "core/photo.h"
#include "core/ui/contact_cells.h"
#include "core/ui/launch_view_controller.h"
#include "core/ui/login_view_controller.h"
#include "core/ui/patrol_image_list_view.h"
#include "net_test_support.h"
#include "platform/avatar_view.h"
#include "platform/picture_banner.h"
#include "platform/picture_uses.h"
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

// The picture a way in meets: its bytes in a file, or the name the simulated service serves it
// by.
struct OutsidePicture {
    QByteArray bytes;
    QString served;
};

struct WayIn {
    const char* name;
    platform::PictureUse use;
    // Starts the way in on `picture`.
    std::function<void(OutsidePictures&, const OutsidePicture& picture)> start;
    // What the screen or model shows once it gave the picture up: what it shows without one.
    std::function<bool(OutsidePictures&)> showsMissing;
    // The picture the screen or model holds from outside (null while it has none).
    std::function<QImage(OutsidePictures&)> shown;
};

// A failure names the way in, not its bytes.
void PrintTo(const WayIn& way, std::ostream* out) {
    *out << way.name;
}

class OutsidePictures : public ::testing::TestWithParam<WayIn> {
public:
    QTemporaryDir home;
    kx::test::pinned_service_t web;
    kx::test::TestAppServices services{home.path()};
    QString pictureFile(const QString& name, const OutsidePicture& picture) {
        const QString path = QDir(home.path()).filePath(name);
        EXPECT_TRUE(kx::test::writePictureBytes(path, picture.bytes));
        return path;
    }
    QString launchFolder() {
        const QString folder = services.session.launchImagePath();
        QDir().mkpath(folder);
        return folder;
    }

    std::unique_ptr<QWidget> screen;
    std::unique_ptr<KXPatrolImageListView> grid;
    std::unique_ptr<KXContactTableViewCell> contact;
    std::shared_ptr<KXPhoto> photo;
    std::unique_ptr<QSignalSpy> photoEnded;
};

QImage imageOf(const QPixmap& pixmap) {
    return pixmap.isNull() ? QImage() : pixmap.toImage();
}

const WayIn kWaysIn[] = {
    {"storedLaunchPicture", platform::PictureUse::startPicture,
     [](OutsidePictures& t, const OutsidePicture& picture) {
         const QString folder = t.launchFolder();
         QFile::rename(t.pictureFile(QStringLiteral("kLaunch.png"), picture),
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
     },
     [](OutsidePictures& t) {
         auto* launch = static_cast<KXLaunchViewController*>(t.screen.get());
         return imageOf(launch->launchImageView()->pixmap(Qt::ReturnByValue));
     }},
    {"storedSignInPicture", platform::PictureUse::startPicture,
     [](OutsidePictures& t, const OutsidePicture& picture) {
         const QString folder = t.launchFolder();
         QFile::rename(t.pictureFile(QStringLiteral("kAdOneImage.png"), picture),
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
     },
     [](OutsidePictures& t) {
         auto* login = static_cast<KXLoginViewController*>(t.screen.get());
         return !login->pageImages().isEmpty() &&
                        login->pageImages().first().endsWith(QStringLiteral("kAdOneImage.png"))
                    ? login->scrollView()->image(0)
                    : QImage();
     }},
    {"thumbnailOfAFile", platform::PictureUse::thumbnail,
     [](OutsidePictures& t, const OutsidePicture& picture) {
         t.grid = std::make_unique<KXPatrolImageListView>(t.services.images);
         t.grid->setImageList({KXPhoto::photoWithURL(
             QUrl::fromLocalFile(t.pictureFile(QStringLiteral("image_cam_0.jpg"), picture)))});
     },
     [](OutsidePictures& t) {
         // The thumbnail stays empty.
         return t.grid->thumbnail(0)->pixmap().isNull();
     },
     [](OutsidePictures& t) { return imageOf(t.grid->thumbnail(0)->pixmap()); }},
    {"photoOfAFile", platform::PictureUse::cameraPhoto,
     [](OutsidePictures& t, const OutsidePicture& picture) {
         t.photo = KXPhoto::photoWithURL(
             QUrl::fromLocalFile(t.pictureFile(QStringLiteral("p.jpg"), picture)));
         t.photoEnded = std::make_unique<QSignalSpy>(t.photo.get(), &KXPhoto::loadingDidEnd);
         t.photo->loadUnderlyingImageAndNotify();
     },
     [](OutsidePictures& t) {
         // The load ends, without a picture.
         return t.photoEnded->count() == 1 && t.photo->underlyingImage().isNull();
     },
     [](OutsidePictures& t) { return t.photo->underlyingImage(); }},
    {"photoFromTheServer", platform::PictureUse::photo,
     [](OutsidePictures& t, const OutsidePicture& picture) {
         t.photo = KXPhoto::photoWithURL(QUrl(t.web.base() + "/images/" + picture.served));
         t.photo->setImageLoader(&t.services.images);
         t.photoEnded = std::make_unique<QSignalSpy>(t.photo.get(), &KXPhoto::loadingDidEnd);
         t.photo->loadUnderlyingImageAndNotify();
     },
     [](OutsidePictures& t) {
         return t.photoEnded->count() == 1 && t.photo->underlyingImage().isNull() &&
                t.services.images.memory()->count() == 0;
     },
     [](OutsidePictures& t) { return t.photo->underlyingImage(); }},
    {"headPictureFromTheServer", platform::PictureUse::avatar,
     [](OutsidePictures& t, const OutsidePicture& picture) {
         // Head pictures come under the system's trust, except on the service's own host.
         t.services.http.setServiceHosts({QStringLiteral("127.0.0.1")});
         t.contact = std::make_unique<KXContactTableViewCell>(t.services.images);
         auto user = std::make_shared<KXUserInfo>();
         user->nickName = QStringLiteral("李四");
         user->avatar = t.web.base() + "/images/" + picture.served;
         t.contact->setCellUserInfo(user);
     },
     [](OutsidePictures& t) {
         // The row keeps its empty head.
         return t.contact->avatarView()->image().isNull() &&
                t.services.images.memory()->count() == 0;
     },
     [](OutsidePictures& t) { return t.contact->avatarView()->image(); }},
};

}  // namespace

TEST_P(OutsidePictures, AHugeDeclaredPictureIsRefusedOffTheGuiThread) {
    kx_test::log_lines log;
    const WayIn& way = GetParam();
    const auto refused = [&] { return refusedForItsSize() && way.showsMissing(*this); };
    {
        kx_test::global_queue_hold hold;
        ASSERT_TRUE(hold.held());
        way.start(*this, {kx::test::pngDeclaring(30000, 30000), "declared-huge.png"});
        // Read on the GUI thread, the picture would be given up (or decoded) by now.
        EXPECT_FALSE(QTest::qWaitFor(refused, 500)) << "read on the GUI thread";
    }
    ASSERT_TRUE(QTest::qWaitFor(refused, 15000))
        << "refused for its declared size: " << refusedForItsSize();
}

// A photo declaring 8,192 x 8,192 pixels (the service's a thumbnail's few bytes declaring as
// much) is held no larger than the place it shows in, on this screen, asks.
TEST_P(OutsidePictures, APictureDeclaring8192IsHeldAtTheSizeItsPlaceShows) {
    const WayIn& way = GetParam();
    way.start(*this, {kx::test::photoJpegDeclaring(8192, 8192), "declared-8192.jpg"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !way.shown(*this).isNull(); }, 15000));
    const platform::PictureLimits limits = platform::pictureLimits(way.use);
    const QImage shown = way.shown(*this);
    EXPECT_EQ(shown.size(), platform::pictureReadSize({8192, 8192}, limits));
    EXPECT_LE(shown.width(), limits.shownSize.width());
    EXPECT_LE(shown.height(), limits.shownSize.height());
    EXPECT_LE(services.images.memory()->bytes(), services.images.memory()->budget());
}

INSTANTIATE_TEST_SUITE_P(WaysIn, OutsidePictures, ::testing::ValuesIn(kWaysIn),
                         [](const ::testing::TestParamInfo<WayIn>& info) {
                             return std::string(info.param.name);
                         });
