#pragma once
// The kit's image view: a picture filling the view, fitted into it, or stretched with fixed caps
// (bubble and bar backgrounds), optionally with round corners, and a list of frames it plays over
// a duration, repeating (voice animations, animated emotions). Its `pixmap` property lets the
// platform's image loader set it by address.
#include <QImage>
#include <QList>
#include <QMargins>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace kx::app {

class VeskPictureView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QPixmap pixmap READ pixmap WRITE setPixmap)
public:
    enum class Mode { fill, aspectFit, stretchCaps };

    explicit VeskPictureView(QWidget* parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    QPixmap pixmap() const { return QPixmap::fromImage(image_); }
    void setPixmap(const QPixmap& pixmap) { setImage(pixmap.toImage()); }
    // A picture stretched between caps that keep their size (left, top, right, bottom).
    void setStretchableImage(const QImage& image, const QMargins& caps);
    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    void setCornerRadius(double radius);
    double cornerRadius() const { return radius_; }
    void setBackgroundColour(const QColor& colour);
    // Insets of the picture inside the view.
    void setImageInsets(const QMargins& insets);

    QList<QImage> animationImages() const { return frames_; }
    void setAnimationImages(const QList<QImage>& frames);
    // Seconds for one pass over the frames.
    double animationDuration() const { return duration_; }
    void setAnimationDuration(double seconds);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return timer_.isActive(); }
    // The frame shown while animating.
    int currentFrame() const { return frame_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void nextFrame();
    QImage shownImage() const;

    QImage image_;
    QMargins caps_;
    QMargins insets_;
    Mode mode_ = Mode::fill;
    double radius_ = 0;
    QColor background_ = Qt::transparent;
    QList<QImage> frames_;
    double duration_ = 0;
    int frame_ = 0;
    QTimer timer_;
    // The picture scaled for the current size, made once per size.
    mutable QPixmap scaled_;
    mutable QSize scaledFor_;
};

}  // namespace kx::app
