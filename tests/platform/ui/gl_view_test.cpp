// The GL views on a real GL context (Mesa under a private X server): the live YUV view draws an
// I420 picture in the expected colours with its one-pixel margin, resizes its textures with the
// picture, clears to black and counts what it presented; the plain view runs a given renderer.
#include "platform/gl_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr int bound = 5000;  // ms any awaited condition has to come true in

// One picture of a single colour, in the view's own conversion.
struct Yuv {
    // Samples are 0 to 255, with 128 standing for almost no colour.
    int y, u, v;
    // Takes the full 0 to 255 range, so a luma of 235 stays 235 and isn't stretched to 255. For
    // example {82, 90, 240} gives about (210, 31, 6).
    QColor rgb() const {
        // The clamp is needed because some test colours leave the range: the blue {41, 240, 110}
        // works out to 270 and becomes 255, and the green {145, 54, 34} has a blue part of -4 that
        // becomes 0.
        auto c = [](double x) {
            return std::clamp(static_cast<int>(std::lround(x * 255)), 0, 255);
        };
        const double yy = y / 255.0, uu = u / 255.0 - 0.5, vv = v / 255.0 - 0.5;
        return QColor(c(yy + 1.13983 * vv), c(yy - 0.39465 * uu - 0.58060 * vv),
                      c(yy + 2.03211 * uu));
    }
};

// Packs the three planes without row padding, luma first, then U, then V. The upper half of the
// rows takes one colour and the lower half the other, which lets a test tell which way up the
// picture is drawn.
std::vector<uint8_t> i420(int w, int h, Yuv top, Yuv bottom) {
    std::vector<uint8_t> pic(static_cast<size_t>(platform::YuvGlView::i420Size(w, h)));
    uint8_t* y = pic.data();
    uint8_t* u = y + w * h;
    // V follows U, which takes a quarter of the luma size: at 64 x 48, U starts at 3072 and V at
    // 3840.
    uint8_t* v = y + w * h * 5 / 4;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            y[r * w + c] = static_cast<uint8_t>(r < h / 2 ? top.y : bottom.y);
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) {
            // A chroma row covers two luma rows, so the colours must change at h / 4 here to meet
            // the luma's change at h / 2: with h = 48, chroma row 12 lies under luma row 24.
            const Yuv& s = r < h / 4 ? top : bottom;
            u[r * (w / 2) + c] = static_cast<uint8_t>(s.u);
            v[r * (w / 2) + c] = static_cast<uint8_t>(s.v);
        }
    return pic;
}

// Coordinates are pixels of the image, not widget units. Each channel may differ by 2, which
// leaves room for rounding on the way through GL.
void expectColour(const QImage& image, int x, int y, const QColor& want, const char* what) {
    const QColor got = image.pixelColor(x, y);
    EXPECT_NEAR(got.red(), want.red(), 2) << what;
    EXPECT_NEAR(got.green(), want.green(), 2) << what;
    EXPECT_NEAR(got.blue(), want.blue(), 2) << what;
}

class GlViewTest : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running. Waiting for the first present means a
    // test starts from a view that has already drawn.
    void SetUp() override {
        view.resize(160, 120);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.presentCount() > 0; }, bound));
        ASSERT_TRUE(view.isReady()) << "no GL context";
    }
    // Take the count before the call that should cause the present, or one that comes early is
    // missed. The wait runs the event loop, which lets the view paint.
    bool waitForPresent(quint64 after) {
        return QTest::qWaitFor([&] { return view.presentCount() > after; }, bound);
    }
    platform::YuvGlView view;
};

TEST_F(GlViewTest, DrawsAnI420PictureInItsColoursWithAOnePixelMargin) {
    // 64 x 48 and 160 x 120 are both 4:3, so the picture fills the view whether or not its
    // proportions are kept.
    const Yuv red{82, 90, 240}, blue{41, 240, 110};
    const auto pic = i420(64, 48, red, blue);
    const quint64 before = view.presentCount();
    ASSERT_TRUE(view.displayYUV420pData(pic.data(), static_cast<qint64>(pic.size()), 64, 48));
    ASSERT_TRUE(waitForPresent(before));
    EXPECT_EQ(view.videoSize(), QSize(64, 48));
    const QImage image = view.readPixels();
    const qreal s = view.devicePixelRatioF();
    ASSERT_EQ(image.size(), QSize(qRound(160 * s), qRound(120 * s)));
    const int w = image.width(), h = image.height();
    // The quarter heights stay well away from the colour change in the middle.
    expectColour(image, w / 2, h / 4, red.rgb(), "top half");
    expectColour(image, w / 2, 3 * h / 4, blue.rgb(), "bottom half: the first row is the top");
    expectColour(image, 0, h / 2, Qt::black, "left margin");
    expectColour(image, w - 1, h / 2, Qt::black, "right margin");
    expectColour(image, w / 2, 0, Qt::black, "top margin");
    expectColour(image, w / 2, h - 1, Qt::black, "bottom margin");
    // Column 0 is black and column 1 already coloured, which pins the margin to exactly one pixel.
    expectColour(image, 1, h / 4, red.rgb(), "just inside the margin");
    QDir().mkpath(KX_SCREENS_DIR);
    EXPECT_TRUE(view.saveFrame(QStringLiteral(KX_SCREENS_DIR "/gl_view_i420.png")));
    // Reading the file back checks what was written, not just the returned value.
    const QImage saved(QStringLiteral(KX_SCREENS_DIR "/gl_view_i420.png"));
    ASSERT_FALSE(saved.isNull());
    expectColour(saved, w / 2, h / 4, red.rgb(), "the PNG shows the picture");
}

TEST_F(GlViewTest, ANewSizeRedefinesTheTexturesAndPicturesMayComeFromAnyThread) {
    const Yuv grey{128, 128, 128}, green{145, 54, 34};
    // Grey comes first and green second, so a leftover of the old picture would show in the centre
    // pixel.
    auto small = i420(640, 480, grey, grey);
    auto large = i420(1280, 720, green, green);
    auto odd = i420(33, 17, grey, grey);  // chroma planes of 16 x 8
    quint64 before = view.presentCount();
    ASSERT_TRUE(view.displayYUV420pData(small.data(), static_cast<qint64>(small.size()), 640, 480));
    ASSERT_TRUE(waitForPresent(before));
    EXPECT_EQ(view.videoSize(), QSize(640, 480));

    before = view.presentCount();
    bool accepted = false;
    std::thread display([&] {
        accepted =
            view.displayYUV420pData(large.data(), static_cast<qint64>(large.size()), 1280, 720);
    });
    // No event loop runs on this thread during the join, so the call must return without waiting
    // for it. The join also makes `accepted` ready to read.
    display.join();
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(waitForPresent(before));
    EXPECT_EQ(view.videoSize(), QSize(1280, 720));
    const QImage image = view.readPixels();
    expectColour(image, image.width() / 2, image.height() / 2, green.rgb(), "the larger picture");

    before = view.presentCount();
    ASSERT_TRUE(view.displayYUV420pData(odd.data(), static_cast<qint64>(odd.size()), 33, 17));
    ASSERT_TRUE(waitForPresent(before));
    EXPECT_EQ(view.videoSize(), QSize(33, 17));
}

TEST_F(GlViewTest, RefusesPicturesItCannotShow) {
    const auto pic = i420(64, 48, {16, 128, 128}, {16, 128, 128});
    const qint64 n = static_cast<qint64>(pic.size());
    EXPECT_FALSE(view.displayYUV420pData(nullptr, n, 64, 48));
    EXPECT_FALSE(view.displayYUV420pData(pic.data(), n - 1, 64, 48)) << "too few bytes";
    EXPECT_FALSE(view.displayYUV420pData(pic.data(), n, 1, 48));
    EXPECT_FALSE(view.displayYUV420pData(pic.data(), n, 64, -2));
    EXPECT_FALSE(view.displayYUV420pData(pic.data(), n, 9000, 2));
    // Hiding comes last, since a hidden view refuses even this valid picture and would mask the
    // reasons above.
    view.hide();
    EXPECT_FALSE(view.displayYUV420pData(pic.data(), n, 64, 48)) << "not in a window";
    // No refused call may leave its size behind.
    EXPECT_EQ(view.videoSize(), QSize(0, 0));
}

TEST_F(GlViewTest, ClearShowsBlackAndCountsThePresent) {
    const Yuv white{235, 128, 128};
    const auto pic = i420(32, 32, white, white);
    quint64 before = view.presentCount();
    ASSERT_TRUE(view.displayYUV420pData(pic.data(), static_cast<qint64>(pic.size()), 32, 32));
    ASSERT_TRUE(waitForPresent(before));
    QImage image = view.readPixels();
    // Seeing the picture first gives the later black its meaning.
    expectColour(image, image.width() / 2, image.height() / 2, white.rgb(), "the picture");
    // Made after the first picture was presented, so that present isn't counted. At least one is
    // expected, not exactly one, as a window may repaint for other reasons.
    QSignalSpy presented(&view, &platform::GlView::presented);
    before = view.presentCount();
    view.clearFrame();
    ASSERT_TRUE(waitForPresent(before));
    EXPECT_GE(presented.size(), 1);
    image = view.readPixels();
    expectColour(image, image.width() / 2, image.height() / 2, Qt::black, "cleared");
}

TEST(GlView, RunsTheGivenRendererInItsContext) {
    platform::GlView view;
    int seenW = 0, seenH = 0;
    // Set before the view is shown, so the first present already uses it. The captured variables
    // must live as long as the renderer can run.
    view.setRenderer([&](int w, int h) {
        seenW = w;
        seenH = h;
        // There is a current context only if the view made its own current before calling the
        // renderer.
        auto* f = QOpenGLContext::currentContext()->functions();
        f->glClearColor(0.f, 1.f, 0.f, 1.f);
        f->glClear(GL_COLOR_BUFFER_BIT);
    });
    view.resize(50, 40);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.presentCount() > 0; }, bound));
    const QImage image = view.readPixels();
    // The renderer is given the size in image pixels, so this holds at any device pixel ratio.
    EXPECT_EQ(seenW, image.width());
    EXPECT_EQ(seenH, image.height());
    expectColour(image, 10, 10, Qt::green, "the renderer's colour");
}

}  // namespace
