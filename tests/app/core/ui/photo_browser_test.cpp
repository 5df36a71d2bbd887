// The paged photo browser and its zoomable pages: the index clamps, the title counts from 1,
// the neighbours of the current photo load ahead, an opener gone before the browser is asked
// nothing whatever comes after it, paging keeps at most two spare pages, the edit
// button follows the opener's answer and the picture, annotate mode (paging and zooming off, the
// drawing kept by Done and written back to a snapshot file, dropped by Cancel, the settings
// kept), the fit-or-fill zoom rule, double taps that zoom and cancel the single tap's toggle,
// progress of another photo ignored, and the failure picture; the pictures held are those of the
// pages near the one shown.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "core/ui/photo_browser_controller.h"
#include "core/ui/zooming_scroll_view.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/small_views.h"
#include "test_app_services.h"
#include "test_support/global_queue_hold.h"

using kx::app::KXDrawObject;
using kx::app::KXPhoto;
using kx::app::KXPhotoBrowserController;
using kx::app::KXZoomingScrollView;

namespace {

// The opener: its photos and whether they may be annotated.
class BrowserOpener : public kx::app::KXPhotoBrowserDataSource,
                      public kx::app::KXPhotoBrowserDelegate {
public:
    std::int64_t numberOfPhotosInPhotoBrowser(KXPhotoBrowserController*) override {
        return photos.size();
    }
    std::shared_ptr<KXPhoto> photoAtIndex(KXPhotoBrowserController*, std::uint64_t i) override {
        ++asked;
        return i < std::uint64_t(photos.size()) ? photos.at(int(i)) : nullptr;
    }
    bool allPhotosIsNeededEdit(KXPhotoBrowserController*) override { return editable; }

    QList<std::shared_ptr<KXPhoto>> photos;
    bool editable = false;
    int asked = 0;
};

class PhotoBrowser : public testing::Test {
protected:
    PhotoBrowser() : services(folder.path()), nav(new platform::Screen) {
        nav.resize(320, 568);
        nav.show();
    }
    // Popped browsers go at the next turn: before the services they use.
    ~PhotoBrowser() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString writePicture(const QString& name, QSize size, QColor colour = Qt::white) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(colour);
        const QString path = QDir(folder.path()).filePath(name);
        EXPECT_TRUE(picture.save(path, "JPEG", 90));
        return path;
    }

    // `count` snapshot files as photos of the opener, none loaded.
    void makeFilePhotos(int count) {
        for (int i = 0; i < count; ++i) {
            const QString path =
                writePicture(QStringLiteral("image_cam_%1.jpg").arg(i), {640, 480});
            opener.photos.append(KXPhoto::photoWithURL(QUrl::fromLocalFile(path)));
        }
    }

    KXPhotoBrowserController* push(std::uint64_t index) {
        auto* browser = new KXPhotoBrowserController(services.context, &opener, &opener);
        browser->setCurrentPhotoIndex(index);
        nav.pushScreen(browser, false);
        return browser;
    }

    static bool loaded(const std::shared_ptr<KXPhoto>& photo) {
        return !photo->underlyingImage().isNull();
    }

    QTemporaryDir folder;
    kx::test::TestAppServices services;
    BrowserOpener opener;
    platform::NavigationController nav;
};

}  // namespace

TEST_F(PhotoBrowser, TheIndexClampsToThePhotos) {
    makeFilePhotos(3);
    KXPhotoBrowserController* browser = push(0);
    browser->setCurrentPhotoIndex(9);
    EXPECT_EQ(browser->currentPhotoIndex(), 2u);
    EXPECT_EQ(browser->navigationItem()->title(), QStringLiteral("3 / 3"));
    ASSERT_NE(browser->pageDisplayingAtIndex(2), nullptr);
    EXPECT_EQ(browser->pageDisplayingAtIndex(2)->photo(), opener.photos.at(2));

    // The opener's list shrinks: a reload keeps the index inside it.
    opener.photos.removeLast();
    browser->reloadData();
    EXPECT_EQ(browser->currentPhotoIndex(), 1u);
    EXPECT_EQ(browser->navigationItem()->title(), QStringLiteral("2 / 2"));
}

TEST_F(PhotoBrowser, WithoutPhotosThereIsNoPageNoTitleAndTheBarsStay) {
    auto* browser = new KXPhotoBrowserController(services.context, nullptr, nullptr);
    browser->setCurrentPhotoIndex(5);
    EXPECT_EQ(browser->currentPhotoIndex(), 0u);
    nav.pushScreen(browser, false);
    EXPECT_TRUE(browser->visiblePages().isEmpty());
    EXPECT_TRUE(browser->navigationItem()->title().isEmpty());
    EXPECT_EQ(browser->photoAtIndex(0), nullptr);
    browser->toggleControls();
    EXPECT_FALSE(browser->areControlsHidden());
    EXPECT_FALSE(nav.isNavigationBarHidden());
    EXPECT_FALSE(browser->editItem()->isEnabled());
}

// A web photo its owner gave no loader loads through the app context's when the browser shows it
// (and its neighbour when preloaded); one given a loader keeps it.
TEST_F(PhotoBrowser, WebPhotosWithoutALoaderTakeTheContextsOne) {
    platform::HttpClient ownClient;
    QTemporaryDir ownCache;
    platform::ImageLoader own(ownClient, ownCache.path());
    auto bare = KXPhoto::photoWithURL(QUrl(QStringLiteral("https://pictures.test/bare.jpg")));
    auto mine = KXPhoto::photoWithURL(QUrl(QStringLiteral("https://pictures.test/mine.jpg")));
    mine->setImageLoader(&own);
    opener.photos = {bare, mine};
    push(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bare->imageLoader() != nullptr; }, 5000));
    EXPECT_EQ(bare->imageLoader(), &services.images);
    EXPECT_EQ(mine->imageLoader(), &own);
}

TEST_F(PhotoBrowser, AnIndexPastTheCountIsNotAskedFor) {
    makeFilePhotos(2);
    KXPhotoBrowserController* browser = push(0);
    const int before = opener.asked;
    EXPECT_EQ(browser->photoAtIndex(2), nullptr);
    EXPECT_EQ(browser->photoAtIndex(std::uint64_t(-1)), nullptr);
    EXPECT_EQ(opener.asked, before);
}

TEST_F(PhotoBrowser, OpeningOnTheThirdOfFiveTitlesItAndLoadsItsNeighbours) {
    makeFilePhotos(5);
    KXPhotoBrowserController* browser = push(2);
    EXPECT_EQ(browser->navigationItem()->title(), QStringLiteral("3 / 5"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(opener.photos.at(2)); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return loaded(opener.photos.at(1)) && loaded(opener.photos.at(3)); }, 10000));
    // Only the two neighbours load ahead; the page shows the current picture.
    EXPECT_FALSE(loaded(opener.photos.at(0)));
    EXPECT_FALSE(loaded(opener.photos.at(4)));
    EXPECT_FALSE(opener.photos.at(0)->isLoading());
    EXPECT_FALSE(opener.photos.at(4)->isLoading());
    KXZoomingScrollView* page = browser->pageDisplayingAtIndex(2);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->photoImageView()->image().isNull(); }, 10000));
    EXPECT_TRUE(page->loadingIndicator()->isHidden());
}

// However many photos the opener has, the browser holds the pictures of the page shown and its
// neighbours only: paging on lets those further away go (they are read again when they come
// back), except an annotated photo's, which exists nowhere else.
TEST_F(PhotoBrowser, PagingThroughManyPhotosHoldsOnlyThePagesNearTheShownOne) {
    makeFilePhotos(8);
    const std::shared_ptr<KXPhoto> annotated = opener.photos.at(0);
    QImage drawing(640, 480, QImage::Format_RGB32);
    drawing.fill(Qt::red);
    annotated->setUnderlyingImage(drawing);
    annotated->setImageEditted(true);
    KXPhotoBrowserController* browser = push(0);
    for (int shown = 0; shown < 8; ++shown) {
        SCOPED_TRACE(shown);
        browser->setCurrentPhotoIndex(std::uint64_t(shown));
        const auto near = [&](int i) { return std::abs(i - shown) <= 1; };
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (int i = 0; i < 8; ++i)
                    if (near(i) && !loaded(opener.photos.at(i))) return false;
                return true;
            },
            10000));
        for (int i = 1; i < 8; ++i) {
            EXPECT_EQ(loaded(opener.photos.at(i)), near(i)) << i;
        }
        EXPECT_TRUE(loaded(annotated));
    }
    // Back to the start: the photos come again.
    browser->setCurrentPhotoIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(opener.photos.at(2)); }, 10000));
    EXPECT_FALSE(loaded(opener.photos.at(7)));
}

// --- the opener goes before the browser ---------------------------------------------------------

namespace {

// Draws one stroke across the middle of the page's annotation surface.
void drawStrokeOn(KXZoomingScrollView* page) {
    QWidget* surface = page->photoEditingView();
    const QPoint from(surface->width() / 4, surface->height() / 2);
    const QPoint to(3 * surface->width() / 4, surface->height() / 2);
    QTest::mousePress(surface, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &move);
    QTest::mouseRelease(surface, Qt::LeftButton, {}, to);
}

// A browser on the third of five snapshot files, its opener allowing annotation.
struct OpenerGoneScene {
    KXPhotoBrowserController* browser = nullptr;
    QList<std::shared_ptr<KXPhoto>> list;
    kx_test::global_queue_hold* hold = nullptr;  // set when the case holds the loads
    platform::NavigationController* nav = nullptr;

    KXZoomingScrollView* shownPage() const { return browser->pageDisplayingAtIndex(2); }
    // Every load the browser started has ended and the shown page shows its picture.
    void settle() const {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (int i = 1; i <= 3; ++i)
                    if (list.at(i)->isLoading() || list.at(i)->underlyingImage().isNull())
                        return false;
                KXZoomingScrollView* page = shownPage();
                return page && !page->photoImageView()->image().isNull();
            },
            10000));
        QCoreApplication::processEvents();
    }
    // Lets the held loads of the photos at `indexes` run and waits until they ended.
    void releaseLoads(std::initializer_list<int> indexes) const {
        hold->release();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (int i : indexes)
                    if (list.at(i)->isLoading()) return false;
                return true;
            },
            10000));
        QCoreApplication::processEvents();
    }
};

// How the browser may come to ask its opener something after the opener went: `before` runs
// while the opener is there, `after` once it went (and returns once what it started ended).
struct OpenerGoneCase {
    const char* name;
    bool shownInMemory;     // the shown photo's picture is there before the browser opens
    bool holdLoads;         // the browser's loads wait until the case lets them run
    bool clearsDataSource;  // the opener clears the browser's data source (not its delegate) first
    std::function<void(OpenerGoneScene&)> before;
    std::function<void(OpenerGoneScene&)> after;
};

void PrintTo(const OpenerGoneCase& c, std::ostream* out) {
    *out << c.name;
}

class PhotoBrowserWhenTheOpenerWent : public PhotoBrowser,
                                      public testing::WithParamInterface<OpenerGoneCase> {};

}  // namespace

// The opener goes while the browser it opened stays: whatever comes next (a load's end, the
// single tap's timer, a key, a swipe, the edit or Done button, a resize) asks it
// nothing, whether or not it cleared its data source first, and the loads and an annotation
// still end well. (An opener asked after it went is a use of freed memory, which the sanitizers
// of the test build report.)
TEST_P(PhotoBrowserWhenTheOpenerWent, AsksItNothing) {
    const OpenerGoneCase& c = GetParam();
    makeFilePhotos(5);
    OpenerGoneScene scene;
    scene.list = opener.photos;
    scene.nav = &nav;
    auto going = std::make_unique<BrowserOpener>();
    going->photos = scene.list;
    going->editable = true;
    const std::shared_ptr<KXPhoto> shown = scene.list.at(2);
    if (c.shownInMemory) {
        shown->setUnderlyingImage(QImage(shown->photoURL().toLocalFile()));
        ASSERT_TRUE(loaded(shown));
    }
    std::optional<kx_test::global_queue_hold> hold;
    if (c.holdLoads) {
        hold.emplace();
        ASSERT_TRUE(hold->held());
        scene.hold = &*hold;
    }
    scene.browser = new KXPhotoBrowserController(services.context, going.get(), going.get());
    scene.browser->setCurrentPhotoIndex(2);
    nav.pushScreen(scene.browser, false);
    c.before(scene);
    if (testing::Test::HasFatalFailure()) return;

    if (c.clearsDataSource) scene.browser->setBrowserDataSource(nullptr);
    going.reset();
    EXPECT_EQ(scene.browser->browserDataSource(), nullptr);
    EXPECT_EQ(scene.browser->browserDelegate(), nullptr);
    c.after(scene);
    // Nothing to page through, nothing to annotate.
    EXPECT_EQ(scene.browser->numberOfPhotos(), 0);
    EXPECT_EQ(scene.browser->photoAtIndex(2), nullptr);
    EXPECT_FALSE(scene.browser->editStatusOfCurrentPage(2));
    EXPECT_FALSE(scene.browser->isEditing());
}

namespace {

// The shown photo's load, held.
void shownPhotoLoading(OpenerGoneScene& s) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.list.at(2)->isLoading(); }, 10000));
}

// The held loads end: the shown page shows its picture.
void shownLoadEnds(OpenerGoneScene& s) {
    s.releaseLoads({1, 2, 3});
    KXZoomingScrollView* page = s.shownPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->photoImageView()->image().isNull(); }, 10000));
}

const OpenerGoneCase openerGoneCases[] = {
    {"NeighboursLoadsEnd", true, true, false,
     [](OpenerGoneScene& s) {
         // Only the neighbours load: the shown photo is in memory.
         ASSERT_TRUE(QTest::qWaitFor(
             [&] { return s.list.at(1)->isLoading() && s.list.at(3)->isLoading(); }, 10000));
     },
     [](OpenerGoneScene& s) {
         s.releaseLoads({1, 3});
         EXPECT_FALSE(s.list.at(1)->underlyingImage().isNull());
         EXPECT_FALSE(s.list.at(3)->underlyingImage().isNull());
         KXZoomingScrollView* page = s.shownPage();
         ASSERT_NE(page, nullptr);
         EXPECT_EQ(page->photo(), s.list.at(2));
         EXPECT_FALSE(page->photoImageView()->image().isNull());
     }},
    {"ShownLoadEnds", false, true, false, shownPhotoLoading, shownLoadEnds},
    {"ShownLoadEndsAfterTheDataSourceWasCleared", false, true, true, shownPhotoLoading,
     shownLoadEnds},
    {"TheSingleTapsToggleFires", false, false, false,
     [](OpenerGoneScene& s) {
         s.settle();
         kx::app::KXPhotoBrowserTiming timing;
         timing.singleTapDelay = std::chrono::milliseconds(1);
         s.browser->setTiming(timing);
         KXZoomingScrollView* page = s.shownPage();
         ASSERT_NE(page, nullptr);
         page->viewSingleTap(page->photoImageView(), QPointF(1, 1));
         ASSERT_TRUE(s.browser->hasPendingCalls());
     },
     [](OpenerGoneScene& s) {
         ASSERT_TRUE(QTest::qWaitFor([&] { return !s.browser->hasPendingCalls(); }, 5000));
         // Without photos the bars stay.
         EXPECT_FALSE(s.browser->areControlsHidden());
     }},
    {"AKeyTurnsThePage", false, false, false, [](OpenerGoneScene& s) { s.settle(); },
     [](OpenerGoneScene& s) {
         QTest::keyClick(s.browser, Qt::Key_Right);
         QTest::keyClick(s.browser, Qt::Key_Left);
         EXPECT_EQ(s.browser->currentPhotoIndex(), 2u);
     }},
    {"ASwipeTurnsThePage", false, false, false, [](OpenerGoneScene& s) { s.settle(); },
     [](OpenerGoneScene& s) {
         QWidget* paging = s.browser->pagingView();
         const QPoint from(paging->width() - 40, paging->height() / 2);
         const QPoint to(40, paging->height() / 2);
         QTest::mousePress(paging, Qt::LeftButton, {}, from);
         QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(paging, &move);
         QTest::mouseRelease(paging, Qt::LeftButton, {}, to);
         EXPECT_EQ(s.browser->currentPhotoIndex(), 2u);
     }},
    {"TheEditButtonIsPressed", false, false, false,
     [](OpenerGoneScene& s) {
         s.settle();
         ASSERT_TRUE(s.browser->editItem()->isEnabled());
     },
     [](OpenerGoneScene& s) { s.browser->editItem()->trigger(); }},
    {"DoneIsPressedWhileAnnotating", false, false, false,
     [](OpenerGoneScene& s) {
         s.settle();
         s.browser->editItemTouch();
         ASSERT_TRUE(s.browser->isEditing());
         drawStrokeOn(s.shownPage());
     },
     [](OpenerGoneScene& s) {
         QSignalSpy written(s.browser, &KXPhotoBrowserController::photoWritten);
         s.browser->toolbarButton(4)->click();
         // The drawing is the photo's still, and its file is written.
         EXPECT_TRUE(s.list.at(2)->imageEditted());
         ASSERT_TRUE(written.count() > 0 || written.wait(10000));
         EXPECT_EQ(written.first(), (QVariantList{2, true}));
     }},
    {"TheWindowIsResized", false, false, false, [](OpenerGoneScene& s) { s.settle(); },
     [](OpenerGoneScene& s) {
         s.nav->resize(414, 736);
         ASSERT_TRUE(QTest::qWaitFor([&] { return s.browser->width() == 414; }, 5000));
         QCoreApplication::processEvents();
     }},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Paths, PhotoBrowserWhenTheOpenerWent, testing::ValuesIn(openerGoneCases),
                         [](const testing::TestParamInfo<OpenerGoneCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PhotoBrowser, PagingPlacesOnlyThePagesInViewAndKeepsAtMostTwoSpares) {
    makeFilePhotos(6);
    KXPhotoBrowserController* browser = push(0);
    const double w = browser->pagingView()->width();
    ASSERT_EQ(w, 340);  // the view's width and 10 points of black on either side
    EXPECT_EQ(browser->frameForPageAtIndex(1), QRectF(350, 0, 320, browser->height()));

    // Swipes half-way and whole, forward and back, and a jump across the list.
    const QList<double> offsets{0,     w / 2,   w, 1.5 * w, 2 * w,   5 * w, 4.5 * w,
                                2 * w, 0.3 * w, 0, 3 * w,   3.9 * w, 0};
    for (double x : offsets) {
        browser->setContentOffsetX(x);
        SCOPED_TRACE(x);
        EXPECT_LE(browser->recycledPages().size(), 2);
        QSet<qint64> shown;
        for (KXZoomingScrollView* page : browser->visiblePages()) {
            EXPECT_FALSE(shown.contains(page->index())) << "two pages for one index";
            shown.insert(page->index());
            // A placed page lies within 20 points of the bounds.
            const QRectF frame = browser->frameForPageAtIndex(std::uint64_t(page->index()));
            EXPECT_LT(frame.left(), x + w - 20 + 10);
            EXPECT_GT(frame.right(), x + 20 - 10);
            EXPECT_EQ(page->photo(), opener.photos.at(int(page->index())));
        }
        for (KXZoomingScrollView* page : browser->recycledPages()) {
            EXPECT_EQ(page->index(), -1);
            EXPECT_EQ(page->photo(), nullptr);
        }
        EXPECT_EQ(browser->currentPhotoIndex(), std::uint64_t(std::floor((x + w / 2) / w)));
    }
    // Pages are reused, not made for every turn.
    EXPECT_LE(browser->pagesMade(), 4);
}

TEST_F(PhotoBrowser, TheEditButtonFollowsTheOpenerAndThePicture) {
    struct Case {
        const char* name;
        bool editable;
        bool missingFile;
        bool enabled;
    };
    const Case cases[] = {{"opener refuses", false, false, false},
                          {"opener allows", true, false, true},
                          {"picture cannot load", true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opener.photos.clear();
        opener.editable = c.editable;
        const QString path = c.missingFile
                                 ? QDir(folder.path()).filePath(QStringLiteral("gone.jpg"))
                                 : writePicture(QStringLiteral("one.jpg"), {200, 100});
        opener.photos.append(KXPhoto::photoWithURL(QUrl::fromLocalFile(path)));
        KXPhotoBrowserController* browser = push(0);
        EXPECT_FALSE(browser->editItem()->isEnabled());  // nothing loaded yet
        ASSERT_TRUE(QTest::qWaitFor([&] { return !opener.photos.first()->isLoading(); }, 10000));
        QCoreApplication::processEvents();
        EXPECT_EQ(browser->editItem()->isEnabled(), c.enabled);
        nav.popToRoot(false);
    }
}

TEST_F(PhotoBrowser, ALoadThatFailsShowsTheFailurePictureUnlessThePhotoIsEmpty) {
    opener.photos.append(
        KXPhoto::photoWithURL(QUrl::fromLocalFile(QDir(folder.path()).filePath("gone.jpg"))));
    opener.photos.append(std::make_shared<KXPhoto>());
    KXPhotoBrowserController* browser = push(0);
    KXZoomingScrollView* page = browser->pageDisplayingAtIndex(0);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->failureView() != nullptr; }, 10000));
    EXPECT_TRUE(page->loadingIndicator()->isHidden());
    const QRect failure = page->failureView()->geometry();
    EXPECT_EQ(failure.left(), (page->width() - failure.width()) / 2);
    EXPECT_EQ(failure.top(), (page->height() - failure.height()) / 2);

    browser->setCurrentPhotoIndex(1);
    KXZoomingScrollView* empty = browser->pageDisplayingAtIndex(1);
    ASSERT_NE(empty, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opener.photos.at(1)->isLoading(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(empty->failureView(), nullptr);
    EXPECT_TRUE(empty->loadingIndicator()->isHidden());
}

namespace {

bool reddish(QRgb pixel) {
    return qRed(pixel) > 180 && qGreen(pixel) < 90 && qBlue(pixel) < 90;
}

}  // namespace

TEST_F(PhotoBrowser, AnnotateModeStopsPagingAndZoomingAndDoneRewritesTheSnapshotFile) {
    makeFilePhotos(2);
    opener.editable = true;
    KXPhotoBrowserController* browser = push(0);
    const std::shared_ptr<KXPhoto> photo = opener.photos.first();
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->editItem()->isEnabled(); }, 10000));
    const QString path = photo->photoURL().toLocalFile();
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    browser->chooseWidth(2);  // thick, so the stroke survives the JPEG
    browser->editItemTouch();
    ASSERT_TRUE(browser->isEditing());
    EXPECT_TRUE(browser->navigationItem()->rightItems().isEmpty());
    EXPECT_TRUE(nav.isNavigationBarHidden());
    EXPECT_FALSE(browser->isToolHidden());
    EXPECT_FALSE(browser->isViewScrollEnabled());
    KXZoomingScrollView* page = browser->pageDisplayingAtIndex(0);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->photoEditingView()->isVisible());
    EXPECT_FALSE(page->photoImageView()->isVisible());
    for (KXZoomingScrollView* p : browser->visiblePages()) EXPECT_EQ(p->viewForZooming(), nullptr);

    // A key that would turn the page does nothing while annotating.
    QTest::keyClick(browser, Qt::Key_Right);
    EXPECT_EQ(browser->currentPhotoIndex(), 0u);

    drawStrokeOn(page);
    QSignalSpy written(browser, &KXPhotoBrowserController::photoWritten);
    browser->doneBarTouch();
    EXPECT_FALSE(browser->isEditing());
    EXPECT_TRUE(photo->imageEditted());
    EXPECT_TRUE(page->viewIsEditted());
    EXPECT_FALSE(nav.isNavigationBarHidden());
    EXPECT_TRUE(browser->isToolHidden());
    EXPECT_TRUE(browser->isViewScrollEnabled());
    EXPECT_EQ(browser->navigationItem()->rightItems(), QList<QAction*>{browser->editItem()});
    EXPECT_NE(page->viewForZooming(), nullptr);

    // The snapshot file now holds the annotated picture, at its own size (written off the GUI
    // thread).
    ASSERT_TRUE(written.count() > 0 || written.wait(10000));
    EXPECT_EQ(written.first(), (QVariantList{0, true}));
    const QImage rewritten(path);
    ASSERT_FALSE(rewritten.isNull());
    EXPECT_EQ(rewritten.size(), QSize(640, 480));
    EXPECT_TRUE(reddish(rewritten.pixel(320, 240)));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_NE(f.readAll(), before);
    EXPECT_TRUE(reddish(photo->underlyingImage().pixel(320, 240)));

    // The annotated page is still the one that shows index 0 after paging away and back.
    QTest::keyClick(browser, Qt::Key_Right);
    EXPECT_EQ(browser->currentPhotoIndex(), 1u);
    browser->setCurrentPhotoIndex(0);
    int pagesForFirst = 0;
    for (KXZoomingScrollView* p : browser->visiblePages()) pagesForFirst += p->index() == 0;
    EXPECT_EQ(pagesForFirst, 1);
}

TEST_F(PhotoBrowser, DoneOnAWebPhotoChangesOnlyThePictureInMemory) {
    auto photo = KXPhoto::photoWithURL(QUrl(QStringLiteral("https://pictures.test/p/1.jpg")));
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::white);
    photo->setUnderlyingImage(picture);
    opener.photos.append(photo);
    opener.editable = true;
    KXPhotoBrowserController* browser = push(0);
    ASSERT_TRUE(browser->editItem()->isEnabled());
    const QStringList filesBefore = QDir(folder.path()).entryList(QDir::Files);
    browser->editItemTouch();
    drawStrokeOn(browser->pageDisplayingAtIndex(0));
    browser->doneBarTouch();
    EXPECT_TRUE(photo->imageEditted());
    EXPECT_EQ(photo->underlyingImage().size(), QSize(300, 200));
    EXPECT_TRUE(reddish(photo->underlyingImage().pixel(150, 100)));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), filesBefore);
}

TEST_F(PhotoBrowser, CancelDropsTheDrawingAndKeepsTheSettings) {
    makeFilePhotos(1);
    opener.editable = true;
    KXPhotoBrowserController* browser = push(0);
    const std::shared_ptr<KXPhoto> photo = opener.photos.first();
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->editItem()->isEnabled(); }, 10000));
    const QImage original = photo->underlyingImage();

    // The settings start at a thin red path.
    EXPECT_EQ(browser->drawObject().drawType, quint64(KXDrawObject::path));
    EXPECT_EQ(browser->drawObject().color, QColor(255, 0, 0));
    EXPECT_EQ(browser->drawObject().lineWidth, 6.0);

    browser->editItemTouch();
    browser->chooseShape(4);
    browser->chooseColour(2);
    browser->chooseWidth(1);
    browser->chooseShape(9);  // past the options: nothing
    EXPECT_EQ(browser->toolbarButton(1)->text(), QStringLiteral("形状(矩形)"));
    EXPECT_EQ(browser->toolbarButton(2)->text(), QStringLiteral("颜色(蓝色)"));
    EXPECT_EQ(browser->toolbarButton(3)->text(), QStringLiteral("画笔(中)"));
    drawStrokeOn(browser->pageDisplayingAtIndex(0));
    browser->cancelBarTouch();

    EXPECT_FALSE(browser->isEditing());
    EXPECT_FALSE(photo->imageEditted());
    EXPECT_EQ(photo->underlyingImage(), original);
    EXPECT_EQ(browser->drawObject().drawType, quint64(KXDrawObject::rectangle));
    EXPECT_EQ(browser->drawObject().color, QColor(0, 0, 255));
    EXPECT_EQ(browser->drawObject().lineWidth, 20.0);
    // The next annotation starts from a clean surface.
    browser->editItemTouch();
    EXPECT_TRUE(browser->pageDisplayingAtIndex(0)->photoEditingView()->drawObjectArray().isEmpty());
}

// --- the page -----------------------------------------------------------------------------------

namespace {

class PhotoPage : public testing::Test {
protected:
    PhotoPage()
        : services(folder.path()),
          browser(new KXPhotoBrowserController(services.context, &opener, &opener)),
          page(new KXZoomingScrollView(browser, browser)) {
        page->resize(300, 500);
    }
    ~PhotoPage() override { delete browser; }

    std::shared_ptr<KXPhoto> photoOf(QSize size) {
        auto photo = KXPhoto::photoWithURL(QUrl(QStringLiteral("https://pictures.test/a.jpg")));
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        photo->setUnderlyingImage(picture);
        return photo;
    }

    QTemporaryDir folder;
    kx::test::TestAppServices services;
    BrowserOpener opener;
    KXPhotoBrowserController* browser;
    KXZoomingScrollView* page;
};

struct ZoomCase {
    const char* name;
    QSize picture;
    double minimum;
    double initial;
};

class PageZoomRule : public PhotoPage, public testing::WithParamInterface<ZoomCase> {};

}  // namespace

// The page is 300 x 500 (aspect 0.6).
TEST_P(PageZoomRule, OpensAtTheFittingScaleOrFillingThePage) {
    const ZoomCase& c = GetParam();
    page->setPhoto(photoOf(c.picture));
    EXPECT_DOUBLE_EQ(page->minimumZoomScale(), c.minimum);
    EXPECT_DOUBLE_EQ(page->maximumZoomScale(), 3.0);
    EXPECT_DOUBLE_EQ(page->zoomScale(), c.initial);
    // Centred while smaller than the page.
    const QSizeF content = page->contentSize();
    const QRect frame = page->photoImageView()->geometry();
    if (content.width() < 300) {
        EXPECT_EQ(frame.left(), int((300 - content.width()) / 2));
    }
    if (content.height() < 500) {
        EXPECT_EQ(frame.top(), int((500 - content.height()) / 2));
    }
    EXPECT_TRUE(page->loadingIndicator()->isHidden());
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PageZoomRule,
    testing::Values(ZoomCase{"SmallAndWide", {100, 50}, 1.0, 1.0},
                    ZoomCase{"LargeAndWide", {600, 400}, 0.5, 0.5},
                    ZoomCase{"TallerThanThePage", {200, 1000}, 0.5, 0.5},
                    ZoomCase{"SmallSameShape", {150, 250}, 1.0, 2.0},
                    ZoomCase{"TinySameShapeCappedAtThree", {60, 100}, 1.0, 3.0},
                    ZoomCase{"LargeSameShape", {600, 1000}, 0.5, 0.5},
                    ZoomCase{"NearlySameShape", {310, 480}, 300.0 / 310.0, 500.0 / 480.0}),
    [](const testing::TestParamInfo<ZoomCase>& info) { return std::string(info.param.name); });

TEST_F(PhotoPage, ADoubleTapZoomsInHalfwayAndASecondZoomsBackOut) {
    page->setPhoto(photoOf({600, 400}));
    ASSERT_DOUBLE_EQ(page->zoomScale(), 0.5);
    page->viewDoubleTap(page->photoImageView(), QPointF(300, 200));
    EXPECT_DOUBLE_EQ(page->zoomScale(), (3.0 + 0.5) / 2);
    // Centred on the tapped point: (300, 200) of the picture lies in the page's middle.
    EXPECT_NEAR(page->contentOffset().x(), 300 * 1.75 - 150, 1e-6);
    EXPECT_NEAR(page->contentOffset().y(), 200 * 1.75 - 250, 1e-6);
    page->viewDoubleTap(page->photoImageView(), QPointF(10, 10));
    EXPECT_DOUBLE_EQ(page->zoomScale(), 0.5);
}

TEST_F(PhotoPage, ADoubleTapCancelsTheSingleTapsToggle) {
    page->setPhoto(photoOf({600, 400}));
    page->viewSingleTap(page->photoImageView(), QPointF(1, 1));
    EXPECT_TRUE(browser->hasPendingCalls());
    page->viewDoubleTap(page->photoImageView(), QPointF(1, 1));
    EXPECT_FALSE(browser->hasPendingCalls());
    EXPECT_FALSE(browser->areControlsHidden());
}

TEST_F(PhotoPage, TapsOnThePictureToggleTheBarsOrZoom) {
    kx::app::KXPhotoBrowserTiming timing;
    timing.singleTapDelay = std::chrono::milliseconds(1);
    browser->setTiming(timing);
    opener.photos.append(photoOf({600, 400}));  // the bars hide only with photos
    page->setPhoto(opener.photos.first());
    browser->resize(300, 500);
    browser->show();
    QWidget* picture = page->photoImageView();
    const QPoint middle = picture->rect().center();

    // Two quick clicks are a double tap: it zooms and leaves nothing pending.
    QTest::mouseClick(picture, Qt::LeftButton, {}, middle);
    QTest::mouseClick(picture, Qt::LeftButton, {}, middle);
    EXPECT_DOUBLE_EQ(page->zoomScale(), 1.75);
    EXPECT_FALSE(browser->hasPendingCalls());

    // A click after the double tap starts afresh: once no second click followed, it toggles
    // the bars.
    EXPECT_FALSE(browser->areControlsHidden());
    QTest::mouseClick(picture, Qt::LeftButton, {}, middle);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->areControlsHidden(); }, 5000));
    EXPECT_TRUE(browser->prefersStatusBarHidden());
}

TEST_F(PhotoPage, ProgressOfAnotherPhotoIsIgnoredAndAFractionAboveOneIsFull) {
    auto mine = KXPhoto::photoWithURL(QUrl(QStringLiteral("https://pictures.test/mine.jpg")));
    auto other = KXPhoto::photoWithURL(QUrl(QStringLiteral("https://pictures.test/other.jpg")));
    mine->setImageLoader(&services.images);
    page->setPhoto(mine);  // not loaded: the indicator shows
    ASSERT_FALSE(page->loadingIndicator()->isHidden());
    EXPECT_EQ(page->zoomScale(), 0);

    auto post = [](const std::shared_ptr<KXPhoto>& photo, float progress) {
        platform::NotificationCenter::defaultCenter().post(
            QLatin1String(kx::app::kPhotoProgressNotification),
            QVariantMap{{QStringLiteral("progress"), QVariant::fromValue(progress)},
                        {QStringLiteral("photo"), photo->busObject()}});
    };
    post(other, 0.7f);
    post(mine, 0.25f);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return page->loadingIndicator()->progress() == 0.25; }, 5000));
    post(other, 0.9f);
    post(mine, 1.7f);
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->loadingIndicator()->progress() == 1.0; }, 5000));
}

TEST_F(PhotoPage, TheEditingEventsSwitchZoomingOffOnEveryPage) {
    KXZoomingScrollView second(browser);
    page->setPhoto(photoOf({600, 400}));
    auto& bus = platform::NotificationCenter::defaultCenter();
    bus.post(QLatin1String(kx::app::kEditingImageNotification));
    EXPECT_EQ(page->viewForZooming(), nullptr);
    EXPECT_EQ(second.viewForZooming(), nullptr);
    // The wheel (a pinch's desktop form) does not zoom meanwhile.
    QWheelEvent wheel(QPointF(150, 250), page->mapToGlobal(QPoint(150, 250)), QPoint(),
                      QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(page, &wheel);
    EXPECT_DOUBLE_EQ(page->zoomScale(), 0.5);
    bus.post(QLatin1String(kx::app::kFinishImageNotification));
    EXPECT_NE(page->viewForZooming(), nullptr);
    QCoreApplication::sendEvent(page, &wheel);
    EXPECT_GT(page->zoomScale(), 0.5);
}

TEST_F(PhotoPage, ARecycledPageHasNoPhotoButKeepsItsEditedMark) {
    page->setPhoto(photoOf({600, 400}));
    page->setIndex(3);
    page->setViewIsEditted(true);
    page->prepareForReuse();
    EXPECT_EQ(page->photo(), nullptr);
    EXPECT_EQ(page->index(), -1);
    EXPECT_TRUE(page->photoImageView()->image().isNull());
    EXPECT_TRUE(page->viewIsEditted());
    EXPECT_FALSE(page->loadingIndicator()->isHidden());
}
