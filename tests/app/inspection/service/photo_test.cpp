// The photo model: a load from a file, from http and https addresses, and from an address that
// fails each end with exactly one end notification (and one signal), at a later turn of the
// event loop; so do the loads that cannot start (no address, a photo-library address), with
// their reason. A picture given in memory is taken before the address, a loaded photo only
// tells the end again, an annotated one is read from the file system, and web loads tell their
// progress with the photo.
#include "core/photo.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <thread>

#include "net_test_support.h"
#include "platform/http_client.h"
#include "platform/image_loader.h"
#include "platform/notification_center.h"

using namespace kx::app;
using kx::test::pinned_service_t;

namespace {

// Counts the end notifications and signals of one photo, and its progress notifications.
class EndWatch {
public:
    explicit EndWatch(KXPhoto& photo) : photo_(photo) {
        auto& center = platform::NotificationCenter::defaultCenter();
        center.addObserver(
            QLatin1String(kPhotoLoadingDidEndNotification),
            [this](const platform::Notification& n) {
                if (KXPhoto::fromBusObject(n.object) == &photo_) ++notified;
            },
            &owner_);
        center.addObserver(
            QLatin1String(kPhotoProgressNotification),
            [this](const platform::Notification& n) {
                const QVariantMap map = n.object.toMap();
                if (KXPhoto::fromBusObject(n.object) != &photo_) return;
                fractions.push_back(map.value(QStringLiteral("progress")).toFloat());
                EXPECT_EQ(map.value(QStringLiteral("progress")).userType(), int(QMetaType::Float));
            },
            &owner_);
        QObject::connect(&photo, &KXPhoto::loadingDidEnd, &owner_, [this] { ++signalled; });
    }

    // Asks for a load and waits for its end; the end never comes inside the call.
    void loadAndWait() {
        const int before = notified;
        photo_.loadUnderlyingImageAndNotify();
        EXPECT_EQ(notified, before) << "ended inside the request";
        EXPECT_TRUE(QTest::qWaitFor([&] { return notified > before; }, 10000));
        QTest::qWait(30);  // no second end follows
        EXPECT_EQ(notified, before + 1);
        EXPECT_EQ(signalled, notified);
        EXPECT_FALSE(photo_.isLoading());
    }

    int notified = 0;
    int signalled = 0;
    std::vector<float> fractions;

private:
    KXPhoto& photo_;
    QObject owner_;
};

QImage picture(QColor colour, QSize size = {6, 4}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class PhotoModel : public testing::Test {
protected:
    PhotoModel() : images(client, cache.path()) {}

    QUrl webAddress(const QString& base, const QString& name) const {
        return QUrl(base + QStringLiteral("/images/") + name);
    }

    std::unique_ptr<KXPhoto> photoAt(const QUrl& url) {
        auto photo = std::make_unique<KXPhoto>(url);
        photo->setImageLoader(&images);
        return photo;
    }

    QTemporaryDir cache;
    QTemporaryDir files;
    platform::HttpClient client;
    platform::ImageLoader images;
};

}  // namespace

TEST_F(PhotoModel, FileLoadEndsOnceWithThePicture) {
    const QString path = files.filePath(QStringLiteral("image_cam_0.jpg"));
    ASSERT_TRUE(picture(Qt::red).save(path));
    auto photo = photoAt(QUrl::fromLocalFile(path));
    EXPECT_FALSE(photo->emptyImage());
    EndWatch watch(*photo);
    watch.loadAndWait();
    EXPECT_EQ(photo->underlyingImage().size(), QSize(6, 4));
    EXPECT_TRUE(photo->loadError().isNull());
    EXPECT_TRUE(watch.fractions.empty());

    // Loaded: asking again only tells the end again, reading nothing.
    QFile::remove(path);
    watch.loadAndWait();
    EXPECT_EQ(photo->underlyingImage().size(), QSize(6, 4));
}

TEST_F(PhotoModel, PhotoReadOffTheMainThreadEndsOnTheMainThread) {
    // Reply readers may make their records on the global queue.
    const QString path = files.filePath(QStringLiteral("b.png"));
    ASSERT_TRUE(picture(Qt::red).save(path));
    std::shared_ptr<KXPhoto> photo;
    std::thread reader([&] { photo = KXPhoto::photoWithURL(QUrl::fromLocalFile(path)); });
    reader.join();
    EXPECT_EQ(photo->thread(), QCoreApplication::instance()->thread());
    EndWatch watch(*photo);
    watch.loadAndWait();
    EXPECT_FALSE(photo->underlyingImage().isNull());
}

TEST_F(PhotoModel, MissingFileEndsOnceWithoutAPicture) {
    auto photo = photoAt(QUrl::fromLocalFile(files.filePath(QStringLiteral("gone.jpg"))));
    EndWatch watch(*photo);
    watch.loadAndWait();
    EXPECT_TRUE(photo->underlyingImage().isNull());
    EXPECT_FALSE(photo->loadError().isNull());
}

TEST_F(PhotoModel, HttpsLoadEndsOnceAndTellsItsProgress) {
    pinned_service_t web;
    auto photo = photoAt(webAddress(web.base(), QStringLiteral("r13a.jpg")));
    EndWatch watch(*photo);
    watch.loadAndWait();
    EXPECT_EQ(photo->underlyingImage().size(), QSize(4, 4));
    ASSERT_FALSE(watch.fractions.empty());
    EXPECT_FLOAT_EQ(watch.fractions.back(), 1.0f);
}

TEST_F(PhotoModel, HttpLoadEndsOnce) {
    kx::sim::web_service_t plain(kx::sim::web_config_t{});  // no certificate: plain http
    auto photo = photoAt(
        webAddress(QString::fromStdString(plain.base_address()), QStringLiteral("shop.png")));
    ASSERT_EQ(photo->photoURL().scheme(), QStringLiteral("http"));
    EndWatch watch(*photo);
    watch.loadAndWait();
    EXPECT_EQ(photo->underlyingImage().size(), QSize(4, 4));
}

TEST_F(PhotoModel, FailingAddressesEndOnceWithTheirReason) {
    pinned_service_t web;
    for (const char* name : {"missing.jpg", "broken.jpg"}) {
        auto photo = photoAt(webAddress(web.base(), QString::fromLatin1(name)));
        EndWatch watch(*photo);
        watch.loadAndWait();
        EXPECT_TRUE(photo->underlyingImage().isNull()) << name;
        EXPECT_FALSE(photo->loadError().isNull()) << name;
    }
    // Nobody listens there.
    auto refused = photoAt(QUrl(QStringLiteral("http://127.0.0.1:1/a.jpg")));
    EndWatch watch(*refused);
    watch.loadAndWait();
    EXPECT_TRUE(refused->underlyingImage().isNull());
}

TEST_F(PhotoModel, LoadsThatCannotStartStillEndOnce) {
    KXPhoto empty;
    EXPECT_TRUE(empty.emptyImage());
    EndWatch emptyWatch(empty);
    emptyWatch.loadAndWait();
    EXPECT_EQ(empty.loadError(), KXPhoto::noAddressText());

    for (const char* address : {"assets-library://asset/asset.JPG?id=1", "ASSETS-LIBRARY://x"}) {
        auto library = photoAt(QUrl(QString::fromLatin1(address)));
        EndWatch watch(*library);
        watch.loadAndWait();
        EXPECT_EQ(library->loadError(), KXPhoto::photoLibraryText()) << address;
    }
}

// A web address needs the loader its owner hands it: without one the load ends at once, with
// nothing asked of any server; a file needs none.
TEST_F(PhotoModel, WebLoadWithoutALoaderEndsOnceWithoutAPicture) {
    pinned_service_t web;
    KXPhoto orphan(webAddress(web.base(), QStringLiteral("r13a.jpg")));
    EXPECT_EQ(orphan.imageLoader(), nullptr);
    EndWatch watch(orphan);
    watch.loadAndWait();
    EXPECT_TRUE(orphan.underlyingImage().isNull());
    EXPECT_EQ(orphan.loadError(), KXPhoto::noLoaderText());
    EXPECT_EQ(web.service().count("/images/r13a.jpg"), 0u);

    // Given one, the same record loads.
    orphan.setImageLoader(&images);
    EXPECT_EQ(orphan.imageLoader(), &images);
    watch.loadAndWait();
    EXPECT_EQ(orphan.underlyingImage().size(), QSize(4, 4)) << orphan.loadError().toStdString();

    const QString path = files.filePath(QStringLiteral("local.png"));
    ASSERT_TRUE(picture(Qt::blue).save(path));
    KXPhoto file(QUrl::fromLocalFile(path));
    EndWatch fileWatch(file);
    fileWatch.loadAndWait();
    EXPECT_FALSE(file.underlyingImage().isNull());
}

TEST_F(PhotoModel, PictureInMemoryIsTakenBeforeTheAddress) {
    pinned_service_t web;
    auto photo = photoAt(webAddress(web.base(), QStringLiteral("r1.jpg")));
    photo->setImage(picture(Qt::blue, {3, 3}));
    EndWatch watch(*photo);
    watch.loadAndWait();
    EXPECT_EQ(photo->underlyingImage().size(), QSize(3, 3));
    EXPECT_EQ(web.service().count("/images/r13a.jpg"), 0u);
}

TEST_F(PhotoModel, AnnotatedPhotoIsReadFromTheFileSystem) {
    // An annotated photo's address names the file it was written to, even when it was a web
    // address: its path is read locally and the service is not asked.
    pinned_service_t web;
    const QString path = files.filePath(QStringLiteral("image_20260301.png"));
    ASSERT_TRUE(picture(Qt::green, {5, 5}).save(path));
    QUrl address(web.base());
    address.setPath(path);
    auto photo = photoAt(address);
    photo->setImageEditted(true);
    EndWatch watch(*photo);
    watch.loadAndWait();
    EXPECT_EQ(photo->underlyingImage().size(), QSize(5, 5));
    EXPECT_EQ(web.service().requests().size(), 0u);
}

TEST_F(PhotoModel, RequestsWhileLoadingShareTheOneEnd) {
    pinned_service_t web;
    auto photo = photoAt(webAddress(web.base(), QStringLiteral("shared.jpg")));
    EndWatch watch(*photo);
    photo->loadUnderlyingImageAndNotify();
    photo->loadUnderlyingImageAndNotify();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.notified > 0; }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(watch.notified, 1);
    EXPECT_EQ(web.service().count("/images/shared.jpg"), 1u);
}

TEST_F(PhotoModel, PhotoGoneWhileLoadingEndsNothing) {
    pinned_service_t web;
    kx::sim::web_fault_t slow;
    slow.stall = true;
    web.service().set_fault("/images/slow.jpg", slow);
    int ended = 0;
    QObject owner;
    platform::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(kPhotoLoadingDidEndNotification),
        [&](const platform::Notification&) { ++ended; }, &owner);
    {
        auto photo = photoAt(webAddress(web.base(), QStringLiteral("slow.jpg")));
        photo->loadUnderlyingImageAndNotify();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return web.service().count("/images/slow.jpg") == 1; }, 10000));
        const QString path = files.filePath(QStringLiteral("a.png"));
        ASSERT_TRUE(picture(Qt::red).save(path));
        auto file = photoAt(QUrl::fromLocalFile(path));
        file->loadUnderlyingImageAndNotify();
    }
    web.service().clear_faults();
    QTest::qWait(300);
    EXPECT_EQ(ended, 0);
}

// The user annotated the photo while its original was still coming: the original that arrives
// after does not replace the annotation (which the send would then upload as the original).
TEST_F(PhotoModel, ALoadThatEndsAfterAnAnnotationKeepsTheAnnotation) {
    pinned_service_t web;
    kx::sim::web_fault_t slow;
    slow.stall = true;
    web.service().set_fault("/images/late.jpg", slow);
    auto photo = photoAt(webAddress(web.base(), QStringLiteral("late.jpg")));
    EndWatch watch(*photo);
    photo->loadUnderlyingImageAndNotify();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return web.service().count("/images/late.jpg") == 1; }, 10000));
    const QImage annotated = picture(Qt::blue, {8, 8});
    photo->setUnderlyingImage(annotated);
    photo->setImageEditted(true);
    web.service().clear_faults();  // the original comes now
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.notified == 1; }, 10000));
    EXPECT_EQ(photo->underlyingImage(), annotated);
    EXPECT_TRUE(photo->imageEditted());
    EXPECT_TRUE(photo->loadError().isNull());
    // A load asked for afterwards keeps it too.
    watch.loadAndWait();
    EXPECT_EQ(photo->underlyingImage(), annotated);
}
