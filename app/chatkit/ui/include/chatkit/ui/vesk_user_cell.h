#pragma once
// One row of a list of chat contacts: the avatar (a square 10 points in from the top, bottom and
// left) and the name beside it, at most two lines, cut after the second. Without the avatar the
// name starts 10 points from the left edge. A long press on the row is reported once, when it
// begins, with the row's index, and only when the list gave the row its index. Rows are 50 high
// and share one identifier.
#include <QLabel>
#include <QPersistentModelIndex>
#include <memory>

#include "chatkit/ui/vesk_image_view.h"
#include "chatkit/vesk_user_model.h"
#include "platform/table_view_cell.h"

namespace platform {
class GestureRecognizer;
class ImageLoader;
}  // namespace platform

namespace kx::app {

class VeskUserCell : public platform::TableViewCell {
    Q_OBJECT
    Q_PROPERTY(QFont titleLabelFont READ titleLabelFont WRITE setTitleLabelFont)
    Q_PROPERTY(QColor titleLabelColor READ titleLabelColor WRITE setTitleLabelColor)
public:
    static constexpr int kMargin = 10;
    static constexpr int kMaximumTitleLines = 2;

    explicit VeskUserCell(const QString& reuseIdentifier = cellIdentifier(),
                          QWidget* parent = nullptr);
    static void installAppearanceDefaults();
    static QString cellIdentifier() { return QStringLiteral("VeskUserCell"); }
    static QString cellIdentifierWithModel(const IUserModel*) { return cellIdentifier(); }
    static double cellHeightWithModel(const IUserModel*) { return 50; }

    std::shared_ptr<IUserModel> model() const { return model_; }
    // Shows the model's nickname (the contact's user name when it is empty) and its avatar: the
    // picture at its address with its picture as placeholder, else its picture. The avatar is
    // filled also while it is hidden.
    void setModel(const std::shared_ptr<IUserModel>& model);
    // The name shown by a row without a model (a row a list draws itself, as the contact list's
    // fixed rows); a model set later shows its own.
    void setTitle(const QString& title);
    // Set by the list; handed back with a long press.
    QPersistentModelIndex indexPath() const { return indexPath_; }
    void setIndexPath(const QModelIndex& index) { indexPath_ = index; }
    bool showAvatar() const { return showAvatar_; }
    void setShowAvatar(bool show);
    // Null: no avatar is loaded by address; the placeholder stays.
    void setImageLoader(platform::ImageLoader* loader) { imageLoader_ = loader; }

    VeskImageView* avatarView() const { return avatarView_; }
    QLabel* titleLabel() const { return titleLabel_; }
    // The whole name, before it is cut to two lines.
    QString title() const { return title_; }
    // Where the name starts: beside the avatar or at the left margin.
    int titleLeft() const;
    platform::GestureRecognizer* longPressRecognizer() const { return longPress_; }

    QFont titleLabelFont() const { return titleLabel_->font(); }
    void setTitleLabelFont(const QFont& font);
    QColor titleLabelColor() const;
    void setTitleLabelColor(const QColor& colour);

    void prepareForReuse() override;

signals:
    void cellLongPressAtIndexPath(const QModelIndex& index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void headerLongPress();
    void placeViews();
    void showTitle();

    std::shared_ptr<IUserModel> model_;
    QPersistentModelIndex indexPath_;
    bool showAvatar_ = true;
    QString title_;
    VeskImageView* avatarView_;
    QLabel* titleLabel_;
    platform::GestureRecognizer* longPress_;
    platform::ImageLoader* imageLoader_ = nullptr;
};

}  // namespace kx::app
