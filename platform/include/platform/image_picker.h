#pragma once
// Picking pictures and saving them. The image picker takes a picture from the photo library (a
// file chooser on the desktop) or from the camera (the default camera's next frame), gives the
// original and, when editing is allowed, a square crop (the centred square unless a crop is
// scripted); movies where the media types allow them; or nothing when cancelled. Tests and the
// headless job script the next answer instead of showing a chooser. The album is a pictures
// folder under the app's home.
#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace platform {

enum class ImageSource { photoLibrary, camera, savedPhotosAlbum };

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

    // Answers once, later, on the main thread: the media or nothing (cancelled, or the source is
    // not available). `host` is the window the chooser belongs to.
    void present(QWidget* host, Completion completion);

    // The square crop of `image`: `crop` clipped and made square, or the centred square.
    static QImage squareCrop(const QImage& image, const QRect& crop = {});

private:
    void finish(std::optional<PickedMedia> media);
    PickedMedia fromImage(const QImage& image, const QRect& crop) const;

    ImageSource source_ = ImageSource::photoLibrary;
    bool allowsEditing_ = false;
    QStringList mediaTypes_{QStringLiteral("public.image")};
    Completion completion_;
};

// "<home>/Media/Album".
QString albumFolder();
// Writes the picture as a JPEG into the album and answers later on the main thread with the
// file's path, or an empty path and the reason.
void saveImageToAlbum(const QImage& image,
                      std::function<void(const QString& path, const QString& error)> done);

}  // namespace platform
