// The picture pieces of the inspection and message rows: the thumbnail grid's size table and
// layout (nine thumbnails, squares of 80 with gaps of 10, two columns for exactly four, one
// larger picture alone), what each kind of photo shows, taps with their index; the tappable
// picture that takes no taps until switched on; the tie between an item and its toggle button;
// the single-picture screen.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/ui/common_image_view.h"
#include "core/ui/patrol_image_list_view.h"
#include "inspection/ui/image_view_controller.h"
#include "inspection/ui/inspection_scenes.h"
#include "inspection/ui/patrol_type_button.h"
#include "net_test_support.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "test_app_services.h"

using namespace kx::app;
using kx::test::pinned_service_t;

namespace {

struct SizeCase {
    qint64 count;
    int width, height;
};

class ThumbnailGridSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ThumbnailGridSize, ReservesTheTableSize) {
    // With up to nine photos the sides are 10 + 90 per column and 10 + 90 per row, since each
    // square of 80 brings a gap of 10. Five photos take three columns and two rows: 280 x 190.
    // Four take two columns: 190 x 190. No photos give the two-column width with no rows: 190 x
    // 10. Above nine the size stays at 280 x 280.
    EXPECT_EQ(KXPatrolImageListView::sizeOfViewWithImageCount(GetParam().count),
              QSize(GetParam().width, GetParam().height));
}

INSTANTIATE_TEST_SUITE_P(Counts, ThumbnailGridSize,
                         testing::Values(SizeCase{0, 190, 10}, SizeCase{1, 100, 100},
                                         SizeCase{2, 190, 100}, SizeCase{3, 280, 100},
                                         SizeCase{4, 190, 190}, SizeCase{5, 280, 190},
                                         SizeCase{6, 280, 190}, SizeCase{7, 280, 280},
                                         SizeCase{8, 280, 280}, SizeCase{9, 280, 280},
                                         SizeCase{10, 280, 280}, SizeCase{100, 280, 280}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                             // Gives names such as Photos4. Test names must be unique, so each
                             // count may appear only once in the table.
                             return "Photos" + std::to_string(info.param.count);
                         });

// The photo carries its picture and the edited mark, so it can be shown without a load. The 8 x 8
// size sets it apart from the 6 x 6 file and the 4 x 4 web picture used below.
std::shared_ptr<KXPhoto> editedPhoto(const QUrl& address, QColor colour) {
    auto photo = KXPhoto::photoWithURL(address);
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(colour);
    photo->setUnderlyingImage(picture);
    photo->setImageEditted(true);
    return photo;
}

QList<std::shared_ptr<KXPhoto>> editedPhotos(int n) {
    QList<std::shared_ptr<KXPhoto>> photos;
    for (int i = 0; i < n; ++i)
        photos.append(
            editedPhoto(QUrl(QStringLiteral("https://127.0.0.1:1/%1.jpg").arg(i)), Qt::red));
    return photos;
}

class ImageViews : public testing::Test {
protected:
    ImageViews() : services(folder.path()) {}

    // The layout test never shows the grid, so isVisible() would be false for every thumbnail.
    // isVisibleTo() tells whether a thumbnail would appear if the grid did.
    int shown(const KXPatrolImageListView& grid) const {
        int n = 0;
        for (int k = 0; k < KXPatrolImageListView::kThumbnails; ++k)
            n += grid.thumbnail(k)->isVisibleTo(&grid);
        return n;
    }

    QTemporaryDir folder;
    kx::test::TestAppServices services;
};

}  // namespace

TEST_F(ImageViews, ThumbnailsAreLaidOutByCount) {
    // One grid is used for all the counts, so each step also checks that nothing is left over from
    // the layout before it.
    KXPatrolImageListView grid(services.images);
    grid.resize(280, 280);

    grid.setImageList(editedPhotos(4));  // a 2 x 2 square
    EXPECT_EQ(shown(grid), 4);
    // Squares start every 90 points from 10. With four photos the third one wraps to the second
    // row at (10, 100), where three columns would have put it at (190, 10).
    EXPECT_EQ(grid.thumbnail(0)->geometry(), QRect(10, 10, 80, 80));
    EXPECT_EQ(grid.thumbnail(1)->geometry(), QRect(100, 10, 80, 80));
    EXPECT_EQ(grid.thumbnail(2)->geometry(), QRect(10, 100, 80, 80));
    EXPECT_EQ(grid.thumbnail(3)->geometry(), QRect(100, 100, 80, 80));
    EXPECT_TRUE(grid.paintsBackground());
    EXPECT_TRUE(grid.thumbnail(0)->fills());

    grid.setImageList(editedPhotos(5));  // a row of three and a row of two
    EXPECT_EQ(shown(grid), 5);
    EXPECT_EQ(grid.thumbnail(2)->geometry(), QRect(190, 10, 80, 80));
    // Index 4 is row 1, column 1 in three columns: 4 / 3 = 1 with remainder 1, so x and y are both
    // 10 + 90 = 100.
    EXPECT_EQ(grid.thumbnail(4)->geometry(), QRect(100, 100, 80, 80));

    grid.setImageList(editedPhotos(10));  // only the first nine
    EXPECT_EQ(shown(grid), 9);
    EXPECT_EQ(grid.thumbnail(8)->geometry(), QRect(190, 190, 80, 80));
    // The grid keeps the whole list and limits only what it shows.
    EXPECT_EQ(grid.imageList().size(), 10);

    grid.setImageList(editedPhotos(2));  // fewer than before: the rest hide
    EXPECT_EQ(shown(grid), 2);
    EXPECT_EQ(grid.thumbnail(1)->geometry(), QRect(100, 10, 80, 80));

    grid.setImageList(editedPhotos(1));  // one, larger and whole, on a clear ground
    EXPECT_EQ(shown(grid), 1);
    EXPECT_EQ(grid.thumbnail(0)->geometry(), QRect(0, 0, 100, 100));
    EXPECT_FALSE(grid.thumbnail(0)->fills());
    EXPECT_FALSE(grid.paintsBackground());

    grid.setImageList({});  // none: all hidden, the ground as it was
    EXPECT_EQ(shown(grid), 0);
    EXPECT_FALSE(grid.paintsBackground());
    // Three photos bring the painted ground back, so this time the empty list leaves it painted.
    // An empty list hides the thumbnails and does not decide about the ground.
    grid.setImageList(editedPhotos(3));
    grid.setImageList({});
    EXPECT_TRUE(grid.paintsBackground());
}

TEST_F(ImageViews, EachKindOfPhotoShowsItsPicture) {
    pinned_service_t web;
    const QString file = folder.filePath(QStringLiteral("image_cam_0.jpg"));
    QImage green(6, 6, QImage::Format_RGB32);
    green.fill(Qt::green);
    ASSERT_TRUE(green.save(file));

    KXPatrolImageListView grid(services.images);
    const QUrl webPicture(web.base() + QStringLiteral("/images/r11a.jpg"));
    // An annotated photo shows its annotated picture at once, even with a web address.
    const auto edited =
        editedPhoto(QUrl(web.base() + QStringLiteral("/images/edited.jpg")), Qt::blue);
    grid.setImageList(
        {edited, KXPhoto::photoWithURL(QUrl::fromLocalFile(file)),
         KXPhoto::photoWithURL(webPicture),
         KXPhoto::photoWithURL(QUrl::fromLocalFile(folder.filePath(QStringLiteral("gone.jpg"))))});
    // Checked before the event loop runs again, so the annotated picture has to be set inside
    // setImageList itself.
    EXPECT_EQ(grid.thumbnail(0)->pixmap().size(), QSize(8, 8));
    // The web thumbnail shows the placeholder until its picture comes.
    EXPECT_EQ(grid.thumbnail(2)->pixmap().size(), KXPatrolImageListView::placeholderImage().size());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return grid.thumbnail(1)->pixmap().size() == QSize(6, 6); }, 10000));
    // The sizes show which source filled a thumbnail: 6 x 6 is the file and 4 x 4 the web picture.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return grid.thumbnail(2)->pixmap().size() == QSize(4, 4); }, 10000));
    // There is no signal for a picture that does not come, so a fixed pause gives a wrong one time
    // to appear.
    QTest::qWait(50);  // nothing comes: a missing file leaves it empty
    EXPECT_TRUE(grid.thumbnail(3)->pixmap().isNull());
    EXPECT_EQ(web.service().count("/images/edited.jpg"), 0u);

    // A failed web load keeps the placeholder.
    grid.setImageList(
        {KXPhoto::photoWithURL(QUrl(web.base() + QStringLiteral("/images/missing.jpg")))});
    // Waiting for the request first makes sure the load was really tried. Without it the
    // placeholder could still be there only because nothing had started.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return web.service().count("/images/missing.jpg") == 1; }, 10000));
    QTest::qWait(100);  // nothing comes in place of the placeholder
    EXPECT_EQ(grid.thumbnail(0)->pixmap().size(), KXPatrolImageListView::placeholderImage().size());
}

TEST_F(ImageViews, LateFilePictureDoesNotOverwriteANewerPhoto) {
    const QString file = folder.filePath(QStringLiteral("image_cam_0.jpg"));
    QImage big(30, 30, QImage::Format_RGB32);
    big.fill(Qt::green);
    ASSERT_TRUE(big.save(file));
    KXPatrolImageListView grid(services.images);
    // Nothing runs the event loop between the two calls, so the result for the first photo can
    // only be delivered after the second has taken the same thumbnail. It must then be checked
    // against the photo now shown, or the 30 x 30 picture would replace the 8 x 8 one.
    grid.setImageList({KXPhoto::photoWithURL(QUrl::fromLocalFile(file))});
    grid.setImageList(editedPhotos(1));  // before the file is read
    QTest::qWait(200);                   // nothing comes: the file's late picture is dropped
    EXPECT_EQ(grid.thumbnail(0)->pixmap().size(), QSize(8, 8));
}

TEST_F(ImageViews, TapOnAThumbnailTellsItsIndex) {
    KXPatrolImageListView grid(services.images);
    grid.resize(280, 280);
    grid.setImageList(editedPhotos(6));
    grid.show();
    QList<qint64> tapped;
    QObject::connect(&grid, &KXPatrolImageListView::selectedIndexTapped,
                     [&](qint64 index) { tapped.append(index); });
    // The point is in the thumbnail's own coordinates, the middle of a square of 80. The signal
    // carries the photo's place in the list, counted from 0.
    QTest::mouseClick(grid.thumbnail(5), Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mouseClick(grid.thumbnail(0), Qt::LeftButton, {}, QPoint(40, 40));
    // A quick second tap on the same thumbnail is a tap too.
    QTest::mouseClick(grid.thumbnail(0), Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(tapped, (QList<qint64>{5, 0, 0}));
}

TEST_F(ImageViews, TappablePictureTakesTapsOnceSwitchedOn) {
    KXCommonImageView view;
    view.resize(60, 60);
    // The signal carries this tag, which is how a receiver tells several such pictures apart.
    view.setTag(3);
    view.show();
    QList<qint64> tapped;
    QObject::connect(&view, &KXCommonImageView::selected, [&](qint64 tag) { tapped.append(tag); });
    EXPECT_FALSE(view.isUserInteractionEnabled());
    // The click still reaches the widget, and the view itself has to ignore it. The later list
    // with a single 3 also shows that this tap was not saved up.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_TRUE(tapped.isEmpty());
    view.setUserInteractionEnabled(true);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(tapped, (QList<qint64>{3}));
}

TEST(PatrolTypeButton, ShowsWritesAndKeepsItsItem) {
    auto item = std::make_shared<KXPatrolType>();
    item->typeId = QStringLiteral("311");
    // Watches the item without keeping it alive.
    std::weak_ptr<KXPatrolType> alive = item;
    QPushButton button(QStringLiteral("陈列"));
    EXPECT_EQ(patrolType(&button), nullptr);
    setPatrolType(&button, item);
    // Drops the test's own reference, so from here on only the button can keep the item alive.
    item.reset();
    ASSERT_FALSE(alive.expired()) << "the button keeps its item";
    EXPECT_EQ(patrolType(&button)->typeId, QStringLiteral("311"));
    EXPECT_FALSE(button.isChecked());

    int clicks = 0;
    // Looks at the item while the signal is being handled. A check after the click would also pass
    // if the item were updated only after the other receivers.
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        EXPECT_TRUE(patrolType(&button)->isSelected) << "the item is ticked before the row hears";
    });
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(alive.lock()->isSelected);

    // A row built again shows the tick its item carries.
    QPushButton rebuilt;
    // The tick is taken from the item when the two are tied, so a new button starts in the right
    // state without a click.
    setPatrolType(&rebuilt, alive.lock());
    EXPECT_TRUE(rebuilt.isChecked());
    QTest::mouseClick(&rebuilt, Qt::LeftButton);
    EXPECT_FALSE(alive.lock()->isSelected);

    // Another item replaces the first; the first no longer follows the button.
    auto other = std::make_shared<KXPatrolType>();
    // The last click left the button unticked and the new item starts unselected, so the next
    // click ticks both. If the tie to the first item remained, that item would be ticked as well.
    setPatrolType(&rebuilt, other);
    QTest::mouseClick(&rebuilt, Qt::LeftButton);
    EXPECT_TRUE(other->isSelected);
    // The first item still exists because the first button holds it, so lock() gives a valid
    // pointer here.
    EXPECT_FALSE(alive.lock()->isSelected);
}

TEST_F(ImageViews, SinglePictureScreenShowsThePictureInsideItsMargins) {
    pinned_service_t web;
    platform::Storyboard board(QStringLiteral("Main"));
    registerInspectionScenes(board, services.context);
    auto screen = board.instantiateAs<KXImageViewController>(QLatin1String(kImageViewScene));
    ASSERT_TRUE(screen);
    // The address is set before the view loads, so it is there when the load begins.
    screen->setImageUrl(web.base() + QStringLiteral("/images/r13a.jpg"));
    screen->resize(320, 504);
    screen->loadViewIfNeeded();
    screen->show();
    ASSERT_TRUE(screen->imageView());
    // A margin of 10 on the left and right leaves 320 - 20 = 300 for the picture, while the height
    // is used in full.
    EXPECT_EQ(screen->imageView()->geometry(), QRect(10, 0, 300, 504));
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isLoaded(); }, 10000));
    EXPECT_EQ(screen->imageView()->pixmap().size(), QSize(4, 4));
    EXPECT_FALSE(screen->imageView()->fills());
    // The progress overlay has to be gone by the time the screen reports itself loaded.
    EXPECT_EQ(platform::ProgressOverlay::current(screen.get()), nullptr);

    auto missing = board.instantiateAs<KXImageViewController>(QLatin1String(kImageViewScene));
    missing->setImageUrl(web.base() + QStringLiteral("/images/missing.jpg"));
    missing->loadViewIfNeeded();
    // isLoaded() means the attempt has ended, not that it worked. A failed load also sets it and
    // leaves the picture empty, so waiting on it cannot hang on a missing picture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return missing->isLoaded(); }, 10000));
    EXPECT_TRUE(missing->imageView()->pixmap().isNull());
}
