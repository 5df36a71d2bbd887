#pragma once
// Picking pictures and saving them. The image picker takes a picture from the photo library (a
// file chooser on the desktop) or from the camera (the default camera's next frame), gives the
// original and, when editing is allowed, a square crop (the centred square unless a crop is
// scripted); movies where the media types allow them (from the camera in video capture mode, a
// recording from the moment the picker is presented until it is stopped or reaches its longest
// duration); or nothing when cancelled. Tests and the headless job script the next answer
// instead of showing a chooser, or give a scripted camera. The album is a pictures folder under
// the app's home.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch.h"

class QFileDialog;
class QWidget;

namespace platform {

class CameraSource;
class MovieRecording;

enum class ImageSource { photoLibrary, camera, savedPhotosAlbum };
enum class CameraCaptureMode { photo, video };

struct PickedMedia {
    QImage original;
    QImage edited;      // the square crop; null unless editing was allowed
    QString moviePath;  // a picked movie instead of a picture
};

// What the next presented picker answers, without showing anything.
struct PickerScript {
    bool cancel = false;
    QImage image;
    QString moviePath;
    QRect crop;  // in the image's pixels; empty: the centred square
};
void scriptImagePicker(const PickerScript& answer);
void clearImagePickerScript();

class ImagePicker : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(std::optional<PickedMedia> media)>;

    explicit ImagePicker(QObject* parent = nullptr);
    static bool isSourceTypeAvailable(ImageSource source);

    void setSourceType(ImageSource source) { source_ = source; }
    ImageSource sourceType() const { return source_; }
    void setAllowsEditing(bool allows) { allowsEditing_ = allows; }
    // "public.image", "public.movie".
    void setMediaTypes(const QStringList& types) { mediaTypes_ = types; }
    QStringList mediaTypes() const { return mediaTypes_; }
    // Video records a movie when the media types allow movies.
    void setCameraCaptureMode(CameraCaptureMode mode) { captureMode_ = mode; }
    CameraCaptureMode cameraCaptureMode() const { return captureMode_; }
    // The longest movie recorded (ten minutes unless set); reaching it stops the capture.
    void setVideoMaximumDuration(std::chrono::milliseconds duration) { maxDuration_ = duration; }
    bool isCapturingVideo() const { return recording_ != nullptr; }
    // Ends the movie being recorded; the picker answers with it (or nothing, when the recording
    // failed).
    void stopVideoCapture();
    // The user's cancel: the picker answers nothing; a movie being recorded is thrown away, the
    // camera stops and the library's chooser closes.
    void cancel();
    // Why the last answer was nothing, when it was not a cancel (no camera, a recording that
    // failed); empty otherwise.
    QString error() const { return error_; }

    // Answers once, later, on the main thread: the media or nothing (cancelled, or the source is
    // not available). `host` is the window the chooser belongs to.
    void present(QWidget* host, Completion completion);
    ~ImagePicker() override;

    // The square crop of `image`: `crop` clipped and made square, or the centred square.
    static QImage squareCrop(const QImage& image, const QRect& crop = {});

private:
    void finish(std::optional<PickedMedia> media);
    PickedMedia fromImage(const QImage& image, const QRect& crop) const;
    void startMovie();
    void stopCamera();

    ImageSource source_ = ImageSource::photoLibrary;
    CameraCaptureMode captureMode_ = CameraCaptureMode::photo;
    bool allowsEditing_ = false;
    QStringList mediaTypes_{QStringLiteral("public.image")};
    std::chrono::milliseconds maxDuration_{std::chrono::minutes(10)};
    Completion completion_;
    QString error_;
    std::shared_ptr<CameraSource> camera_;  // the camera in use
    std::unique_ptr<MovieRecording> recording_;
    QString moviePath_;
    QPointer<QFileDialog> dialog_;  // the library's chooser while it is open
    DelayedCall longest_;
};

// "<caches>/Movies": movies recorded by the picker, named "capture_<time>.mov".
QString capturedMoviesFolder();

// "<home>/Media/Album".
QString albumFolder();
// Writes the picture as a JPEG into the album and answers later on the main thread with the
// file's path, or an empty path and the reason (in the words a screen shows).
void saveImageToAlbum(const QImage& image,
                      std::function<void(const QString& path, const QString& error)> done);

}  // namespace platform
