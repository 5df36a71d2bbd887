#pragma once
// An avatar tile: the picture with rounded corners, inset by a sixth of the tile's height, and
// the user's nick name on a strip over its lower third. `index` and `editing` are the owner's.
#include <QImage>
#include <QWidget>
#include <memory>

#include "core/user_info.h"

class QLabel;

namespace platform {
class ImageLoader;
}

namespace kx::app {

class VKRemarkImageView : public QWidget {
    Q_OBJECT
public:
    // `loader` loads avatars by address (null: the placeholders stay).
    explicit VKRemarkImageView(const QRect& frame, QWidget* parent = nullptr,
                               platform::ImageLoader* loader = nullptr);

    qint64 index() const { return index_; }
    void setIndex(qint64 index) { index_ = index; }
    bool editing() const { return editing_; }
    virtual void setEditing(bool editing) { editing_ = editing; }

    std::shared_ptr<KXUserInfo> remarkUserInfo() const { return user_; }
    // Shows the user's nick name and loads the avatar address (the default head meanwhile).
    void setRemarkUserInfo(std::shared_ptr<KXUserInfo> user);
    void setImage(const QImage& image);
    // Loads `address` with the named picture as placeholder.
    void setImageInfo(const QString& address, const QString& placeholderName);

    QLabel* imageView() const { return image_; }
    QLabel* remarkLabel() const { return remark_; }

protected:
    // The picture and its strip follow the tile's size.
    void resizeEvent(QResizeEvent* event) override;
    virtual void placeViews();

    bool editing_ = false;

private:
    QLabel* image_;
    QLabel* remark_;
    platform::ImageLoader* loader_;
    qint64 index_ = 0;
    std::shared_ptr<KXUserInfo> user_;
};

}  // namespace kx::app
