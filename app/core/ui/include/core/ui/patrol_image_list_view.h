#pragma once
// The small grid of square thumbnails that the rows of the inspection and message screens show
// for the pictures of a report, task, comment, snapshot set or announcement. It always holds
// nine thumbnails (tags 0 to 8; thumbnail k shows photo k): 80-point squares with 10 points of
// margin and of gap, three to a row (two for exactly four photos, a 2 x 2 square); a single
// photo is shown larger, 100 points square, aspect-fit on a clear background. A tap on a
// thumbnail is told with its index; the row's screen then opens the photo browser on it.
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <array>
#include <memory>

#include "core/photo.h"

namespace platform {
class ImageLoader;
}

namespace kx::app {

// One thumbnail: a picture drawn aspect-fit or aspect-fill (clipped), and its taps.
class KXPatrolImageView : public QWidget {
    Q_OBJECT
    // Set by the image loader (and by the grid); what the thumbnail draws.
    Q_PROPERTY(QPixmap pixmap READ pixmap WRITE setPixmap)
public:
    explicit KXPatrolImageView(QWidget* parent = nullptr);

    QPixmap pixmap() const { return pixmap_; }
    void setPixmap(const QPixmap& pixmap);
    // Fill: the picture covers the square, cut to it; otherwise it fits inside.
    bool fills() const { return fills_; }
    void setFills(bool fills);
    qint64 tag() const { return tag_; }
    void setTag(qint64 tag) { tag_ = tag; }

signals:
    // A tap, with the thumbnail's tag.
    void selected(qint64 tag);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap pixmap_;
    bool fills_ = true;
    qint64 tag_ = 0;
};

class KXPatrolImageListView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kThumbnails = 9;

    // Thumbnails from the web come through `images`, which must outlive the grid.
    explicit KXPatrolImageListView(platform::ImageLoader& images, QWidget* parent = nullptr);

    // The size in points the grid needs for `count` photos (rows reserve it in their frames).
    static QSize sizeOfViewWithImageCount(qint64 count);
    // Where thumbnail `index` goes when `count` photos are shown.
    static QRect thumbnailFrame(int index, qint64 count);
    // The picture a web thumbnail shows until its own comes (and keeps when it fails).
    static QImage placeholderImage();

    // Shows `photos` (the first nine): fills and places the thumbnails, hides the rest. An
    // annotated photo shows its annotated picture; a file is read on the global queue; a web
    // address goes through the image loader with the placeholder.
    void setImageList(QList<std::shared_ptr<KXPhoto>> photos);
    QList<std::shared_ptr<KXPhoto>> imageList() const { return imageList_; }
    // A slot for the owner; the grid neither sets nor reads it.
    qint64 selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(qint64 index) { selectedIndex_ = index; }

    KXPatrolImageView* thumbnail(int index) const { return thumbnails_.at(size_t(index)); }
    // Whether the grid paints its grey background (any count but one).
    bool paintsBackground() const { return paintsBackground_; }

signals:
    // The thumbnail `index` was tapped.
    void selectedIndexTapped(qint64 index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loadLocalFile(const QString& path, KXPatrolImageView* view);

    platform::ImageLoader& images_;
    std::array<KXPatrolImageView*, kThumbnails> thumbnails_{};
    QList<std::shared_ptr<KXPhoto>> imageList_;
    qint64 selectedIndex_ = 0;
    bool paintsBackground_ = false;
};

}  // namespace kx::app
