#pragma once
// The contact rows that screens of several folders show: `KXContactTableViewCell`, the row of the
// address books (a store entry with the store picture, or a contact with its round avatar, and
// the nick name), and `KXContactViewCell`, the avatar-and-name row of the handler lists.
#include <QLabel>
#include <memory>

#include "core/user_info.h"
#include "platform/avatar_view.h"
#include "platform/table_view_cell.h"

namespace platform {
class ImageLoader;
}

namespace kx::app {

class KXContactTableViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXContactTableViewCell"); }
    explicit KXContactTableViewCell(platform::ImageLoader& images, QWidget* parent = nullptr);
    ~KXContactTableViewCell() override;

    void setCellUserInfo(std::shared_ptr<KXUserInfo> user);
    std::shared_ptr<KXUserInfo> cellUserInfo() const { return user_; }
    QLabel* nameLabel() const { return nameLabel_; }
    platform::AvatarView* avatarView() const { return avatar_; }
    QLabel* storePictureView() const { return storePicture_; }

protected:
    // The name spans the row from beside the picture.
    void resizeEvent(QResizeEvent* event) override;

private:
    platform::ImageLoader& images_;
    std::shared_ptr<KXUserInfo> user_;
    QWidget* storeSquare_;
    QLabel* storePicture_;
    platform::AvatarView* avatar_;
    QLabel* nameLabel_;
    quint64 loading_ = 0;
    bool loadPending_ = false;
};

class KXContactViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("contactCell"); }
    explicit KXContactViewCell(QWidget* parent = nullptr);
    platform::AvatarView* headImageView() const { return headImageView_; }
    QLabel* nameLabel() const { return nameLabel_; }

protected:
    // The name spans the row from beside the picture.
    void resizeEvent(QResizeEvent* event) override;

private:
    platform::AvatarView* headImageView_;
    QLabel* nameLabel_;
};

// The contact rows' pictures, drawn in code: "contact_default.png", "contact_shop_defualt.png";
// any other name gives a null picture and is reported as missing (core/app_pictures.h).
QImage contactPicture(const QString& name);

}  // namespace kx::app
