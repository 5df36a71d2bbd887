// The video views on a real GL context (Mesa under a private X server): the live view draws the
// player's pictures (a pixel of the drawn frame against the decoded picture), odd-sized and
// strided pictures in their colours, shows its error state when its shader does not build; the
// playback view draws pictures given as planes, turned a quarter turn clockwise with their own
// aspect; the single-camera video area's time label; the cover's texts and layout; the bitmap
// conversion; the player screen's cover, taps and swipes.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "platform/application.h"
#include "player_fixture.h"
#include "test_app_services.h"
#include "video/i420_packing.h"
#include "video/ui/bitmaps_to_image.h"
#include "video/ui/cover_view.h"
#include "video/ui/gl_view.h"
#include "video/ui/opengl_view20.h"
#include "video/ui/play_video_view_controller.h"
#include "video/ui/single_screen_cells.h"

using namespace kx::app;
using namespace kx::app::testing;
namespace sim = kx::sim;

namespace {

// The live view's conversion of one sample.
QColor rgbOf(int y, int u, int v) {
    // Scales to 0..255, rounds and clamps, since strong colours leave the range. For example (145,
    // 54, 34) gives a blue of about -0.02, which becomes 0, and the whole colour is (38, 228, 0).
    auto c = [](double x) { return std::clamp(int(std::lround(x * 255)), 0, 255); };
    const double yy = y / 255.0, uu = u / 255.0 - 0.5, vv = v / 255.0 - 0.5;
    return QColor(c(yy + 1.13983 * vv), c(yy - 0.39465 * uu - 0.58060 * vv), c(yy + 2.03211 * uu));
}

// Compares channel by channel with a tolerance, because the drawn pixel has been through the GPU's
// sampling and rounding while the wanted one is computed here.
void expectNear(const QColor& got, const QColor& want, int tolerance, const std::string& what) {
    EXPECT_NEAR(got.red(), want.red(), tolerance) << what;
    EXPECT_NEAR(got.green(), want.green(), tolerance) << what;
    EXPECT_NEAR(got.blue(), want.blue(), tolerance) << what;
}

// An exposed window need not have drawn yet, so this also waits for the first presented frame.
// Callers can then read a count and wait for it to rise. It returns void because the ASSERT macros
// need that.
template <class View>
void showAndWait(View& view, int w, int h) {
    view.resize(w, h);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.presentCount() > 0; }, kBound));
}

// Passes the first `keep` pictures to the view and keeps the last of them; later ones are
// taken but not shown, so the frame on screen is the one kept.
class FreezingSink : public KXVideoSink {
public:
    FreezingSink(KXVideoSink& view, int keep) : view_(view), left_(keep) {}
    bool displayYUV420pData(const uint8_t* data, qint64 length, int width, int height) override {
        // Held while the picture is passed on and copied, so frozen() can't report true before the
        // last picture has been stored.
        std::lock_guard guard(lock_);
        // Still reports success, so the player sees a working sink and goes on decoding.
        if (left_ == 0) return true;
        // A picture the view refuses is neither kept nor counted, so `keep` counts pictures the
        // view accepted.
        if (!view_.displayYUV420pData(data, length, width, height)) return false;
        kept_.assign(data, data + length);
        width_ = width;
        height_ = height;
        --left_;
        return true;
    }
    // Not passed on, so a clear from the player can't wipe the frame that is about to be compared.
    void clearFrame() override {}
    bool frozen() {
        std::lock_guard guard(lock_);
        return left_ == 0;
    }
    std::vector<uint8_t> kept(int* w, int* h) {
        std::lock_guard guard(lock_);
        *w = width_;
        *h = height_;
        return kept_;
    }

private:
    // Held by reference: the view has to outlive this sink, and the player must be given another
    // sink before this one goes.
    KXVideoSink& view_;
    std::mutex lock_;
    int left_;
    std::vector<uint8_t> kept_;
    int width_ = 0, height_ = 0;
};

// A one-finger drag, as the platform's gesture tests make it.
void drag(QWidget* view, QPoint from, QPoint to) {
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    // Built by hand so that the left button counts as held during the move, which makes it a drag.
    // The button argument is NoButton because a move is not caused by a button. sendEvent delivers
    // it before returning, so it lands between press and release.
    QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
}

// Replaces the fragment shader's source and nothing else, so the failure runs through the real
// view's own build and error path.
class BrokenShaderView : public KXOpenGLView20 {
protected:
    const char* fragmentShaderSource() const override { return "this is not a shader {"; }
};

}  // namespace

TEST(LiveView, DrawsThePlayersPictureAsDecoded) {
    sim::camera_sim_t cam(twoStreamCamera("KXVIEW000001"));
    QTemporaryDir folder;
    kx::test::TestAppServices services(folder.path());
    KXPlayVideoViewController controller(services.context);
    controller.setTargetDevice(recordOf(cam));
    // Exactly the picture's size inside the one-pixel margin: one texel per pixel.
    controller.resize(642, 362);
    controller.loadViewIfNeeded();
    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller));
    KXOpenGLView20* view = controller.glView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isReady(); }, kBound)) << "no GL context";
    // A third of each side, rounded down, and centred: 642 / 3 is 214 and 362 / 3 is 120, which
    // puts the rectangle at (214, 121).
    EXPECT_EQ(controller.centralTouchRect(), QRect((642 - 214) / 2, (362 - 120) / 2, 214, 120));
    // Stands between the player and the view and lets eight pictures through. Without it the live
    // picture would move on between reading the pixels and fetching the planes to compare them
    // with.
    FreezingSink freezer(*view, 8);
    controller.player().setVideoSink(&freezer);
    // The spies have to exist before the start, or a signal sent early would not be recorded.
    PlayerEvents events(controller.player());
    controller.startVideoPlay();
    EXPECT_TRUE(controller.coverView()->isVisible());
    EXPECT_EQ(controller.coverView()->text(), QStringLiteral("正在加载中..."));
    ASSERT_TRUE(events.waitStarted());
    ASSERT_TRUE(events.lastStartPlayed());
    EXPECT_FALSE(controller.coverView()->isVisible()) << "the cover goes when the video plays";
    ASSERT_TRUE(QTest::qWaitFor([&] { return freezer.frozen(); }, kBound));
    // The sink freezes when the view has accepted the last picture, which may be before it is on
    // screen. Waiting for one more present lets the view draw it.
    const quint64 presents = view->presentCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->presentCount() > presents; }, kBound));
    int w = 0, h = 0;
    const std::vector<uint8_t> picture = freezer.kept(&w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 360);
    EXPECT_EQ(view->videoSize(), QSize(640, 360));
    const QImage drawn = view->readPixels();
    ASSERT_EQ(drawn.size(), QSize(642, 362));
    const uint8_t* y = picture.data();
    // The planes lie one after another: 230400 bytes of luma, then U and V with 57600 each, so V
    // starts at 288000.
    const uint8_t* u = y + w * h;
    const uint8_t* v = y + w * h * 5 / 4;
    int checked = 0;
    // The steps of 13 and 17 are odd, so the samples fall on even and odd rows and columns alike.
    // Starting at 4 and ending 4 short of the edge keeps the chroma neighbours read below inside
    // their planes: the largest px is 633, so cx + 1 is 317 of 320.
    for (int py = 4; py < h - 4; py += 13)
        for (int px = 4; px < w - 4; px += 17) {
            // Chroma is sampled between texels: compare where the neighbours agree.
            const int cx = px / 2, cy = py / 2, cw = w / 2;
            const int u0 = u[cy * cw + cx], v0 = v[cy * cw + cx];
            bool flat = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int at = (cy + dy) * cw + cx + dx;
                    // A point counts as flat if the chroma of all nine texels around it is within
                    // 2 of the middle one. Interpolation then hardly changes the colour, and a
                    // plain lookup is good enough to compare with.
                    flat = flat && std::abs(u[at] - u0) <= 2 && std::abs(v[at] - v0) <= 2;
                }
            if (!flat) continue;
            // Shifted by one in each direction for the margin around the picture.
            expectNear(drawn.pixelColor(px + 1, py + 1), rgbOf(y[py * w + px], u0, v0), 10,
                       "pixel " + std::to_string(px) + "," + std::to_string(py));
            ++checked;
        }
    // Keeps the test from passing with next to nothing compared: the grid has 28 rows of 38
    // points, 1064 in all, and those without flat chroma are skipped.
    EXPECT_GT(checked, 20);
    expectNear(drawn.pixelColor(0, 100), Qt::black, 2, "the margin stays black");
    controller.stopVideoPlay();
    ASSERT_TRUE(events.waitStopped());
    // The freezer is declared after the controller and is destroyed first, so the player is given
    // its view back before that happens.
    controller.player().setVideoSink(view);
}

TEST(LiveView, DrawsOddAndStridedPicturesInTheirColours) {
    KXOpenGLView20 view;
    showAndWait(view, 160, 120);
    // 33 x 17 with padded rows: top half red, bottom half blue in every plane.
    const int w = 33, hgt = 17, pad = 11, cw = 17, ch = 9;
    std::vector<uint8_t> y(size_t((w + pad) * hgt)), u(size_t((cw + pad) * ch)),
        v(size_t((cw + pad) * ch));
    // The halves meet at luma row 8 and chroma row 4, which cover the same place in the picture.
    // The padding stays zero, so reading it as picture would shift the rows and change the
    // colours.
    for (int r = 0; r < hgt; ++r)
        std::fill_n(y.begin() + r * (w + pad), w, uint8_t(r < hgt / 2 ? 82 : 41));
    for (int r = 0; r < ch; ++r) {
        std::fill_n(u.begin() + r * (cw + pad), cw, uint8_t(r < ch / 2 ? 90 : 240));
        std::fill_n(v.begin() + r * (cw + pad), cw, uint8_t(r < ch / 2 ? 240 : 110));
    }
    // The view takes no row lengths, so the padding has to be removed first. Tightly packed, the
    // picture is 33 * 17 bytes of luma and twice 17 * 9 of chroma, 867 in all. The chroma sides
    // are rounded up from the odd 33 and 17.
    std::vector<uint8_t> packed;
    const qint64 size =
        packI420({w, hgt, w + pad, cw + pad, cw + pad, y.data(), u.data(), v.data()}, packed);
    // Read before the picture is handed over, so that a quick draw can't be missed.
    const quint64 before = view.presentCount();
    ASSERT_TRUE(view.displayYUV420pData(packed.data(), size, w, hgt));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.presentCount() > before; }, kBound));
    EXPECT_EQ(view.videoSize(), QSize(33, 17));
    const QImage image = view.readPixels();
    // Sampled a fifth from the top, and below a fifth from the bottom, well away from the seam
    // where the two colours blend.
    expectNear(image.pixelColor(image.width() / 2, image.height() / 5), rgbOf(82, 90, 240), 6,
               "top: red");
    expectNear(image.pixelColor(image.width() / 2, image.height() * 4 / 5), rgbOf(41, 240, 110), 6,
               "bottom: blue");
}

TEST(LiveView, AShaderThatDoesNotBuildShowsTheErrorStateAndTheAppGoesOn) {
    BrokenShaderView view;
    // Attached before the view is shown, so that a failure while it first sets up is caught.
    QSignalSpy failed(&view, &KXOpenGLView20::failed);
    view.resize(100, 80);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() > 0; }, kBound));
    EXPECT_TRUE(view.hasFailed());
    EXPECT_FALSE(view.isReady());
    // A complete mid-grey picture, so the refusal comes from the failed state and not from the
    // data. Had it been drawn, the pixel read below would be grey and not black.
    std::vector<uint8_t> picture(size_t(i420BufferSize(16, 16)), 128);
    EXPECT_FALSE(view.displayYUV420pData(picture.data(), qint64(picture.size()), 16, 16));
    const QImage image = view.readPixels();
    expectNear(image.pixelColor(50, 40), Qt::black, 2, "black");
}

TEST(PlaybackView, DrawsPicturesGivenAsPlanesAndIgnoresIncompleteOnes) {
    KXGLView view;
    showAndWait(view, 120, 90);
    const int w = 40, h = 30;
    // Rows are longer than the picture: 48 bytes for 40 of luma and 24 for 20 of chroma. The
    // planes are passed with these lengths as they are, unlike the live view's packed pictures.
    std::vector<uint8_t> y(size_t(48 * h), 145), u(size_t(24 * 15), 54), v(size_t(24 * 15), 34);
    const KXYuvPlanes planes{w, h, 48, 24, 24, y.data(), u.data(), v.data()};
    // A copy of the plane record shares the pixel buffers, so setting one pointer to null leaves
    // `planes` usable for the real draw below.
    KXYuvPlanes missing = planes;
    missing.v = nullptr;
    EXPECT_FALSE(view.DisplayYUVdata(missing));
    quint64 before = view.presentCount();
    ASSERT_TRUE(view.DisplayYUVdata(planes));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.presentCount() > before; }, kBound));
    QImage image = view.readPixels();
    expectNear(image.pixelColor(60, 45), rgbOf(145, 54, 34), 4, "green");
    before = view.presentCount();
    // Erasing shows on screen with a later frame, so the test waits for a present here as it does
    // after a picture.
    view.erase();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.presentCount() > before; }, kBound));
    image = view.readPixels();
    expectNear(image.pixelColor(60, 45), Qt::black, 2, "erased");
}

TEST(PlaybackView, TurnsThePictureAQuarterClockwiseKeepingItsAspect) {
    KXGLView view;
    showAndWait(view, 120, 90);
    // 40 x 20: the top half light, the bottom half dark. Turned, it stands 90 high and 45 wide
    // in the middle of the view, its top on the right.
    const int w = 40, h = 20;
    std::vector<uint8_t> y(size_t(w * h)), u(size_t(w * h / 4), 128), v(size_t(w * h / 4), 128);
    for (int row = 0; row < h; ++row)
        std::fill_n(y.begin() + row * w, w, uint8_t(row < h / 2 ? 220 : 40));
    const KXYuvPlanes planes{w, h, w, w / 2, w / 2, y.data(), u.data(), v.data()};
    const quint64 before = view.presentCount();
    ASSERT_TRUE(view.DisplayYUVdata(planes));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.presentCount() > before; }, kBound));
    const QImage image = view.readPixels();
    ASSERT_EQ(image.size(), QSize(120, 90));
    // The turned picture is 45 wide in a view of 120, so it covers about x 37.5 to 82.5. Columns
    // 10 and 110 are in the black bars, while 45 and 75 lie on either side of its middle at 60.
    expectNear(image.pixelColor(10, 45), Qt::black, 2, "left of the picture");
    expectNear(image.pixelColor(110, 45), Qt::black, 2, "right of the picture");
    // Dark on the left and light on the right tells the direction: a turn the other way would swap
    // the two.
    expectNear(image.pixelColor(45, 45), rgbOf(40, 128, 128), 6, "its bottom, on the left");
    expectNear(image.pixelColor(75, 45), rgbOf(220, 128, 128), 6, "its top, on the right");
    // Unturned, the picture would be 120 by 60 with black bars 15 high above and below, so row 2
    // would be black.
    expectNear(image.pixelColor(75, 2), rgbOf(220, 128, 128), 6, "the full height is used");
}

TEST(SingleScreenDisplayView, ANewLayoutResetsTheTimeLabel) {
    KXSingleScreenDisplayView view{KXSingleScreenDisplayFrame(320)};
    EXPECT_EQ(view.recordTimeLabel()->text(), QStringLiteral("00:00:00"));
    // A text other than the starting one, so that the reset by setFrame() can be seen.
    view.recordTimeLabel()->setText(QStringLiteral("00:01:02"));
    view.setFrame(KXSingleScreenDisplayFrame(375));
    EXPECT_EQ(view.recordTimeLabel()->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(view.displayView()->geometry(),
              KXSingleScreenDisplayFrame(375).displayViewFrame().toRect());
}

TEST(CoverView, ShowsLoadingOfflineAndFailureAndLaysOutItsMark) {
    KXCoverView cover;
    cover.resize(300, 200);
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    auto online = std::make_shared<KXDeviceInfo>();
    online->name = QStringLiteral("Till");
    online->isOnline = true;
    cover.setDeviceInfo(online);
    EXPECT_EQ(cover.text(), QStringLiteral("正在加载中..."));
    EXPECT_TRUE(cover.isTurning());
    // The 35 pixel mark is centred with halves dropped: (300 - 35) / 2 gives 132 and (200 - 35) /
    // 2 gives 82. The label starts 10 below it and takes the full width.
    EXPECT_EQ(cover.progressStatusImageView()->geometry(), QRect(132, 82, 35, 35));
    EXPECT_EQ(cover.loadLabel()->geometry(), QRect(0, 82 + 35 + 10, 300, 15));

    auto offline = std::make_shared<KXDeviceInfo>();
    offline->name = QStringLiteral("Door");
    cover.setDeviceInfo(offline);
    // The name is wrapped in Unicode's first strong isolate and its closing mark, so a name in a
    // right-to-left script does not reorder the words after it.
    EXPECT_EQ(cover.text(), QStringLiteral("\u2068Door\u2069不在线"));
    EXPECT_FALSE(cover.isTurning());

    cover.setDeviceInfo(nullptr);
    EXPECT_EQ(cover.text(), QStringLiteral("\u2068Door\u2069不在线")) << "none keeps the text";
    EXPECT_FALSE(cover.isTurning());

    // Going online again sets the mark turning, so the stop checked below is the work of
    // setFailed().
    cover.setDeviceInfo(online);
    cover.setFailed(true);
    EXPECT_TRUE(cover.failed());
    EXPECT_EQ(cover.text(), QStringLiteral("加载失败"));
    EXPECT_FALSE(cover.isTurning());
}

TEST(BitmapsToImage, TurnsPixelWordsIntoAnOpaqueRgbaImage) {
    // Each word holds red, green and blue from its third byte down, with a top byte of 0 that must
    // not become the alpha. 0x00102030 is red 0x10, green 0x20 and blue 0x30. On a little-endian
    // machine its bytes lie as 30 20 10 00, so the conversion has to reorder them and can't just
    // copy.
    const uint32_t words[] = {0x00FF0000, 0x0000FF00, 0x000000FF,
                              0x00102030, 0x00FFFFFF, 0x00000000};
    const QImage image = KXBitmapsToUIIamge::convertBitmapRGBA8ToUIImage(
        reinterpret_cast<const uint8_t*>(words), 3, 2);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(1, 0), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(2, 0), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(0, 1), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(image.pixelColor(0, 1).alpha(), 255);
    EXPECT_TRUE(KXBitmapsToUIIamge::convertBitmapRGBA8ToUIImage(nullptr, 3, 2).isNull());
    EXPECT_TRUE(KXBitmapsToUIIamge::convertBitmapRGBA8ToUIImage(
                    reinterpret_cast<const uint8_t*>(words), 0, 2)
                    .isNull());
    // Just six words stand behind the pointer, so a height of 20000 has to be refused before any
    // pixel is read.
    EXPECT_TRUE(KXBitmapsToUIIamge::convertBitmapRGBA8ToUIImage(
                    reinterpret_cast<const uint8_t*>(words), 3, 20000)
                    .isNull());
}

TEST(PlayerScreen, AFailedStartShowsTheCoversTextAndSwipesWaitForAFrame) {
    auto cfg = twoStreamCamera("KXVIEW000002");
    cfg.login_delay = std::chrono::milliseconds(800);  // long enough to swipe while connecting
    sim::answer_t refused;
    refused.status = 5;
    cfg.answers[0x101] = refused;
    sim::camera_sim_t cam(cfg);
    QTemporaryDir folder;
    kx::test::TestAppServices services(folder.path());
    platform::Application application;
    KXPlayVideoViewController controller(services.context);
    controller.setTargetDevice(recordOf(cam));
    controller.resize(320, 180);
    controller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller));
    QSignalSpy swipes(&controller, &KXPlayVideoViewController::swipeDirection);
    QSignalSpy selected(&controller, &KXPlayVideoViewController::didSelectedIndex);
    PlayerEvents events(controller.player());
    controller.startVideoPlay();
    EXPECT_TRUE(application.isIdleTimerDisabled()) << "a live view keeps the screen on";
    // While connecting a swipe is ignored.
    ASSERT_TRUE(controller.isConnecting());
    // Runs inside the camera's 800 ms login delay, as the check just before confirms.
    drag(&controller, QPoint(250, 90), QPoint(100, 90));
    ASSERT_TRUE(events.waitStarted());
    EXPECT_FALSE(events.lastStartPlayed());
    EXPECT_TRUE(controller.coverView()->isVisible());
    EXPECT_EQ(controller.coverView()->text(), QStringLiteral("加载失败"));
    EXPECT_FALSE(controller.isConnecting());
    // Checked after the wait for the start, which ran the event loop, so a swipe that was merely
    // delivered late would be counted here too.
    EXPECT_EQ(swipes.count(), 0);
    // Once the start has ended, a swipe to the left and a tap reach the page.
    drag(&controller, QPoint(250, 90), QPoint(100, 90));
    // Exactly one: the swipe made while connecting must not turn up later either.
    ASSERT_TRUE(QTest::qWaitFor([&] { return swipes.count() == 1; }, kBound));
    EXPECT_EQ(swipes.first().at(0).toInt(), 2);
    QTest::mouseClick(&controller, Qt::LeftButton, {}, QPoint(160, 90));
    ASSERT_TRUE(QTest::qWaitFor([&] { return selected.count() == 1; }, kBound));
    // The signal carries the controller itself as a plain widget, so the receiver can tell which
    // page was tapped.
    EXPECT_EQ(selected.first().at(0).value<QWidget*>(), &controller);
    controller.stopVideoPlay();
    // A stop after a failed start also ends with its signal. Waiting for it lets the player finish
    // before the controller and the camera are destroyed.
    ASSERT_TRUE(events.waitStopped());
}
