// The drawing surface (strokes by mouse and by fingers, undo and redo in groups, the capture at
// the picture's size), the image picker with scripted answers, the album, pictures of views at a
// scale, and the telephone and web openers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QTemporaryDir>
#include <QTouchDevice>
#include <optional>

#include "platform/app_folders.h"
#include "platform/application.h"
#include "platform/camera.h"
#include "platform/drawing_view.h"
#include "platform/image_picker.h"
#include "platform/openers.h"
#include "platform/scripted_camera.h"
#include "platform/view_picture.h"
#include "test_support/declared_png.h"
#include "test_support/global_queue_hold.h"
#include "ui_test_support.h"

namespace platform {
namespace {

// Drives one left-button drag through the widget's own event handlers. The moves go in four equal
// steps, so a stroke from (20, 20) to (200, 20) passes x = 65, 110, 155 and 200. The fourth move
// already lands on `to`, and the release repeats that point.
void stroke(QWidget* w, QPoint from, QPoint to) {
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 4; ++i) {
        const QPoint at = from + (to - from) * i / 4;
        // A move names no button as changed but must list the left one as held, or a widget that
        // checks buttons() would not see a drag. sendEvent delivers before it returns, so the
        // event can live on the stack.
        QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
}

TEST(DrawingView, ThreeStrokesThenOneUndoLeaveTwoAndTheCaptureHasThePicturesSize) {
    QImage photo(2000, 1500, QImage::Format_RGB32);
    photo.fill(Qt::white);
    DrawingView view;
    view.resize(400, 300);  // a fifth of the picture
    view.setPicture(photo);
    view.setColour(Qt::red);
    // The width is given in view units. At a fifth of the picture, 4 here becomes the 20 picture
    // pixels checked below.
    view.setLineWidth(4);
    view.show();
    stroke(&view, QPoint(20, 20), QPoint(200, 20));
    view.setTool(DrawingView::Tool::rectangle);
    stroke(&view, QPoint(50, 100), QPoint(150, 200));
    view.setTool(DrawingView::Tool::line);
    // In the picture this line runs from (1500, 250) to (1500, 1250), so the pixel (1500, 700)
    // probed after the undo lies on it.
    stroke(&view, QPoint(300, 50), QPoint(300, 250));
    ASSERT_EQ(view.strokeCount(), 3);
    // Kept in the picture's pixels: the first stroke starts at (100, 100), 20 pixels wide.
    EXPECT_NEAR(view.strokes()[0].points.front().x(), 100, 0.5);
    EXPECT_NEAR(view.strokes()[0].width, 20, 0.01);
    // stroke() sent four moves for the rectangle, yet only two points may remain: each move
    // replaces the far corner instead of adding a point.
    EXPECT_EQ(view.strokes()[1].points.size(), 2u) << "a shape keeps its two corners";

    view.undo();
    EXPECT_EQ(view.strokeCount(), 2);
    // The probes are view points times five. (500, 100) is view (100, 20), on the first stroke,
    // and (250, 500) is view (50, 100), where the rectangle's left side begins.
    const QImage capture = view.capture();
    EXPECT_EQ(capture.size(), QSize(2000, 1500));
    EXPECT_EQ(capture.pixelColor(500, 100), QColor(Qt::red)) << "the first stroke";
    EXPECT_EQ(capture.pixelColor(250, 500), QColor(Qt::red)) << "the rectangle's left side";
    EXPECT_EQ(capture.pixelColor(1500, 700), QColor(Qt::white)) << "the undone line is gone";
    // The scale applies to the picture's size, not the view's: half of 2000 x 1500, whatever size
    // the view has on the screen.
    EXPECT_EQ(view.capture(0.5).size(), QSize(1000, 750));

    view.redo();
    EXPECT_EQ(view.strokeCount(), 3);
    view.clear();
    EXPECT_EQ(view.strokeCount(), 0);
    view.undo();
    EXPECT_EQ(view.strokeCount(), 3) << "a clear is undone as a whole";

    // Strokes added between beginGroup and endGroup form one undo step, so the count goes from 3
    // to 5 and a single undo takes it back to 3. The second stroke has just one point and still
    // counts.
    view.beginGroup(QStringLiteral("two"));
    view.addStroke({DrawingView::Tool::pen, Qt::blue, 5, {{10, 10}, {20, 20}}});
    view.addStroke({DrawingView::Tool::pen, Qt::blue, 5, {{30, 30}}});
    view.endGroup();
    EXPECT_EQ(view.strokeCount(), 5);
    view.undo();
    EXPECT_EQ(view.strokeCount(), 3) << "a group undoes together";
    QDir().mkpath(KX_SCREENS_DIR);
    // The redo comes before the capture, so the picture is written from the state after the group
    // was put back. At 0.25 it measures 500 x 375.
    view.redo();
    EXPECT_TRUE(
        writeImage(view.capture(0.25), test::picturePath(QStringLiteral("drawing_capture"))));
}

TEST(DrawingView, EachFingerDrawsItsOwnStroke) {
    QTouchDevice* device = QTest::createTouchDevice();
    DrawingView view;
    view.resize(200, 200);
    view.show();
    // Touch events travel through the widget's window, so the window has to be exposed before the
    // first press is sent.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QWidget* w = &view;
    // The sequence that touchEvent returns sends its points when it is destroyed at the end of the
    // statement. Each statement is therefore one touch event, and both fingers go down together.
    QTest::touchEvent(w, device).press(0, QPoint(10, 10), w).press(1, QPoint(100, 100), w);
    QTest::touchEvent(w, device).move(0, QPoint(50, 10), w).move(1, QPoint(100, 150), w);
    // The second finger is listed as stationary, so this event ends the first finger's stroke
    // while the other is still down.
    QTest::touchEvent(w, device).release(0, QPoint(50, 10), w).stationary(1);
    QTest::touchEvent(w, device).release(1, QPoint(100, 150), w);
    ASSERT_EQ(view.strokeCount(), 2);
    // The press and the move make the two points. The release at (50, 10), where the finger
    // already was, adds no third.
    EXPECT_EQ(view.strokes()[0].points.size(), 2u);
    // The fingers drew at the same time, but each stroke is its own undo step, so one undo leaves
    // one.
    view.undo();
    EXPECT_EQ(view.strokeCount(), 1);
}

// The library's chooser of an image picker, presented over a shown host: what it answered.
struct LibraryChooser {
    // The callback holds `this`, so a chooser must stay where it was built and not be copied or
    // moved while an answer can still come.
    LibraryChooser() {
        host.show();
        picker.present(&host, [this](std::optional<PickedMedia> media) {
            ++answers;
            last = media;
        });
        // The dialog is looked up straight after present(), so it has to exist as a descendant of
        // the host by then. If it does not, the pointer is null, which the tests assert against
        // before using it.
        dialog = host.findChild<QFileDialog*>();
    }
    QWidget host;
    ImagePicker picker;
    // A count rather than a flag, so that a second answer to the same presentation would show.
    int answers = 0;
    std::optional<PickedMedia> last;
    QFileDialog* dialog = nullptr;
};

// Gives each test its own temporary home folder and an empty picker script. Both are set through
// free functions and outlast a fixture, so they are put back after each test as well as prepared
// before it.
class PickerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        setAppHomeFolder(home.path());
        clearImagePickerScript();
    }
    void TearDown() override {
        clearImagePickerScript();
        // The home setting is dropped here, before the fixture's destruction, because
        // QTemporaryDir deletes the folder when `home` is destroyed.
        setAppHomeFolder(QString());
    }
    // Presents a picker without a host and waits for its answer. The outer optional tells whether
    // an answer came at all, the inner one whether it held media: a cancel gives a set outer and
    // an empty inner value.
    std::optional<std::optional<PickedMedia>> pick(bool editing) {
        ImagePicker picker;
        picker.setAllowsEditing(editing);
        std::optional<std::optional<PickedMedia>> answer;
        picker.present(nullptr, [&](std::optional<PickedMedia> media) { answer = media; });
        EXPECT_FALSE(answer.has_value()) << "answered later";
        // The wait's result is not checked here. On a timeout the outer optional stays empty, and
        // the callers assert on that.
        test::waitFor([&] { return answer.has_value(); });
        return answer;
    }
    QTemporaryDir home;
};

TEST_F(PickerTest, ReturnsTheInjectedSquareCropOrNothingWhenCancelled) {
    QImage photo(400, 300, QImage::Format_RGB32);
    photo.fill(Qt::green);
    // One red column at x = 250 over the full height marks the place of the crop: only a cut that
    // starts at x = 200 has red at its own x = 50.
    for (int y = 0; y < 300; ++y) photo.setPixelColor(250, y, Qt::red);
    // The scripted rectangle is 100 x 200, not square. The result is cut to its shorter side, 100
    // x 100.
    scriptImagePicker({false, photo, {}, QRect(200, 0, 100, 200)});
    auto answer = pick(true);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->original.size(), QSize(400, 300));
    EXPECT_EQ((*answer)->edited.size(), QSize(100, 100));
    EXPECT_EQ((*answer)->edited.pixelColor(50, 50), QColor(Qt::red)) << "cut where the script said";

    // With no rectangle scripted, the crop falls back to the largest square of the picture: 300 x
    // 300 out of 400 x 300.
    scriptImagePicker({false, photo, {}, {}});
    answer = pick(true);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->edited.size(), QSize(300, 300)) << "the centred square";

    scriptImagePicker({false, photo, {}, {}});
    answer = pick(false);
    ASSERT_TRUE(answer && *answer);
    EXPECT_TRUE((*answer)->edited.isNull()) << "no crop without editing";

    scriptImagePicker({true, {}, {}, {}});
    answer = pick(true);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->has_value()) << "cancel returns nothing";

    // The library's chooser, cancelled by the screen: it closes and the answer is nothing, once.
    LibraryChooser chooser;
    ASSERT_NE(chooser.dialog, nullptr);
    EXPECT_TRUE(test::waitFor([&] { return chooser.dialog->isVisible(); }));
    chooser.picker.cancel();
    ASSERT_TRUE(test::waitFor([&] { return chooser.answers == 1; }));
    EXPECT_FALSE(chooser.last.has_value());
    EXPECT_TRUE(test::waitFor([&] { return chooser.host.findChild<QFileDialog*>() == nullptr; }));
    // One more round of events gives a queued second answer the chance to arrive before the count
    // is checked again.
    QCoreApplication::processEvents();
    EXPECT_EQ(chooser.answers, 1);
}

// The picker over a scripted camera, set as the default camera for the test.
class CameraPickerTest : public PickerTest {
protected:
    // The base goes first, so the home folder is in place before the camera and picker are set up.
    // One picker serves all presentations of a test, so its settings carry over from one present()
    // to the next.
    void SetUp() override {
        PickerTest::SetUp();
        camera->setMovieBytes("a movie's bytes");
        setDefaultCamera(camera);
        picker.setSourceType(ImageSource::camera);
        picker.setMediaTypes({QStringLiteral("public.image"), QStringLiteral("public.movie")});
        picker.setCameraCaptureMode(CameraCaptureMode::video);
    }
    void TearDown() override {
        // The default camera is shared by the whole process, so it is taken away again before the
        // next test runs.
        setDefaultCamera(nullptr);
        PickerTest::TearDown();
    }
    void present() {
        // Without the reset, answered() would return at once with the answer of the previous
        // presentation.
        answer.reset();
        picker.present(nullptr, [this](std::optional<PickedMedia> media) { answer = media; });
    }
    bool answered() {
        return test::waitFor([&] { return answer.has_value(); });
    }
    // Lists the plain files by name. A folder that does not exist gives an empty list, so this
    // also works before the first recording.
    QStringList movies() const { return QDir(capturedMoviesFolder()).entryList(QDir::Files); }

    std::shared_ptr<ScriptedCamera> camera = std::make_shared<ScriptedCamera>();
    ImagePicker picker;
    std::optional<std::optional<PickedMedia>> answer;
};

TEST_F(CameraPickerTest, RecordsAMovieUntilStoppedOrItsLongest) {
    present();
    EXPECT_TRUE(picker.isCapturingVideo());
    // Lets a queued answer through, if there were one, so the check that follows means that the
    // recording is really still going on.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answer.has_value()) << "recording until stopped";
    picker.stopVideoCapture();
    EXPECT_FALSE(picker.isCapturingVideo());
    ASSERT_TRUE(answered());
    ASSERT_TRUE(answer->has_value());
    // Kept for the second recording, which has to get a different file name and leave this file in
    // place: two files at the end.
    const QString path = (*answer)->moviePath;
    EXPECT_TRUE((*answer)->original.isNull());
    EXPECT_TRUE(path.startsWith(capturedMoviesFolder())) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QLatin1String(".mov")));
    QFile movie(path);
    ASSERT_TRUE(movie.open(QIODevice::ReadOnly));
    EXPECT_EQ(movie.readAll(), QByteArray("a movie's bytes"));
    EXPECT_FALSE(camera->isRunning());

    // Left alone, the capture ends at its longest duration.
    picker.setVideoMaximumDuration(std::chrono::milliseconds(30));
    present();
    ASSERT_TRUE(answered());
    ASSERT_TRUE(answer->has_value());
    EXPECT_NE((*answer)->moviePath, path);
    EXPECT_EQ(movies().size(), 2);
}

TEST_F(CameraPickerTest, CancelOrAFailedRecordingReturnsNothingAndKeepsNoFile) {
    present();
    picker.cancel();
    ASSERT_TRUE(answered());
    EXPECT_FALSE(answer->has_value());
    EXPECT_TRUE(picker.error().isEmpty()) << "a cancel is no error";
    EXPECT_FALSE(picker.isCapturingVideo());

    camera->setMovieBytes({});  // the recording breaks off
    present();
    picker.stopVideoCapture();
    ASSERT_TRUE(answered());
    EXPECT_FALSE(answer->has_value());
    EXPECT_EQ(picker.error(), QStringLiteral("nothing was recorded"));

    camera->setOpenable(false);
    present();
    ASSERT_TRUE(answered());
    EXPECT_FALSE(answer->has_value());
    EXPECT_EQ(picker.error(), QStringLiteral("the camera cannot be opened"));
    // Checked once for all three attempts above: the cancel, the broken recording and the camera
    // that would not open.
    EXPECT_TRUE(movies().isEmpty());

    // A picker that goes away while recording keeps nothing either.
    camera->setOpenable(true);
    camera->setMovieBytes("bytes");
    {
        ImagePicker gone;
        gone.setSourceType(ImageSource::camera);
        gone.setMediaTypes({QStringLiteral("public.movie")});
        gone.setCameraCaptureMode(CameraCaptureMode::video);
        gone.present(nullptr, [](std::optional<PickedMedia>) {});
        // Shows that a recording was under way when the scope ends; otherwise the empty folder
        // below would prove nothing.
        EXPECT_TRUE(gone.isCapturingVideo());
    }
    EXPECT_TRUE(movies().isEmpty());
}

TEST_F(CameraPickerTest, PhotoModeTakesTheNextFrameAndWithoutACameraAnswersNothing) {
    picker.setCameraCaptureMode(CameraCaptureMode::photo);
    present();
    ASSERT_TRUE(camera->isRunning());
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(Qt::yellow);
    // The camera hands its next frame to the waiting picker, which takes it as the photo and stops
    // the camera.
    camera->show(frame);
    ASSERT_TRUE(answered());
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->original, frame);
    EXPECT_FALSE(camera->isRunning());

    // Cancelled before any frame came: nothing, and the camera stops.
    present();
    picker.cancel();
    ASSERT_TRUE(answered());
    EXPECT_FALSE(answer->has_value());
    EXPECT_FALSE(camera->isRunning());
    EXPECT_FALSE(camera->show(frame));

    // A machine without a camera (headless): nothing, with the reason.
    setDefaultCamera(nullptr);
    // Clearing the scripted camera can leave the machine's own as the default. The rest holds only
    // without one, so the test is skipped there.
    if (defaultCamera() != nullptr) GTEST_SKIP() << "this machine has a camera";
    EXPECT_FALSE(ImagePicker::isSourceTypeAvailable(ImageSource::camera));
    picker.setCameraCaptureMode(CameraCaptureMode::video);
    present();
    ASSERT_TRUE(answered());
    EXPECT_FALSE(answer->has_value());
    EXPECT_EQ(picker.error(), QStringLiteral("no camera"));
}

// Saves and waits for the answer: the path and the reason.
std::pair<QString, QString> saveAndWait(const QImage& image) {
    std::optional<std::pair<QString, QString>> answer;
    saveImageToAlbum(image, [&](const QString& path, const QString& why) {
        answer = std::make_pair(path, why);
    });
    EXPECT_FALSE(answer.has_value()) << "answered later";
    EXPECT_TRUE(test::waitFor([&] { return answer.has_value(); }));
    // On a timeout the caller gets a reason in the pair instead of an access to an empty optional.
    return answer.value_or(std::make_pair(QString(), QStringLiteral("no answer")));
}

// A file of the library may be anything: it is read off the GUI thread by the size-checked
// reader (nothing answers while the global queue is held), a picture declaring 30,000 x 30,000
// pixels gives nothing, a plain one gives its picture.
TEST_F(PickerTest, LibraryFilesAreReadOffTheGuiThreadWithinTheBounds) {
    QTemporaryDir dir;
    const QString huge = dir.filePath("huge.png");
    // Decoded at four bytes a pixel, a picture of this declared size would need about 3.6 GB, so
    // it has to be refused by its declared size.
    ASSERT_TRUE(kx::test::writeDeclaredPng(huge, 30000, 30000));
    const QString plain = dir.filePath("plain.jpg");
    QImage picture(60, 40, QImage::Format_RGB32);
    picture.fill(Qt::darkYellow);
    ASSERT_TRUE(picture.save(plain, "JPEG"));
    struct Case {
        QString path;
        bool picked;
    };
    for (const Case& c : {Case{huge, false}, Case{plain, true}}) {
        SCOPED_TRACE(c.path.toStdString());
        LibraryChooser chooser;
        ASSERT_NE(chooser.dialog, nullptr);
        {
            // The hold lasts to the end of this inner block. The wait inside is expected to run
            // out after its 300 ms, and the read can finish only after the block, where the answer
            // is awaited.
            kx_test::global_queue_hold hold;
            ASSERT_TRUE(hold.held());
            // Emitted by hand, as if the user had chosen the file, so the test need not operate
            // the dialog.
            emit chooser.dialog->fileSelected(c.path);
            EXPECT_FALSE(test::waitFor([&] { return chooser.answers > 0; }, 300))
                << "read on the GUI thread";
        }
        ASSERT_TRUE(test::waitFor([&] { return chooser.answers == 1; }));
        EXPECT_EQ(chooser.last.has_value(), c.picked);
        if (chooser.last) {
            EXPECT_EQ(chooser.last->original.size(), QSize(60, 40));
        }
    }
}

TEST_F(PickerTest, TheAlbumSavesAPictureOrReportsWhyNot) {
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    auto [saved, error] = saveAndWait(photo);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(saved.startsWith(albumFolder()));
    EXPECT_EQ(QImage(saved).size(), QSize(64, 48));

    // The album's place is taken by a file: the save fails and says so.
    QDir(albumFolder()).removeRecursively();
    // A plain file with the album folder's name keeps the folder from being made again.
    QFile blocker(albumFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    std::tie(saved, error) = saveAndWait(photo);
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_FALSE(error.isEmpty());

    std::tie(saved, error) = saveAndWait(QImage());
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(ViewPicture, AViewDrawnAtAScaleWrittenAsPngOrJpeg) {
    QLabel label(QStringLiteral("门店"));
    label.setStyleSheet(QStringLiteral("background: yellow"));
    label.resize(80, 40);
    const QImage twice = viewPicture(&label, 2.0);
    EXPECT_EQ(twice.size(), QSize(160, 80));
    // A pixel near the corner shows the background, clear of the text in the label.
    EXPECT_EQ(twice.pixelColor(2, 2), QColor(Qt::yellow));
    EXPECT_TRUE(viewPicture(nullptr).isNull());
    EXPECT_TRUE(viewPicture(&label, 0).isNull());

    QTemporaryDir dir;
    // The folder "a" does not exist yet, so writeImage has to make it.
    const QString png = dir.filePath(QStringLiteral("a/b.png"));
    const QString jpg = dir.filePath(QStringLiteral("c.jpg"));
    ASSERT_TRUE(writeImage(twice, png));
    ASSERT_TRUE(writeImage(twice, jpg, 0.8));
    QFile pngFile(png), jpgFile(jpg);
    ASSERT_TRUE(pngFile.open(QIODevice::ReadOnly) && jpgFile.open(QIODevice::ReadOnly));
    // The first byte of a PNG file is not a letter; the name follows in the next three, hence
    // endsWith.
    EXPECT_TRUE(pngFile.read(4).endsWith("PNG"));
    EXPECT_TRUE(jpgFile.read(2) == QByteArray("\xFF\xD8", 2));
    EXPECT_FALSE(writeImage(QImage(), dir.filePath(QStringLiteral("x.png"))));
}

TEST(Openers, OnlyDigitsAndPlusReachATelAddress) {
    Application app;
    EXPECT_TRUE(openTelephone(QStringLiteral("13800138000")));
    EXPECT_TRUE(openTelephone(QStringLiteral("+8613800138000")));
    // Each entry breaks the rule in its own way: a space, a letter, a separator, other signs, a
    // plus that is not in front, nothing at all, and a line break.
    const QString refused[] = {QStringLiteral("138 0013 8000"), QStringLiteral("1380013800a"),
                               QStringLiteral("10086;ext"),     QStringLiteral("*21#"),
                               QStringLiteral("12+34"),         QString(),
                               QStringLiteral("138\n000")};
    for (const QString& number : refused)
        EXPECT_FALSE(openTelephone(number)) << number.toStdString();
    EXPECT_TRUE(openWebAddress(QUrl(QStringLiteral("https://example.com/notice?id=1"))));
    EXPECT_FALSE(openWebAddress(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_FALSE(openWebAddress(QUrl(QStringLiteral("javascript:alert(1)"))));
    // Two numbers and one web address were opened. The seven refused numbers and the two refused
    // addresses must leave no entry.
    ASSERT_EQ(app.openedURLs().size(), 3);
    EXPECT_EQ(app.openedURLs()[0].toString(), QStringLiteral("tel:13800138000"));
    EXPECT_EQ(app.openedURLs()[1].toString(), QStringLiteral("tel:+8613800138000"));
}

}  // namespace
}  // namespace platform
