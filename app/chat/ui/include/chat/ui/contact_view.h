#pragma once
// A member tile of the group and room grids: the avatar tile with a delete button at its top
// right that shows only while the tile is editing; pressing it calls `deleteContact` with the
// tile's index.
#include <functional>

#include "chat/ui/vk_remark_image_view.h"

class QPushButton;

namespace kx::app {

class ContactView : public VKRemarkImageView {
    Q_OBJECT
public:
    explicit ContactView(const QRect& frame, QWidget* parent = nullptr,
                         platform::ImageLoader* loader = nullptr);

    void setEditing(bool editing) override;
    QPushButton* deleteButton() const { return delete_; }

    std::function<void(qint64 index)> deleteContact;

protected:
    void placeViews() override;

private:
    QPushButton* delete_ = nullptr;
};

}  // namespace kx::app
