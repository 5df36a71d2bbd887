/*
 * Takes one generated picture through its whole life: written to the session's inspection folder,
 * uploaded, loaded back from its share address, shown on the single-picture screen, and finally
 * annotated from the local file. Each stage needs the result of the one before, so a failure is
 * reported and ends the step at once. Results that arrive later set local flags through signals or
 * callbacks, and waits with a time limit poll those flags. The file path and the share address are
 * what the stages hand on to each other.
 */
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <memory>

#include "core/app_manager.h"
#include "core/photo.h"
#include "core/picture_upload.h"
#include "core/shell/app_shell.h"
#include "core/web_service_client.h"
#include "demo_tour.h"
#include "inspection/ui/edit_and_browse_image_vc.h"
#include "inspection/ui/image_view_controller.h"
#include "inspection/ui/inspection_scenes.h"
#include "platform/http_client.h"
#include "platform/screen.h"
#include "platform/storyboard.h"

namespace demo {

namespace {

// A snapshot as the live view writes one: "image_<camera guid>_<index>.jpg".
QString writeSnapshot(const QString& folder) {
    // The size matters later: the annotated picture is compared with this file and must again be
    // 320 x 180.
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(QColor(0x2f, 0x6f, 0x9f));
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("收银台 巡查抓拍"));
    // Painting is ended before the save, so the file is written from an image that no painter is
    // still working on.
    painter.end();
    const QString path = folder + QStringLiteral("/image_cam-201_0.jpg");
    // A failed save gives a null string, which the caller recognises with isEmpty.
    return picture.save(path, "JPG", 80) ? path : QString();
}

// Drags over the annotation surface from `from` through `via` to `to`, as a finger would.
void drag(QWidget* surface, QPoint from, QPoint via, QPoint to) {
    // sendEvent delivers before it returns, so an event on the stack is enough and the four events
    // arrive in the order they are sent.
    auto send = [surface](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, surface->mapToGlobal(at), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(surface, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, via, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    // The buttons argument is the state after the event, hence no button on the release while the
    // press and the moves carry the left one.
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// The snapshot annotated on the single-photo screen: a free-hand stroke and a rectangle, a
// picture of the screen while annotating, then Done and back, which writes the PNG.
void annotateSnapshot(demo_tour_t& tour, const QString& path) {
    platform::Storyboard* board = tour.home->storyboard();
    auto screen = board->instantiateAs<kx::app::KXEditAndBowseImageVC>(
        QLatin1String(kx::app::kEditAndBrowseImageScene));
    if (!screen) return tour.fail(QStringLiteral("no annotate screen"));
    auto photo = kx::app::KXPhoto::photoWithURL(QUrl::fromLocalFile(path));
    // The screen and this function share the photo object, which is how the result of the edit can
    // be read from it after the screen has gone back.
    screen->setPhoto(photo);
    screen->setLoginUserIsInspectioner(true);
    bool handedBack = false;
    screen->setEditFinishBlock([&](std::shared_ptr<kx::app::KXPhoto>) { handedBack = true; });
    // The plain pointer is taken before release() empties the smart pointer; the rest of the
    // function drives the screen through it.
    kx::app::KXEditAndBowseImageVC* shown = screen.get();
    bool loaded = false;
    // Connected before the screen is presented, so a picture that loads at once is not missed.
    // Drawing starts after this signal.
    QObject::connect(shown, &kx::app::KXEditAndBowseImageVC::pictureLoaded, [&] { loaded = true; });
    tour.home->present(screen.release(), false);
    if (!waitFor([&] { return loaded; }, 15000))
        return tour.fail(QStringLiteral("the annotate screen did not load its picture"));
    shown->editItemClick();
    shown->chooseWidth(1);
    // A stroke through three points, drawn with the shape the screen starts with; the next drag
    // uses the shape and colour chosen in between.
    drag(shown->photoEditingView(), {40, 60}, {110, 30}, {200, 90});
    shown->chooseShape(4);
    shown->chooseColour(1);
    drag(shown->photoEditingView(), {60, 100}, {150, 130}, {260, 150});
    tour.log.line(QStringLiteral("annotated with %1 shapes")
                      .arg(shown->photoEditingView()->drawObjectArray().size()));
    settle(300);
    tour.save(QStringLiteral("inspection-annotate.png"));
    shown->doneBarTouch();
    shown->back();
    // The PNG is written off the GUI thread; the photo comes back once it is.
    waitFor([&] { return handedBack; }, 15000);
    settle(100);
    // Being handed back is not enough: the photo must be marked as edited, point to a local file,
    // and that file must decode to the snapshot's size. An unreadable file gives a null image of
    // size 0 x 0, which fails the comparison with 320 x 180.
    if (!handedBack || !photo->imageEditted() || !photo->photoURL().isLocalFile() ||
        QImage(photo->photoURL().toLocalFile()).size() != QImage(path).size())
        return tour.fail(QStringLiteral("the annotated picture was not written at its size"));
    tour.log.line(QStringLiteral("annotated picture written: %1")
                      .arg(QDir(path).relativeFilePath(photo->photoURL().toLocalFile())));
}

}  // namespace

void runInspectionTour(demo_tour_t& tour) {
    const kx::app::KXAppContext& context = tour.shell.context();
    const QString path = writeSnapshot(context.session().inspectionImagesPath());
    if (path.isEmpty()) return tour.fail(QStringLiteral("no snapshot written"));

    // Parent of the uploader, so that it is destroyed on whichever return leaves this function.
    QObject owner;
    auto* upload = new kx::app::KXPictureUpload(context.http(), context.web().settings(), &owner);
    QObject::connect(upload, &kx::app::KXPictureUpload::progress, [&](int done, int total) {
        tour.log.line(QStringLiteral("picture upload %1/%2").arg(done).arg(total));
    });
    QString shareUrl;
    bool completed = false;
    // The address of the last stored result is kept; with a batch of one file that is the only
    // one. An error is logged unless the string is null, so an empty but non-null text would still
    // give a line.
    QObject::connect(upload, &kx::app::KXPictureUpload::completed,
                     [&](const QList<kx::app::KXUploadResult>& results, const QString& error) {
                         completed = true;
                         for (const auto& r : results)
                             if (r.stored()) {
                                 tour.log.line(QStringLiteral("stored as %1").arg(r.reply.name));
                                 shareUrl = r.reply.shareUrl;
                             }
                         if (!error.isNull()) tour.log.line(error);
                     });
    upload->start(kx::app::kInspectionImageType,
                  {{kx::app::uploadFileFromPath(QStringLiteral("image[]"), path), path}});
    // A batch can complete without storing anything, so the address must be there as well as the
    // completion.
    if (!waitFor([&] { return completed; }, 15000) || shareUrl.isEmpty())
        return tour.fail(QStringLiteral("the snapshot was not uploaded"));

    // The stored picture comes back through the photo model and the single-picture screen.
    auto photo = kx::app::KXPhoto::photoWithURL(QUrl(shareUrl));
    // The loader is set and the signal connected before the load starts, because the load needs
    // the first and may end before a later connection is made.
    photo->setImageLoader(&context.images());
    bool ended = false;
    QObject::connect(photo.get(), &kx::app::KXPhoto::loadingDidEnd, [&] { ended = true; });
    photo->loadUnderlyingImageAndNotify();
    // The end of loading does not by itself mean success; a null image after it is the failure,
    // and loadError supplies the text.
    if (!waitFor([&] { return ended; }, 15000) || photo->underlyingImage().isNull())
        return tour.fail(QStringLiteral("the stored picture did not load: ") + photo->loadError());
    tour.log.line(QStringLiteral("stored picture loaded back, %1 x %2")
                      .arg(photo->underlyingImage().width())
                      .arg(photo->underlyingImage().height()));

    // Checked this late because the upload and the load back need no home, so they are exercised
    // even without one.
    if (!tour.home) return tour.fail(QStringLiteral("no home to show the picture over"));
    platform::Storyboard* board = tour.home->storyboard();
    if (!board) return tour.fail(QStringLiteral("no storyboard"));
    auto screen = board->instantiateAs<kx::app::KXImageViewController>(
        QLatin1String(kx::app::kImageViewScene));
    if (!screen) return tour.fail(QStringLiteral("no single-picture screen"));
    screen->setImageUrl(shareUrl);
    kx::app::KXImageViewController* shown = screen.get();
    tour.home->present(screen.release(), false);
    if (!waitFor([&] { return shown->isLoaded(); }, 15000))
        return tour.fail(QStringLiteral("the single-picture screen did not load"));
    settle(300);
    tour.save(QStringLiteral("inspection-picture.png"));
    // The single-picture screen goes away before the annotation step presents its own screen over
    // the same home.
    tour.home->dismiss(false);
    settle(100);

    annotateSnapshot(tour, path);
}

}  // namespace demo
