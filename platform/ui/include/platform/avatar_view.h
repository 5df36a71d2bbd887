#pragma once
// The round avatar: a picture cut to a circle, with an optional border, and a placeholder while
// it has no picture.
#include <QColor>
#include <QImage>
#include <QWidget>

namespace platform {

class AvatarView : public QWidget {
    Q_OBJECT
public:
    explicit AvatarView(QWidget* parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    void setPlaceholder(const QImage& image);
    void setBorder(qreal width, const QColor& colour);

    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QImage placeholder_;
    qreal borderWidth_ = 0;
    QColor borderColour_ = Qt::white;
};

}  // namespace platform
