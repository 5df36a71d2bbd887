#pragma once
// A picture that tells a tap with its tag (the home feature menu's item pictures). Like the
// phone's image view it takes no touches until its maker switches them on.
#include <QImage>
#include <QWidget>

namespace kx::app {

class KXCommonImageView : public QWidget {
    Q_OBJECT
public:
    explicit KXCommonImageView(QWidget* parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    qint64 tag() const { return tag_; }
    void setTag(qint64 tag) { tag_ = tag; }
    // Off at creation: taps are ignored until it is switched on.
    bool isUserInteractionEnabled() const { return interactive_; }
    void setUserInteractionEnabled(bool enabled) { interactive_ = enabled; }

signals:
    // A tap, with the view's tag.
    void selected(qint64 tag);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    qint64 tag_ = 0;
    bool interactive_ = false;
};

}  // namespace kx::app
