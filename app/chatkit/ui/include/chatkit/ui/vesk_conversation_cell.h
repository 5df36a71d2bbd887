/*
 * Presents one IConversationModel as a table row. The model comes in through setModel and is held
 * by shared pointer, while the image loader is handed in separately as a plain pointer. Text
 * styling goes through Qt properties, so class-level appearance values can reach the labels by
 * property name. The font accessors read and write the labels directly, so no second copy of a
 * font can drift from what is drawn.
 */
#pragma once
// One row of a list of chat conversations: the avatar with the unread badge, the title, a second
// line for the latest message and a time text at the right (the list fills those two). Rows are
// 60 high and share one identifier.
#include <QLabel>
#include <memory>

#include "chatkit/ui/vesk_image_view.h"
#include "chatkit/vesk_conversation_model.h"
#include "platform/table_view_cell.h"

namespace platform {
class ImageLoader;
}

namespace kx::app {

// The property names double as the keys of class-level values: renaming one here without its key
// would stop that value from reaching the label.
class VeskConversationCell : public platform::TableViewCell {
    Q_OBJECT
    Q_PROPERTY(QFont titleLabelFont READ titleLabelFont WRITE setTitleLabelFont)
    Q_PROPERTY(QColor titleLabelColor READ titleLabelColor WRITE setTitleLabelColor)
    Q_PROPERTY(QFont detailLabelFont READ detailLabelFont WRITE setDetailLabelFont)
    Q_PROPERTY(QColor detailLabelColor READ detailLabelColor WRITE setDetailLabelColor)
    Q_PROPERTY(QFont timeLabelFont READ timeLabelFont WRITE setTimeLabelFont)
    Q_PROPERTY(QColor timeLabelColor READ timeLabelColor WRITE setTimeLabelColor)
public:
    explicit VeskConversationCell(const QString& reuseIdentifier = cellIdentifier(),
                                  QWidget* parent = nullptr);
    static void installAppearanceDefaults();
    static QString cellIdentifier() { return QStringLiteral("VeskConversationCell"); }
    // The model is ignored, so a cell made for one conversation can be reused for another;
    // whatever depends on the model must therefore be set again on reuse.
    static QString cellIdentifierWithModel(const IConversationModel&) { return cellIdentifier(); }
    // Static, so a row's height can be had before a cell for it exists.
    static double cellHeightWithModel(const IConversationModel&) { return 60; }

    std::shared_ptr<IConversationModel> model() const { return model_; }
    void setModel(const std::shared_ptr<IConversationModel>& model);
    bool showAvatar() const { return showAvatar_; }
    void setShowAvatar(bool show);
    // Only stores the pointer: the call itself loads no picture and takes no ownership, so the
    // loader must outlive its use by the cell.
    void setImageLoader(platform::ImageLoader* loader) { imageLoader_ = loader; }

    VeskImageView* avatarView() const { return avatarView_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* detailLabel() const { return detailLabel_; }
    QLabel* timeLabel() const { return timeLabel_; }

    QFont titleLabelFont() const { return titleLabel_->font(); }
    void setTitleLabelFont(const QFont& font) { titleLabel_->setFont(font); }
    QColor titleLabelColor() const;
    void setTitleLabelColor(const QColor& colour);
    QFont detailLabelFont() const { return detailLabel_->font(); }
    void setDetailLabelFont(const QFont& font) { detailLabel_->setFont(font); }
    QColor detailLabelColor() const;
    void setDetailLabelColor(const QColor& colour);
    QFont timeLabelFont() const { return timeLabel_->font(); }
    void setTimeLabelFont(const QFont& font) { timeLabel_->setFont(font); }
    QColor timeLabelColor() const;
    void setTimeLabelColor(const QColor& colour);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeViews();

    // Shared ownership keeps the model alive while the row holds it, even if the list drops its
    // own reference.
    std::shared_ptr<IConversationModel> model_;
    bool showAvatar_ = true;
    // This pointer and the three labels have no initial value here, so the constructor must set
    // them before any accessor, font setter or placement uses them.
    VeskImageView* avatarView_;
    QLabel* titleLabel_;
    QLabel* detailLabel_;
    QLabel* timeLabel_;
    // Null until setImageLoader is called.
    platform::ImageLoader* imageLoader_ = nullptr;
};

}  // namespace kx::app
