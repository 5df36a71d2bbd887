/*
 * Gets a photo or a movie through the default camera or a file dialog and hands it to a
 * completion; it also writes images to an album folder. Presenting stores the completion, then
 * follows one path: a queued scripted answer, a camera frame, a movie recording or the dialog.
 * Each path ends in the same finishing step, which gives the completion away, so a later ending
 * finds nothing to answer. Frames, decoded pictures and finished recordings can arrive after a
 * cancel, so they check for a completion before they act. An answer without media means cancelled
 * or failed.
 */
#include "platform/image_picker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/app_folders.h"
#include "platform/camera.h"
#include "platform/dispatch.h"
#include "platform/log.h"
#include "platform/picture_reader.h"
#include "platform/picture_uses.h"

namespace platform {
namespace {

std::mutex scriptMutex;
std::deque<PickerScript>& scripts() {
    static std::deque<PickerScript> queue;
    return queue;
}

std::optional<PickerScript> takeScript() {
    std::lock_guard lock(scriptMutex);
    if (scripts().empty()) return std::nullopt;
    PickerScript next = scripts().front();
    scripts().pop_front();
    return next;
}

}  // namespace

// Answers are used up in the order they were queued, one for each present, before a camera or
// dialog is touched.
void scriptImagePicker(const PickerScript& answer) {
    std::lock_guard lock(scriptMutex);
    scripts().push_back(answer);
}

void clearImagePickerScript() {
    std::lock_guard lock(scriptMutex);
    scripts().clear();
}

ImagePicker::ImagePicker(QObject* parent) : QObject(parent) {}

ImagePicker::~ImagePicker() {
    // The library's chooser belongs to the window, not to the screen that owns the picker: it
    // goes with the picker (its screen closed from outside while it is open), and tells nothing.
    if (dialog_) {
        // Cut off first, so that hiding the dialog cannot call back into a picker that is being
        // destroyed.
        QObject::disconnect(dialog_, nullptr, this, nullptr);
        dialog_->hide();
        dialog_->deleteLater();
    }
    // A picker that goes away while recording throws the movie away.
    if (recording_) {
        recording_.reset();
        QFile::remove(moviePath_);
    }
    stopCamera();
}

QString capturedMoviesFolder() {
    return QDir(cachesFolder()).filePath(QStringLiteral("Movies"));
}

bool ImagePicker::isSourceTypeAvailable(ImageSource source) {
    return source != ImageSource::camera || defaultCamera() != nullptr;
}

// Cuts the largest centred square out of the crop. An empty crop, or one wholly outside the image,
// stands for the whole image: 400 by 300 then gives a side of 300 starting at x 50, y 0.
QImage ImagePicker::squareCrop(const QImage& image, const QRect& crop) {
    if (image.isNull()) return {};
    QRect r = crop.isEmpty() ? image.rect() : crop.intersected(image.rect());
    if (r.isEmpty()) r = image.rect();
    const int side = std::min(r.width(), r.height());
    return image.copy(r.x() + (r.width() - side) / 2, r.y() + (r.height() - side) / 2, side, side);
}

PickedMedia ImagePicker::fromImage(const QImage& image, const QRect& crop) const {
    PickedMedia media;
    media.original = image;
    if (allowsEditing_) media.edited = squareCrop(image, crop);
    return media;
}

void ImagePicker::present(QWidget* host, Completion completion) {
    completion_ = std::move(completion);
    if (auto script = takeScript()) {
        if (script->cancel) return finish(std::nullopt);
        // A scripted movie counts only when movies were asked for; otherwise the script's image is
        // used, and a null image answers like a cancel.
        if (!script->moviePath.isEmpty() && mediaTypes_.contains(QStringLiteral("public.movie"))) {
            PickedMedia media;
            media.moviePath = script->moviePath;
            return finish(media);
        }
        return finish(script->image.isNull()
                          ? std::nullopt
                          : std::optional<PickedMedia>(fromImage(script->image, script->crop)));
    }
    error_.clear();
    if (!isSourceTypeAvailable(source_)) {
        error_ = QStringLiteral("no camera");
        return finish(std::nullopt);
    }
    if (source_ == ImageSource::camera) {
        stopCamera();
        camera_ = defaultCamera();
        if (captureMode_ == CameraCaptureMode::video &&
            mediaTypes_.contains(QStringLiteral("public.movie")))
            return startMovie();
        // One frame of the default camera is the photo.
        auto taken = std::make_shared<std::once_flag>();
        QPointer<ImagePicker> self(this);
        // The callback may run for more than one frame; the shared flag lets only the first
        // through. The picker is looked at on the main thread, since it may be destroyed or
        // cancelled before the frame gets there.
        const bool started = camera_->start([self, taken](const QImage& frame) {
            std::call_once(*taken, [&] {
                dispatchToMain(QCoreApplication::instance(), [self, frame] {
                    if (!self || !self->completion_) return;  // cancelled meanwhile
                    self->stopCamera();
                    self->finish(self->fromImage(frame, {}));
                });
            });
        });
        if (!started) {
            camera_.reset();
            error_ = QStringLiteral("the camera cannot be opened");
            finish(std::nullopt);
        }
        return;
    }
    QStringList filters{QStringLiteral("图片 (*.png *.jpg *.jpeg *.bmp *.gif)")};
    if (mediaTypes_.contains(QStringLiteral("public.movie")))
        filters << QStringLiteral("视频 (*.mp4 *.mov *.m4v)");
    auto* dialog = new QFileDialog(host, QString(), QString(), filters.join(QStringLiteral(";;")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        // The ending of the name decides: a movie is handed on as its path, unread, while anything
        // else has to decode as a picture.
        if (path.endsWith(QLatin1String(".mp4")) || path.endsWith(QLatin1String(".mov")) ||
            path.endsWith(QLatin1String(".m4v"))) {
            PickedMedia media;
            media.moviePath = path;
            return finish(media);
        }
        // A file of the library may be anything: read off the GUI thread by the size-checked
        // reader, turned as its header asks, no larger than what is sent or uploaded is made of.
        readPictureLater(this, path, pictureLimits(PictureUse::pickerLibrary),
                         [this](const QImage& image, const QString&) {
                             if (!completion_) return;  // cancelled meanwhile
                             finish(image.isNull()
                                        ? std::nullopt
                                        : std::optional<PickedMedia>(fromImage(image, {})));
                         });
    });
    connect(dialog, &QFileDialog::rejected, this, [this] { finish(std::nullopt); });
    dialog_ = dialog;
    dialog->open();
}

void ImagePicker::startMovie() {
    const QString folder = capturedMoviesFolder();
    const QString stem =
        QStringLiteral("capture_%1")
            .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd_HHmmsszzz")));
    moviePath_ = QDir(folder).filePath(stem + QStringLiteral(".mov"));
    // Captures within the same millisecond would share a name, so _1, _2 and so on are tried until
    // one is free.
    for (int n = 1; QFile::exists(moviePath_); ++n)
        moviePath_ = QDir(folder).filePath(QStringLiteral("%1_%2.mov").arg(stem).arg(n));
    QString why;
    if (QDir().mkpath(folder)) {
        recording_ = camera_->recordMovie(moviePath_, &why);
    } else {
        why = QStringLiteral("the movie folder cannot be made");
    }
    if (!recording_) {
        qCWarning(kxPlatformLog) << "movie capture failed:" << why;
        error_ = why;
        stopCamera();
        return finish(std::nullopt);
    }
    // Reaching the longest duration is an ordinary stop: the movie recorded so far is delivered,
    // not thrown away.
    longest_ = callAfter(maxDuration_, this, [this] { stopVideoCapture(); });
}

void ImagePicker::stopVideoCapture() {
    if (!recording_) return;
    longest_.cancel();
    // Moved out so that a second stop returns at once. A cancel from here on sees no recording to
    // delete; it takes the completion instead, and the callback below then removes the file.
    std::unique_ptr<MovieRecording> recording = std::move(recording_);
    QPointer<ImagePicker> self(this);
    // A copy, as the picker may be gone when the recording reports back.
    const QString path = moviePath_;
    recording->finish([self, path](const QString& error) {
        if (!self || !self->completion_) {
            QFile::remove(path);  // nobody takes the movie
            return;
        }
        self->stopCamera();
        if (!error.isEmpty()) {
            qCWarning(kxPlatformLog) << "movie capture failed:" << error;
            QFile::remove(path);
            self->error_ = error;
            return self->finish(std::nullopt);
        }
        PickedMedia media;
        media.moviePath = path;
        self->finish(media);
    });
}

void ImagePicker::cancel() {
    longest_.cancel();
    if (recording_) {
        recording_.reset();
        QFile::remove(moviePath_);
    }
    stopCamera();
    if (dialog_) dialog_->reject();  // answers nothing through its rejected signal
    // After a rejected dialog this finds no completion and does nothing. It is what answers for a
    // camera, a recording or a picture still being decoded.
    finish(std::nullopt);
}

void ImagePicker::stopCamera() {
    if (camera_) camera_->stop();
    camera_.reset();
}

void ImagePicker::finish(std::optional<PickedMedia> media) {
    // Moved out so that each completion is answered at most once; the member is then set to null
    // because a moved-from function need not be empty.
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    // The answer comes also when the picker is gone by then (the caller holds the completion).
    if (completion)
        dispatchToMain(QCoreApplication::instance(), [completion, media] { completion(media); });
}

QString albumFolder() {
    return QDir(appHomeFolder()).filePath(QStringLiteral("Media/Album"));
}

// done may be empty; otherwise it gets either the path or an error, the other string being empty.
// The file is closed by then, as it goes out of scope before the answer is sent.
void saveImageToAlbum(const QImage& image,
                      std::function<void(const QString& path, const QString& error)> done) {
    // A photo takes long to encode: written on the global queue, answered on the main thread.
    const QString folder = albumFolder();
    dispatchToGlobal([image, folder, done = std::move(done)] {
        QString path, error;
        if (image.isNull()) {
            error = QStringLiteral("没有可保存的图片");
        } else if (!QDir().mkpath(folder)) {
            error = QStringLiteral("无法创建相册");
        } else {
            const QString name = QStringLiteral("IMG_%1.jpg")
                                     .arg(QDateTime::currentDateTimeUtc().toString(
                                         QStringLiteral("yyyyMMdd_HHmmsszzz")));
            // The name is taken by creating the file, so two saves at once never share one.
            QFile file(QDir(folder).filePath(name));
            // The first round tries the plain name, later ones _1, _2 and on to _998; chopped(4)
            // drops the .jpg. NewOnly makes open fail on an existing file. The limit ends the loop
            // when opening fails for another reason, such as a folder that cannot be written.
            for (int n = 1; n < 1000 && !file.open(QIODevice::WriteOnly | QIODevice::NewOnly); ++n)
                file.setFileName(
                    QDir(folder).filePath(QStringLiteral("%1_%2.jpg").arg(name.chopped(4)).arg(n)));
            if (file.isOpen() && image.save(&file, "JPEG", 90)) {
                path = file.fileName();
            } else {
                // A partly written image is taken away again; when no name could be opened there
                // is nothing to remove.
                if (file.isOpen()) file.remove();
                error = QStringLiteral("图片无法写入相册");
            }
        }
        if (!error.isEmpty()) qCWarning(kxPlatformLog) << "album save failed:" << error;
        if (done)
            dispatchToMain(QCoreApplication::instance(),
                           [done, path, error] { done(path, error); });
    });
}

}  // namespace platform
