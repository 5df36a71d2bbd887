// QR codes made by libqrencode and read by zbar, the QR scanner on a scripted camera, and the
// call camera's synthetic NV12 frames, the camera preview.
#include "platform/camera.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

#include "platform/camera_preview.h"
#include "platform/scripted_camera.h"

namespace {

using namespace std::chrono_literals;
constexpr int bound = 5000;  // ms any awaited condition has to come true in

TEST(QrCode, ACodeTheTestMakesDecodesToItsText) {
    const QString texts[] = {
        QStringLiteral("KX1234567890A:secret"),
        QStringLiteral("设备:密码123"),
        QString(600, QLatin1Char('x')),
    };
    for (const QString& text : texts) {
        const QImage code = platform::qrCodeImage(text);
        ASSERT_FALSE(code.isNull()) << text.toStdString();
        EXPECT_EQ(platform::decodeQrCodes(code), QStringList{text}) << text.toStdString();
    }
}

TEST(QrCode, FoundInsideALargerColourPictureAndNotInNoise) {
    QImage photo(640, 480, QImage::Format_RGB32);
    photo.fill(QColor(90, 120, 160));
    {
        QPainter p(&photo);
        p.drawImage(200, 100, platform::qrCodeImage(QStringLiteral("ABCDEFGHIJKLM:key"), 5));
    }
    EXPECT_EQ(platform::decodeQrCodes(photo), QStringList{QStringLiteral("ABCDEFGHIJKLM:key")});

    QImage noise(320, 240, QImage::Format_Grayscale8);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.scanLine(y)[x] = static_cast<uchar>((x * 31 + y * 17) % 256);
    EXPECT_TRUE(platform::decodeQrCodes(noise).isEmpty());
    EXPECT_TRUE(platform::decodeQrCodes(QImage()).isEmpty());
    EXPECT_TRUE(platform::qrCodeImage(QString(8000, QLatin1Char('y'))).isNull()) << "too long";
    EXPECT_TRUE(platform::qrCodeImage(QStringLiteral("x"), 0).isNull());
}

TEST(QrScanner, ReportsCodesOnItsQueueAndStopsOnRequest) {
    auto camera = std::make_shared<platform::ScriptedCamera>();
    platform::SerialQueue queue(QStringLiteral("myQueue"));
    platform::QrScanner scanner(camera);
    std::mutex mutex;
    QStringList seen;
    std::atomic<bool> onQueue{true};
    ASSERT_TRUE(scanner.startReading(
        [&](const QStringList& codes) {
            onQueue = onQueue && queue.isCurrent();
            std::lock_guard lock(mutex);
            seen << codes;
        },
        &queue));
    EXPECT_TRUE(scanner.isReading());
    EXPECT_TRUE(camera->isRunning());

    QImage blank(200, 200, QImage::Format_Grayscale8);
    blank.fill(255);
    camera->show(blank);  // nothing to read: no report
    // A camera shows the code frame after frame; those that come while one is decoded are skipped.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            camera->showCode(QStringLiteral("SN0000000001:pw"));
            std::lock_guard lock(mutex);
            return !seen.isEmpty();
        },
        bound));
    queue.sync([] {});
    scanner.stopReading();
    queue.sync([] {});
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.first(), QStringLiteral("SN0000000001:pw"));
        seen.removeDuplicates();
        EXPECT_EQ(seen.size(), 1) << "only that code";
    }
    EXPECT_TRUE(onQueue);

    EXPECT_FALSE(scanner.isReading());
    EXPECT_FALSE(camera->isRunning());
    EXPECT_FALSE(camera->showCode(QStringLiteral("late"))) << "the camera is off";
}

TEST(QrScanner, WithoutAQueueTheMainThreadGetsTheCodesAndAStopInsideTheHandlerHolds) {
    auto camera = std::make_shared<platform::ScriptedCamera>();
    platform::QrScanner scanner(camera);
    int reports = 0;
    QThread* thread = nullptr;
    ASSERT_TRUE(scanner.startReading([&](const QStringList&) {
        ++reports;
        thread = QThread::currentThread();
        scanner.stopReading();
    }));
    camera->showCode(QStringLiteral("one"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports > 0; }, bound));
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    QTest::qWait(50);  // nothing more comes once stopped
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(scanner.isReading());
}

TEST(QrScanner, NoCameraOrOneThatCannotOpenIsAnErrorTheScreenCanShow) {
    platform::QrScanner none(nullptr);
    EXPECT_FALSE(none.startReading([](const QStringList&) {}));
    EXPECT_FALSE(none.isReading());
    EXPECT_EQ(none.error(), QStringLiteral("no camera"));

    auto camera = std::make_shared<platform::ScriptedCamera>();
    camera->setOpenable(false);
    platform::QrScanner scanner(camera);
    platform::CameraPreview preview;
    scanner.setPreview(&preview);
    EXPECT_FALSE(scanner.startReading([](const QStringList&) {}));
    EXPECT_FALSE(scanner.isReading());
    EXPECT_EQ(scanner.error(), QStringLiteral("the camera cannot be opened"));
    EXPECT_FALSE(camera->show(QImage(8, 8, QImage::Format_RGB32)));
    camera->setOpenable(true);
    EXPECT_TRUE(scanner.startReading([](const QStringList&) {}));
    EXPECT_TRUE(scanner.error().isEmpty());
}

QImage filled(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST(CameraPreview, ShowsTheSessionsFramesFillingTheViewAndOutlivesNothing) {
    auto camera = std::make_shared<platform::ScriptedCamera>();
    platform::QrScanner scanner(camera);
    auto preview = std::make_unique<platform::CameraPreview>();
    preview->resize(200, 100);
    preview->setMessage(QStringLiteral("no frame yet"));
    scanner.setPreview(preview.get());
    QStringList codes;
    ASSERT_TRUE(scanner.startReading([&](const QStringList& c) { codes = c; }));

    // A square frame fills the 200 x 100 view: 200 x 200, its top and bottom cut.
    camera->show(filled(100, 100, Qt::red));
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->framesShown() == 1; }, bound));
    EXPECT_EQ(preview->frameRect(), QRectF(0, -50, 200, 200));
    EXPECT_EQ(preview->grab().toImage().pixelColor(100, 50), QColor(Qt::red));

    // The code held up is both shown and read. The scanner skips frames that come while it
    // decodes one (the red frame's decode may still run), so the label is held up frame after
    // frame, as in front of a lens.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            camera->showCode(QStringLiteral("SN123:key"));
            return !codes.isEmpty();
        },
        bound));
    EXPECT_EQ(codes, QStringList{QStringLiteral("SN123:key")});
    const QImage code = platform::qrCodeImage(QStringLiteral("SN123:key"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->currentFrame() == code; }, bound));
    const int shown = preview->framesShown();

    // Frames from another thread faster than the GUI draws: only the latest is drawn.
    std::thread feeder([&] {
        for (int i = 0; i < 50; ++i) camera->show(filled(64, 32, QColor(i, 0, 0)));
    });
    feeder.join();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return preview->currentFrame().pixelColor(0, 0) == QColor(49, 0, 0); }, bound));
    EXPECT_LE(preview->framesShown(), shown + 50);

    // The screen drops its preview while the camera still runs: frames go nowhere.
    preview.reset();
    EXPECT_TRUE(camera->show(filled(10, 10, Qt::blue)));
    QCoreApplication::processEvents();
    scanner.stopReading();
    EXPECT_FALSE(camera->isRunning());
}

TEST(CallCamera, HandsTheCamerasPicturesSidewaysAsNv12Of352x288AtMostFifteenASecond) {
    auto source = std::make_shared<platform::ScriptedCamera>();
    platform::CallCamera camera(source);
    std::mutex mutex;
    std::vector<std::chrono::microseconds> stamps;
    QByteArray first;
    ASSERT_TRUE(camera.start(
        [&](const uint8_t* nv12, int length, int w, int h, std::chrono::microseconds at) {
            EXPECT_EQ(w, 352);
            EXPECT_EQ(h, 288);
            EXPECT_EQ(length, 352 * 288 * 3 / 2);
            std::lock_guard lock(mutex);
            if (stamps.empty()) first = QByteArray(reinterpret_cast<const char*>(nv12), length);
            stamps.push_back(at);
        }));
    EXPECT_TRUE(camera.isRunning());
    EXPECT_TRUE(source->isRunning()) << "the platform's camera is what runs";
    // Upright: red above, blue below. Sideways (a quarter anticlockwise), the top of the picture
    // is the frame's left.
    QImage picture(288, 352, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QPainter(&picture).fillRect(0, 0, 288, 176, Qt::red);
    // Shown far faster than 15 a second: most frames are dropped.
    for (int i = 0; i < 40; ++i) {
        source->show(picture);
        QTest::qWait(5);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            source->show(picture);
            std::lock_guard lock(mutex);
            return stamps.size() >= 3;
        },
        bound));
    camera.stop();
    EXPECT_FALSE(camera.isRunning());
    EXPECT_FALSE(source->isRunning());
    std::lock_guard lock(mutex);
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_GE(stamps[i] - stamps[i - 1], platform::CallCamera::kFrameInterval) << i;
    ASSERT_EQ(first.size(), 352 * 288 * 3 / 2);
    const auto* uv = reinterpret_cast<const uint8_t*>(first.constData()) + 352 * 288;
    // Chroma of the middle row: Cr (red) high on the left, Cb (blue) high on the right.
    const int row = 144 / 2 * 352;
    EXPECT_GT(uv[row + 20 + 1], 200) << "red on the left";
    EXPECT_GT(uv[row + 330], 200) << "blue on the right";
    EXPECT_EQ(first, platform::CallCamera::sensorFrame(picture));

    // No camera: nothing starts.
    platform::CallCamera none(nullptr);
    EXPECT_FALSE(none.start([](const uint8_t*, int, int, int, std::chrono::microseconds) {}));
    source->setOpenable(false);
    platform::CallCamera closed(source);
    EXPECT_FALSE(closed.start([](const uint8_t*, int, int, int, std::chrono::microseconds) {}));
    EXPECT_FALSE(closed.isRunning());
}

}  // namespace
