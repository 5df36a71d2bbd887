#pragma once
// One picture of the inspection and message screens: where it comes from (a file or a web
// address), the picture once loaded or annotated, a picture given in memory, and two flags. This
// is the record the lists make (an announcement's pictures among them); loading it and telling
// the browser about it belong to the photo browser's side.
#include <QImage>
#include <QUrl>
#include <memory>

namespace kx::app {

struct KXPhoto {
    QUrl photoURL;           // a file address or a web address; may be empty
    QImage underlyingImage;  // the picture as loaded or annotated; null until loaded
    QImage image;            // a picture given in memory, taken instead of the address
    bool imageEditted = false;
    bool emptyImage = true;  // a record made without an address

    // A record for the picture at `url` (emptyImage NO).
    static std::shared_ptr<KXPhoto> photoWithURL(const QUrl& url) {
        auto photo = std::make_shared<KXPhoto>();
        photo->photoURL = url;
        photo->emptyImage = false;
        return photo;
    }
};

}  // namespace kx::app
