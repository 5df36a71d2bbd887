// The annotation surface and the single-photo annotate screen: shape geometry, the dot a tap
// leaves, one undo per stroke, settings that only reach later shapes, burnt-in shapes that
// survive a cancel, the annotated picture at the photo's own size; the screen writes a PNG at
// the source size and repoints the photo, keeps an https photo, keeps "edited" after Done then
// Cancel, and never repoints a photo to a file it could not write; annotating waits for a
// picture that comes late, and an annotated photo shows its annotation, not its address.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>

#include "core/draw_object.h"
#include "core/ui/photo_editing_view.h"
#include "inspection/task_send.h"
#include "inspection/ui/edit_and_browse_image_vc.h"
#include "net_test_support.h"
#include "platform/scroll_views.h"
#include "test_app_services.h"

using namespace kx::app;

namespace {

// Sets only the type and the two points. Colour and width keep their defaults, which is enough
// here because the outline tests look at the path alone.
KXDrawObject shape(quint64 type, QPointF b, QPointF e) {
    KXDrawObject o;
    o.drawType = type;
    o.beginPoint = b;
    o.endPoint = e;
    return o;
}

// Reports annotate mode and the settings a test sets; counts long presses.
class FakeOwner : public KXPhotoEditingViewDelegate {
public:
    // Tests change `editing` and `settings` after the surface has been built and expect the next
    // press to follow the new values, so these answers are read from the fields on each call.
    bool editStatusForPhotoView(KXPhotoEditingView*) override { return editing; }
    KXDrawObject drawObjectForView(KXPhotoEditingView*) override { return settings; }
    void saveImageForView(KXPhotoEditingView*) override { ++saves; }
    bool editing = true;
    // No draw type is set, so the strokes in these tests run with the default type of KXDrawObject
    // until a test picks another one.
    KXDrawObject settings = [] {
        KXDrawObject s;
        s.color = Qt::red;
        s.lineWidth = 6.0;
        return s;
    }();
    int saves = 0;
};

// The view is 200 x 150 and the picture 400 x 300, so one view point covers two picture pixels in
// each direction. The pixel checks below depend on this factor: view (50, 10) is pixel (100, 20).
class Surface : public testing::Test {
protected:
    Surface() {
        view.setDelegate(&owner);
        view.resize(200, 150);
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(Qt::white);
        view.setImage(picture);
        view.show();
    }
    // Points are in the view's own coordinates. A full stroke is a press, one move and a release,
    // all delivered before the call returns.
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(&view, Qt::LeftButton, {}, from);
        // The event is built by hand so that it states the held button: NoButton is the button
        // that changed, LeftButton the one that is down. A move without a held button would not
        // describe a drag.
        QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &move);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, to);
    }
    // Declared before the view, so it is destroyed after it. The view is given a pointer to the
    // owner and must not outlive it.
    FakeOwner owner;
    KXPhotoEditingView view;
};

}  // namespace

TEST(DrawObjectOutline, ShapesFromTwoPoints) {
    // The circle passes through both points: its diameter is the drag.
    const QRectF circle =
        drawObjectOutline(shape(KXDrawObject::circle, {10, 10}, {70, 90})).boundingRect();
    EXPECT_NEAR(circle.width(), 100, 1e-6);  // |(60, 80)| = 100
    // The centre is the midpoint of the drag: (10 + 70) / 2 = 40 and (10 + 90) / 2 = 50. The
    // circle's box is therefore larger than the 60 x 80 box between the two points.
    EXPECT_NEAR(circle.center().x(), 40, 1e-6);
    EXPECT_NEAR(circle.center().y(), 50, 1e-6);

    // The same two corners are dragged in both directions. The outline has to sort the
    // coordinates, otherwise the upward drag would give a negative size: 10 - 50 = -40 instead of
    // 40. The conversions give the list the single element type that `shape` takes.
    for (quint64 type : {quint64(KXDrawObject::rectangle), quint64(KXDrawObject::ellipse)}) {
        const QRectF down = drawObjectOutline(shape(type, {10, 20}, {50, 80})).boundingRect();
        const QRectF up = drawObjectOutline(shape(type, {50, 80}, {10, 20})).boundingRect();
        EXPECT_EQ(down, up) << type;
        EXPECT_EQ(down, QRectF(10, 20, 40, 60)) << type;
    }
    // A line is a path of two elements, a move to the first point and a line to the second. Text
    // and the unknown type 9 both yield an empty path instead of falling back to some other shape.
    EXPECT_EQ(drawObjectOutline(shape(KXDrawObject::line, {1, 2}, {3, 4})).elementCount(), 2);
    EXPECT_TRUE(drawObjectOutline(shape(KXDrawObject::text, {1, 2}, {3, 4})).isEmpty());
    EXPECT_TRUE(drawObjectOutline(shape(9, {1, 2}, {3, 4})).isEmpty());
    EXPECT_EQ(KXDrawObject().lineWidth, 5.0);
    // An unset colour is an invalid QColor, not black. The next test shows what it becomes when it
    // is turned into numbers.
    EXPECT_FALSE(KXDrawObject().color.isValid());
}

TEST(DrawObjectColour, RgbFractionsAndRedFallback) {
    // The four numbers are red, green, blue and alpha, each from 0 to 1. An invalid colour becomes
    // opaque red, so a shape without a chosen colour is still visible.
    EXPECT_EQ(KXPhotoEditingView::rgbColor(QColor()), (QList<float>{1, 0, 0, 1}));
    EXPECT_EQ(KXPhotoEditingView::rgbColor(Qt::blue), (QList<float>{0, 0, 1, 1}));
}

TEST_F(Surface, ATapLeavesADotOfThePenWidth) {
    // The click is a press and a release with no move between them, so the object has to come from
    // these two events alone, with equal begin and end points.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(50, 50));
    // Fatal on purpose: the next line indexes the list and must not run when it is empty.
    ASSERT_EQ(view.drawObjectArray().size(), 1);
    EXPECT_EQ(view.drawObjectArray()[0]->beginPoint, view.drawObjectArray()[0]->endPoint);
    // Drawn at the picture's size: view point (50, 50) is picture pixel (100, 100).
    const QImage out = view.editImage();
    EXPECT_EQ(out.size(), QSize(400, 300));
    EXPECT_EQ(QColor(out.pixel(100, 100)), QColor(Qt::red));
    // The pen is 6 wide. Even doubled to the picture's scale it is 12 pixels wide and reaches 6
    // from the centre, while this pixel is 12 away.
    EXPECT_EQ(QColor(out.pixel(100, 112)), QColor(Qt::white));  // beyond the pen's reach

    owner.settings.drawType = KXDrawObject::line;  // a tap in line mode: a zero-length line
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_EQ(view.drawObjectArray().size(), 2);
    // View (20, 20) is pixel (40, 40). A zero-length line has no extent of its own, so the colour
    // found here comes from the pen's width.
    EXPECT_EQ(QColor(view.editImage().pixel(40, 40)), QColor(Qt::red));
    owner.settings.drawType = KXDrawObject::rectangle;  // and a shape of zero size
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(30, 30));
    // For the zero-size rectangle only the count is checked: it is kept as an object like the
    // other two, whatever it leaves on the picture.
    EXPECT_EQ(view.drawObjectArray().size(), 3);
}

// One stroke may add several objects to the list, so the counts are compared as bounds. The first
// undo must leave something of the first stroke, and the second must empty the list. An undo that
// removed single objects would fail the second check as soon as a stroke held more than one.
TEST_F(Surface, OneUndoRemovesOneStroke) {
    drag({10, 10}, {60, 10});
    drag({10, 40}, {60, 40});
    const int afterTwo = int(view.drawObjectArray().size());
    EXPECT_GE(afterTwo, 2);
    view.undo();
    const int afterUndo = int(view.drawObjectArray().size());
    EXPECT_LT(afterUndo, afterTwo);
    EXPECT_GE(afterUndo, 1);
    view.undo();
    EXPECT_TRUE(view.drawObjectArray().isEmpty());
    view.undo();  // nothing left to undo
    EXPECT_TRUE(view.drawObjectArray().isEmpty());
}

TEST_F(Surface, ShapesKeepTheirOwnSettingsAndAreDrawnOnRelease) {
    owner.settings.drawType = KXDrawObject::rectangle;
    owner.settings.color = Qt::blue;
    owner.settings.lineWidth = 4;
    // The press and release come without a move, so the end point has to be taken from the release
    // itself.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(view.drawObjectArray().isEmpty());  // no preview while dragging
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(20, 30));
    ASSERT_EQ(view.drawObjectArray().size(), 1);
    // The settings change after the shape is finished. If the shape referred to the owner's
    // settings instead of holding its own values, it would now be green and 20 wide.
    owner.settings.color = Qt::green;
    owner.settings.lineWidth = 20;
    const auto first = view.drawObjectArray()[0];
    EXPECT_EQ(first->color, QColor(Qt::blue));
    EXPECT_EQ(first->lineWidth, 4);
    // The points stay in the order of the drag, lower right first, and are not sorted in the
    // object. The left edge runs at view x 20 from y 30 to 100, and pixel (40, 120) is view (20,
    // 60), which lies on it.
    EXPECT_EQ(first->beginPoint, QPointF(100, 100));
    EXPECT_EQ(first->endPoint, QPointF(20, 30));
    // The rectangle's edge at view x 20 is picture x 40.
    EXPECT_EQ(QColor(view.editImage().pixel(40, 120)), QColor(Qt::blue));
}

TEST_F(Surface, BurntInShapesSurviveACancel) {
    drag({10, 10}, {100, 10});
    // The order matters. finishedDraw puts the shapes into the picture, then resetArrayData
    // empties the list. The cancel that follows finds no shapes to drop and must leave the picture
    // alone.
    view.finishedDraw();
    view.resetArrayData();
    EXPECT_TRUE(view.drawObjectArray().isEmpty());
    view.cancelDrawData();
    EXPECT_EQ(view.image().size(), QSize(400, 300));
    EXPECT_EQ(QColor(view.image().pixel(100, 20)), QColor(Qt::red));
    // The list is empty by now, so the red can only come from the picture itself. Both the held
    // picture and the one made by editImage must show it.
    EXPECT_EQ(QColor(view.editImage().pixel(100, 20)), QColor(Qt::red));
}

TEST_F(Surface, IdleOutsideAnnotateModeWhereALongPressAsksToSave) {
    owner.editing = false;
    // Shortens the hold to 20 milliseconds so the test need not wait for the normal interval.
    view.setLongPressInterval(20);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 10));
    // The button stays down while this wait runs the event loop, which lets the long press fire.
    // Releasing first would end the hold before it counted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return owner.saves == 1; }, 2000));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(view.drawObjectArray().isEmpty());

    owner.editing = true;  // while annotating a long press does nothing
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 10));
    // 80 milliseconds is four times the interval set above, so a long press that was still active
    // would have raised the count by now.
    QTest::qWait(80);  // held past the long press's interval: nothing comes
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(owner.saves, 1);
}

// --- the annotate screen -----------------------------------------------------------------------

namespace {

// A web server whose picture comes late: each request is read and held until release(), then
// answered with the picture.
class LatePictureServer {
public:
    // The picture is encoded once and kept in memory, so each answer sends the same bytes. Port 0
    // lets the system choose a free port, which is why address() asks the server for it.
    explicit LatePictureServer(const QImage& picture) {
        QBuffer buffer(&png_);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time. The sockets are children of the server and go with it.
            while (QTcpSocket* socket = server_.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request can arrive in pieces, so the bytes are gathered per socket until
                    // the blank line that ends the headers. The second condition keeps a socket
                    // from being listed twice when more bytes follow.
                    request_[socket] += socket->readAll();
                    if (request_[socket].contains("\r\n\r\n") && !held_.contains(socket)) {
                        held_.append(socket);
                        // A request that arrives after release() is answered at once, since nobody
                        // would come back to answer it later.
                        if (released_) answer(socket);
                    }
                });
        });
    }
    QUrl address() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/late.png").arg(server_.serverPort()));
    }
    // Counts the requests read so far. The number does not fall on release, because answered
    // sockets stay in the list.
    int held() const { return int(held_.size()); }
    void release() {
        // Set before the answers go out, so that requests still being read are covered by the
        // check in the read handler.
        released_ = true;
        for (QTcpSocket* socket : held_) answer(socket);
    }

private:
    void answer(QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                      QByteArray::number(png_.size()) + "\r\nConnection: close\r\n\r\n" + png_);
        // Closes only after the written bytes have been sent, so the picture is not cut short.
        // Content-Length tells the client how many bytes to expect.
        socket->disconnectFromHost();
    }

    QByteArray png_;
    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> request_;
    QList<QTcpSocket*> held_;
    bool released_ = false;
};

class AnnotateScreen : public testing::Test {
protected:
    // Relies on the order of the fields: `folder` is declared first, so its path exists when the
    // services and the images path are built from it.
    AnnotateScreen() : services(folder.path()), images(folder.filePath(QStringLiteral("Images"))) {
        QDir().mkpath(images);
        form.resize(320, 568);
        form.show();  // lays the zooming picture out
    }

    QString writePicture(const QString& name, QSize size) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::white);
        const QString path = QDir(images).filePath(name);
        // A non-fatal check, because gtest's fatal ones cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(picture.save(path));
        return path;
    }

    // Opens the screen on `photo` over `form`.
    KXEditAndBowseImageVC* present(std::shared_ptr<KXPhoto> photo, bool inspector) {
        auto* screen = new KXEditAndBowseImageVC(services.context);
        screen->setPhoto(std::move(photo));
        screen->setLoginUserIsInspectioner(inspector);
        screen->setImagesFolder(images);
        // Gathers the photos handed back on leaving, so a test can check both how often this
        // happened and that it got the same object it passed in.
        screen->setEditFinishBlock([this](std::shared_ptr<KXPhoto> p) { handedBack.append(p); });
        screen->resize(320, 568);
        form.present(screen, false);
        return screen;
    }

    // An empty frame or port is refused first: before layout both could be empty at the origin and
    // would count as centred. The tolerance of 1 allows for whole-pixel placement: a picture 240
    // high placed at 163 in a port 567 high has its centre at 283 against 283.5.
    static bool pictureCentred(const platform::ZoomView* view) {
        const QRectF frame = view->contentFrame();
        const QRectF port(QPointF(0, 0), QSizeF(view->viewport()->size()));
        return !frame.isEmpty() && !port.isEmpty() &&
               std::abs(frame.center().x() - port.center().x()) <= 1 &&
               std::abs(frame.center().y() - port.center().y()) <= 1;
    }

    // Opens the screen on `photo` over `form` and waits for its picture.
    KXEditAndBowseImageVC* open(std::shared_ptr<KXPhoto> photo, bool inspector) {
        KXEditAndBowseImageVC* screen = present(std::move(photo), inspector);
        // The spy is attached before the view loads, so the signal cannot pass unseen.
        QSignalSpy loaded(screen, &KXEditAndBowseImageVC::pictureLoaded);
        screen->loadViewIfNeeded();
        // wait() sees only signals that arrive while it runs. The screen must therefore announce
        // the picture through the event loop and not inside loadViewIfNeeded. This holds for a
        // photo that already has its picture and for one that gets none, since tests open both
        // this way.
        EXPECT_TRUE(loaded.wait(10000));
        // The picture lies where an annotation is drawn over it: fitted and centred in the view
        // (the scroll area places it once the view's layout has run).
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return pictureCentred(screen->photoImageView()); }, 10000));
        return screen;
    }

    // Runs from (20, 20) to (120, 60) in the surface's coordinates, so the screen must be in
    // annotate mode and its surface laid out for the stroke to land.
    void drawStroke(KXEditAndBowseImageVC* screen) {
        KXPhotoEditingView* surface = screen->photoEditingView();
        QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(20, 20));
        QMouseEvent move(QEvent::MouseMove, QPoint(120, 60), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(surface, &move);
        QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(120, 60));
    }

    // Leaves the screen and waits until it went: the picture is written off the GUI thread.
    void leave(KXEditAndBowseImageVC* screen) {
        QSignalSpy left(screen, &KXEditAndBowseImageVC::left);
        screen->back();
        // Accepts both cases: the signal may have come inside back(), where wait() would miss it,
        // or may come later once the file is written.
        EXPECT_TRUE(left.count() > 0 || left.wait(10000));
    }

    // Reads the folder afresh on each call. The source pictures also begin with "image_" but end
    // in .jpg, so only files written by the screen are counted.
    QStringList pngs() const {
        return QDir(images).entryList({QStringLiteral("image_*.png")}, QDir::Files);
    }

    QTemporaryDir folder;
    kx::test::TestAppServices services;
    QString images;
    platform::Screen form;
    QList<std::shared_ptr<KXPhoto>> handedBack;
};

}  // namespace

TEST_F(AnnotateScreen, LeavingWritesThePictureAtItsOwnSizeAndRepointsThePhoto) {
    const QString source = writePicture(QStringLiteral("image_cam_0.jpg"), {640, 480});
    auto photo = KXPhoto::photoWithURL(QUrl::fromLocalFile(source));
    auto* screen = open(photo, false);
    EXPECT_FALSE(screen->editItem()->isEnabled());
    EXPECT_EQ(screen->picture().size(), QSize(640, 480));
    // Calling the handler directly goes past the disabled button, so the refusal has to be in the
    // handler too.
    screen->editItemClick();  // not allowed: nothing happens
    EXPECT_FALSE(screen->isEditing());

    leave(screen);
    // A file is written although nothing was drawn: leaving with a picture always produces a PNG
    // in this test's setup, annotated or not.
    ASSERT_EQ(pngs().size(), 1);
    const QString written = QDir(images).filePath(pngs().first());
    EXPECT_TRUE(pngs().first().contains(QRegularExpression("^image_\\d+\\.\\d{6}\\.png$")))
        << pngs().first().toStdString();
    EXPECT_EQ(QImage(written).size(), QSize(640, 480));
    EXPECT_EQ(photo->photoURL(), QUrl::fromLocalFile(written));
    ASSERT_EQ(handedBack.size(), 1);
    // The photo is changed in place. Whoever holds the same pointer sees the new address without
    // taking it from the callback.
    EXPECT_EQ(handedBack.first().get(), photo.get());
    EXPECT_TRUE(QFile::exists(source));  // the earlier file stays
    EXPECT_EQ(form.presentedScreen(), nullptr);
}

TEST_F(AnnotateScreen, DoneBurnsTheShapesInAtTheSourceSize) {
    const QString source = writePicture(QStringLiteral("image_cam_1.jpg"), {1280, 960});
    auto photo = KXPhoto::photoWithURL(QUrl::fromLocalFile(source));
    auto* screen = open(photo, true);
    ASSERT_TRUE(screen->editItem()->isEnabled());
    EXPECT_EQ(screen->drawObject().lineWidth, 6.0);
    EXPECT_FALSE(screen->toolbar()->isVisibleTo(screen));
    screen->editItemClick();
    EXPECT_TRUE(screen->isEditing());
    EXPECT_TRUE(screen->toolbar()->isVisibleTo(screen));
    screen->chooseColour(2);
    screen->chooseWidth(0);
    EXPECT_EQ(screen->toolbarButton(2)->text(), QStringLiteral("颜色(蓝色)"));
    EXPECT_EQ(screen->toolbarButton(3)->text(), QStringLiteral("画笔(粗)"));
    EXPECT_EQ(screen->drawObject().lineWidth, 20.0);
    drawStroke(screen);
    screen->chooseShape(4);
    EXPECT_EQ(screen->toolbarButton(1)->text(), QStringLiteral("形状(矩形)"));
    // The surface is 320 x 240 over a picture of 1280 x 960, so one surface point stands for four
    // pixels. The 100 x 100 drag covers about 400 x 400 pixels of the result.
    QTest::mousePress(screen->photoEditingView(), Qt::LeftButton, {}, QPoint(150, 100));
    QTest::mouseRelease(screen->photoEditingView(), Qt::LeftButton, {}, QPoint(250, 200));
    screen->doneBarTouch();
    EXPECT_FALSE(screen->isEditing());
    EXPECT_FALSE(screen->toolbar()->isVisibleTo(screen));
    EXPECT_TRUE(photo->imageEditted());
    EXPECT_EQ(photo->underlyingImage().size(), QSize(1280, 960));
    EXPECT_EQ(screen->picture().size(), QSize(1280, 960));
    // QImage treats pictures of different formats as unequal. The source is converted first, so a
    // difference here means different pixels.
    EXPECT_NE(screen->picture(), QImage(source).convertToFormat(screen->picture().format()));

    leave(screen);
    ASSERT_EQ(pngs().size(), 1);
    const QImage written(QDir(images).filePath(pngs().first()));
    EXPECT_EQ(written.size(), QSize(1280, 960));
}

TEST_F(AnnotateScreen, ZoomingInGivesALargerSurfaceButTheSameResult) {
    const QString source = writePicture(QStringLiteral("image_cam_3.jpg"), {640, 480});
    auto photo = KXPhoto::photoWithURL(QUrl::fromLocalFile(source));
    auto* screen = open(photo, true);
    screen->editItemClick();
    const QSize fitted = screen->photoEditingView()->size();
    // The width limits the fit: 320 / 640 = 0.5, and half of 480 is 240. By height alone the
    // picture could have grown to 568.
    EXPECT_EQ(fitted, QSize(320, 240));
    // Annotate mode is left before zooming, and the surface takes its new size when the mode is
    // entered again: 320 x 240 at scale 2 is 640 x 480.
    screen->cancelBarTouch();
    screen->photoImageView()->setZoomScale(2.0);
    screen->editItemClick();
    EXPECT_EQ(screen->photoEditingView()->size(), fitted * 2);
    drawStroke(screen);
    screen->doneBarTouch();
    EXPECT_EQ(photo->underlyingImage().size(), QSize(640, 480));
}

TEST_F(AnnotateScreen, DoneThenCancelKeepsTheAnnotationAndTheEditedMark) {
    const QString source = writePicture(QStringLiteral("image_cam_2.jpg"), {320, 240});
    auto photo = KXPhoto::photoWithURL(QUrl::fromLocalFile(source));
    auto* screen = open(photo, true);
    screen->editItemClick();
    drawStroke(screen);
    screen->doneBarTouch();
    // QImage shares its data until one side is changed, so this keeps the annotated state whatever
    // is drawn on the screen's picture later.
    const QImage annotated = screen->picture();
    screen->editItemClick();
    // The first stroke is now part of the picture and no longer an object, so the cancel below can
    // only drop the second stroke.
    EXPECT_TRUE(screen->photoEditingView()->drawObjectArray().isEmpty());
    drawStroke(screen);
    screen->cancelBarTouch();
    EXPECT_TRUE(photo->imageEditted());
    EXPECT_EQ(screen->picture(), annotated);
    // A cancel without an earlier Done leaves the photo unedited.
    auto plain = KXPhoto::photoWithURL(QUrl::fromLocalFile(source));
    // The first screen leaves before another is presented over the same form. `plain` can still
    // load the source, because leaving writes a new file and keeps the old one.
    leave(screen);
    auto* second = open(plain, true);
    second->editItemClick();
    drawStroke(second);
    second->cancelBarTouch();
    EXPECT_FALSE(plain->imageEditted());
}

TEST_F(AnnotateScreen, AnHttpsPhotoIsAnnotatedAndKept) {
    kx::test::pinned_service_t web;
    auto photo = KXPhoto::photoWithURL(QUrl(web.base() + QStringLiteral("/images/r11a.jpg")));
    auto* screen = open(photo, true);
    ASSERT_FALSE(screen->picture().isNull());
    // Taken from the loaded picture before anything is drawn, so the test does not depend on what
    // size the service sends.
    const QSize size = screen->picture().size();
    screen->editItemClick();
    drawStroke(screen);
    screen->doneBarTouch();
    leave(screen);
    ASSERT_EQ(pngs().size(), 1);
    EXPECT_EQ(photo->photoURL(), QUrl::fromLocalFile(QDir(images).filePath(pngs().first())));
    EXPECT_EQ(QImage(photo->photoURL().toLocalFile()).size(), size);
}

TEST_F(AnnotateScreen, APhotoWithoutAPictureKeepsItsAddress) {
    const QUrl address(QStringLiteral("assets-library://asset/asset.JPG?id=1"));
    auto photo = KXPhoto::photoWithURL(address);
    // This address yields no picture, yet opening still gets its pictureLoaded signal: the signal
    // marks the end of the attempt, not its success.
    auto* screen = open(photo, true);
    EXPECT_TRUE(screen->picture().isNull());
    leave(screen);
    EXPECT_TRUE(pngs().isEmpty());
    EXPECT_EQ(photo->photoURL(), address);
    // The photo is handed back even though no file was written, so the caller hears of every
    // outcome tested here.
    EXPECT_EQ(handedBack.size(), 1);
    EXPECT_TRUE(screen->lastWrittenPath().isEmpty());
}

// The server sends the picture late (held until the test lets it go): "编辑" waits for it, so
// nothing is drawn on the empty picture; once it comes, the annotation has the picture under it,
// and leaving writes the annotation, not the original.
TEST_F(AnnotateScreen, AnnotatingWaitsForALatePicture) {
    QImage served(400, 300, QImage::Format_RGB32);
    served.fill(Qt::darkCyan);
    LatePictureServer late(served);
    auto photo = KXPhoto::photoWithURL(late.address());
    // Uses present() and not open(), which would wait for a picture that the server is still
    // holding back.
    KXEditAndBowseImageVC* screen = present(photo, true);
    QSignalSpy loaded(screen, &KXEditAndBowseImageVC::pictureLoaded);
    screen->loadViewIfNeeded();
    // Waits until the server has read the whole request. From here on the load is under way but
    // cannot finish, which is the state the next checks need.
    ASSERT_TRUE(QTest::qWaitFor([&] { return late.held() == 1; }, 10000))
        << "the picture is asked for";
    EXPECT_TRUE(screen->picture().isNull());
    EXPECT_FALSE(screen->editItem()->isEnabled()) << "nothing to annotate yet";
    screen->editItemClick();  // pressed all the same
    // If the screen did enter annotate mode, a stroke is drawn and finished, so that the checks
    // below would catch an annotation made on an empty picture.
    if (screen->isEditing()) {
        drawStroke(screen);
        screen->doneBarTouch();
    }
    EXPECT_FALSE(photo->imageEditted());
    EXPECT_FALSE(taskPhotoIsAnnotated(photo.get())) << "no annotation goes up for it";

    late.release();
    // The answer travels through the event loop, so the signal cannot have come before this wait
    // begins.
    ASSERT_TRUE(loaded.wait(10000));
    ASSERT_FALSE(screen->picture().isNull()) << photo->loadError().toStdString();
    const QImage original = screen->picture();
    EXPECT_EQ(original.size(), served.size());
    ASSERT_TRUE(screen->editItem()->isEnabled());
    screen->editItemClick();
    ASSERT_TRUE(screen->isEditing());
    drawStroke(screen);
    screen->doneBarTouch();
    ASSERT_TRUE(taskPhotoIsAnnotated(photo.get()));
    EXPECT_EQ(photo->underlyingImage().size(), original.size());
    EXPECT_NE(photo->underlyingImage().convertToFormat(QImage::Format_RGB32),
              original.convertToFormat(QImage::Format_RGB32));

    // Taken before leaving for comparison with the file. PNG loses nothing, so the pixels can be
    // compared exactly once both are in the same format, which reading the file need not give.
    const QImage annotated = screen->picture().convertToFormat(QImage::Format_RGB32);
    leave(screen);
    ASSERT_EQ(pngs().size(), 1);
    const QImage written =
        QImage(QDir(images).filePath(pngs().first())).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(written, annotated) << "the photo's file holds the annotation";
    EXPECT_NE(written, original.convertToFormat(QImage::Format_RGB32));
}

// A photo annotated before (its picture held, its address still the web one) shows its
// annotation at once: the web picture is not loaded over it.
TEST_F(AnnotateScreen, AnAnnotatedPhotoShowsItsAnnotationNotItsAddress) {
    kx::test::pinned_service_t web;
    auto photo = KXPhoto::photoWithURL(QUrl(web.base() + QStringLiteral("/images/r11a.jpg")));
    // The size of 40 x 30 and the plain green make this picture easy to tell from the one the web
    // address would give.
    QImage annotation(40, 30, QImage::Format_RGB32);
    annotation.fill(Qt::green);
    photo->setUnderlyingImage(annotation);
    photo->setImageEditted(true);
    auto* screen = open(photo, true);
    EXPECT_EQ(screen->picture(), annotation);
    // Not even a request may go out. A load that was started and then ignored would fail here.
    EXPECT_EQ(web.service().count("/images/r11a.jpg"), 0u);
    leave(screen);
    ASSERT_EQ(pngs().size(), 1);
    EXPECT_EQ(QImage(QDir(images).filePath(pngs().first())).convertToFormat(QImage::Format_RGB32),
              annotation);
}
