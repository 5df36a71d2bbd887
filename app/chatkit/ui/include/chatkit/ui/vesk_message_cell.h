#pragma once
// The cells of message rows. `VeskMessageCell` holds the bubble laid out for the message's body
// type and side, the resend button, the sending spinner and the read label, the class-level look
// of bubbles and message texts, and the identifier and height of a row; `VeskBaseMessageCell`
// adds the sender's avatar and name, places the bubble beside the avatar, paints the bubble
// picture and shows the delivery state. A cell is built for one body type and side and reused
// only for rows of the same identifier, so a conversation of any length has a screenful of cells.
// Cells are made with `make<Cell>(identifier, model)`, which builds them for the model and
// applies their class's look; `setModel` then fills them. Taps come out as signals.
#include <QLabel>
#include <QList>
#include <QMarginsF>
#include <QPushButton>
#include <QVariantList>
#include <memory>

#include "chatkit/i_message_model.h"
#include "chatkit/ui/vesk_activity_indicator.h"
#include "chatkit/ui/vesk_appearance.h"
#include "chatkit/ui/vesk_bubble_view.h"
#include "platform/picture_uses.h"
#include "platform/table_view_cell.h"

namespace platform {
class ImageLoader;
}

namespace kx::app {

using VeskMessageModelPtr = std::shared_ptr<IMessageModel>;

class VeskMessageCell : public platform::TableViewCell {
    Q_OBJECT
    Q_PROPERTY(double statusSize READ statusSize WRITE setStatusSize)
    Q_PROPERTY(double activitySize READ activitySize WRITE setActivitySize)
    Q_PROPERTY(double bubbleMaxWidth READ bubbleMaxWidth WRITE setBubbleMaxWidth)
    Q_PROPERTY(QMarginsF leftBubbleMargin READ leftBubbleMargin WRITE setLeftBubbleMargin)
    Q_PROPERTY(QMarginsF rightBubbleMargin READ rightBubbleMargin WRITE setRightBubbleMargin)
    Q_PROPERTY(QMarginsF bubbleMargin READ bubbleMargin WRITE setBubbleMargin)
    Q_PROPERTY(QImage sendBubbleBackgroundImage MEMBER sendBubbleBackgroundImage_)
    Q_PROPERTY(QImage recvBubbleBackgroundImage MEMBER recvBubbleBackgroundImage_)
    Q_PROPERTY(QFont messageTextFont READ messageTextFont WRITE setMessageTextFont)
    Q_PROPERTY(QColor messageTextColor READ messageTextColor WRITE setMessageTextColor)
    Q_PROPERTY(QFont messageLocationFont READ messageLocationFont WRITE setMessageLocationFont)
    Q_PROPERTY(QColor messageLocationColor READ messageLocationColor WRITE setMessageLocationColor)
    Q_PROPERTY(QVariantList sendMessageVoiceAnimationImages MEMBER sendVoiceFrames_)
    Q_PROPERTY(QVariantList recvMessageVoiceAnimationImages MEMBER recvVoiceFrames_)
    Q_PROPERTY(QFont messageVoiceDurationFont READ messageVoiceDurationFont WRITE
                   setMessageVoiceDurationFont)
    Q_PROPERTY(QColor messageVoiceDurationColor READ messageVoiceDurationColor WRITE
                   setMessageVoiceDurationColor)
    Q_PROPERTY(QFont messageFileNameFont READ messageFileNameFont WRITE setMessageFileNameFont)
    Q_PROPERTY(QColor messageFileNameColor READ messageFileNameColor WRITE setMessageFileNameColor)
    Q_PROPERTY(QFont messageFileSizeFont READ messageFileSizeFont WRITE setMessageFileSizeFont)
    Q_PROPERTY(QColor messageFileSizeColor READ messageFileSizeColor WRITE setMessageFileSizeColor)
public:
    // Builds a cell of class `Cell` for the model's body type and side and applies the look of
    // its class. The model is not kept: `setModel` follows.
    template <class Cell>
    static Cell* make(const QString& reuseIdentifier, const VeskMessageModelPtr& model,
                      QWidget* parent = nullptr) {
        auto* cell = new Cell(reuseIdentifier, parent);
        cell->build(model);
        VeskAppearance::applyTo(*cell);
        return cell;
    }

    // "VeskMessageCellSendText", "VeskMessageCellRecvVoice"...; null for other body types.
    static QString cellIdentifierWithModel(const IMessageModel& model);
    // The inner row height, measured once and kept in the model's `cellHeight`.
    static double cellHeightWithModel(IMessageModel& model);
    // The kit's defaults of this class (installed on first use).
    static void installAppearanceDefaults();

    VeskMessageModelPtr model() const { return model_; }
    virtual void setModel(const VeskMessageModelPtr& model);
    VeskMessageBodyType messageType() const { return messageType_; }

    QPushButton* statusButton() const { return statusButton_; }
    QLabel* hasRead() const { return hasRead_; }
    VeskBubbleView* bubbleView() const { return bubbleView_; }
    VeskActivityIndicator* activity() const { return activity_; }
    QLabel* avatarView() const { return avatarView_; }
    virtual QLabel* nameLabel() const { return nameLabel_; }

    // Where pictures by address come from (the screen's, from the app context); null: none is
    // loaded and the placeholders stay.
    void setImageLoader(platform::ImageLoader* loader) { imageLoader_ = loader; }
    platform::ImageLoader* imageLoader() const { return imageLoader_; }

    double statusSize() const { return statusSize_; }
    void setStatusSize(double size);
    double activitySize() const { return activitySize_; }
    void setActivitySize(double size);
    double bubbleMaxWidth() const { return bubbleMaxWidth_; }
    void setBubbleMaxWidth(double width);
    QMarginsF leftBubbleMargin() const { return leftBubbleMargin_; }
    void setLeftBubbleMargin(const QMarginsF& margin) { leftBubbleMargin_ = margin; }
    QMarginsF rightBubbleMargin() const { return rightBubbleMargin_; }
    void setRightBubbleMargin(const QMarginsF& margin) { rightBubbleMargin_ = margin; }
    // Takes the side margin of the current model (right when sent) and passes it to the bubble.
    QMarginsF bubbleMargin() const { return bubbleMargin_; }
    void setBubbleMargin(const QMarginsF& margin);
    QImage sendBubbleBackgroundImage() const { return sendBubbleBackgroundImage_; }
    QImage recvBubbleBackgroundImage() const { return recvBubbleBackgroundImage_; }
    QFont messageTextFont() const { return textFont_; }
    void setMessageTextFont(const QFont& font);
    QColor messageTextColor() const { return textColour_; }
    void setMessageTextColor(const QColor& colour);
    QFont messageLocationFont() const { return locationFont_; }
    void setMessageLocationFont(const QFont& font);
    QColor messageLocationColor() const { return locationColour_; }
    void setMessageLocationColor(const QColor& colour);
    QFont messageVoiceDurationFont() const { return voiceFont_; }
    void setMessageVoiceDurationFont(const QFont& font);
    QColor messageVoiceDurationColor() const { return voiceColour_; }
    void setMessageVoiceDurationColor(const QColor& colour);
    QFont messageFileNameFont() const { return fileNameFont_; }
    void setMessageFileNameFont(const QFont& font);
    QColor messageFileNameColor() const { return fileNameColour_; }
    void setMessageFileNameColor(const QColor& colour);
    QFont messageFileSizeFont() const { return fileSizeFont_; }
    void setMessageFileSizeFont(const QFont& font);
    QColor messageFileSizeColor() const { return fileSizeColour_; }
    void setMessageFileSizeColor(const QColor& colour);

    // The sizes the placements use now (the stored width of the status button, the spinner, the
    // read label and the bubble's greatest width).
    double statusWidthConstraint() const { return statusSize_; }
    double activtiyWidthConstraint() const { return activitySize_; }
    double hasReadWidthConstraint() const { return kReadLabelWidth; }
    double bubbleMaxWidthConstraint() const { return bubbleMaxWidth_; }

signals:
    void messageCellSelected(const kx::app::VeskMessageModelPtr& model);
    void statusButtonSelcted(const kx::app::VeskMessageModelPtr& model,
                             kx::app::VeskMessageCell* cell);
    void avatarViewSelcted(const kx::app::VeskMessageModelPtr& model);
    // A text bubble that shows the start of a long text was tapped: the whole is asked for.
    void fullTextSelected(const kx::app::VeskMessageModelPtr& model);

protected:
    explicit VeskMessageCell(const QString& reuseIdentifier, QWidget* parent = nullptr);
    // Builds the subviews for the model's body type and side.
    virtual void build(const VeskMessageModelPtr& model);

    // Hooks of a custom bubble: whether the model gets one, its content, filling it, a new margin.
    virtual bool isCustomBubbleView(const IMessageModel& /*model*/) const { return false; }
    virtual void setCustomBubbleView(const IMessageModel& /*model*/) {}
    virtual void setCustomModel(const IMessageModel& /*model*/) {}
    virtual void updateCustomBubbleViewMargin(const QMarginsF& /*margin*/,
                                              const IMessageModel& /*model*/) {}

    // Places the views in the content area; the base cell places the bubble at the left.
    virtual void layoutSubviews();
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Shows the picture at `address` in `view` (placeholder meanwhile) through the loader.
    void loadPicture(QObject* view, const QString& address, platform::PictureUse use,
                     const QImage& placeholder);
    // The side of the cell: fixed at creation.
    bool isSenderCell() const { return sender_; }
    // The bubble's width for the current model within the greatest width.
    virtual double bubbleWidth() const;
    // Status button, spinner and read label left of a sent bubble.
    void placeStateViews(const QRect& bubble);

    static constexpr double kReadLabelWidth = 40;

    VeskMessageModelPtr model_;
    VeskMessageBodyType messageType_ = VeskMessageBodyType::none;
    bool sender_ = false;
    QPushButton* statusButton_ = nullptr;
    QLabel* hasRead_ = nullptr;
    VeskBubbleView* bubbleView_ = nullptr;
    VeskActivityIndicator* activity_ = nullptr;
    QLabel* avatarView_ = nullptr;
    QLabel* nameLabel_ = nullptr;

private:
    void fillBubble(const IMessageModel& model);
    void applyFontsAndColours();

    platform::ImageLoader* imageLoader_ = nullptr;
    double statusSize_ = 20;
    double activitySize_ = 20;
    double bubbleMaxWidth_ = 200;
    QMarginsF leftBubbleMargin_{15, 8, 10, 8};
    QMarginsF rightBubbleMargin_{10, 8, 15, 8};
    QMarginsF bubbleMargin_{0, 8, 0, 8};
    QImage sendBubbleBackgroundImage_;
    QImage recvBubbleBackgroundImage_;
    QFont textFont_, locationFont_, voiceFont_, fileNameFont_, fileSizeFont_;
    QColor textColour_, locationColour_, voiceColour_, fileNameColour_, fileSizeColour_;
    QVariantList sendVoiceFrames_;
    QVariantList recvVoiceFrames_;
};

class VeskBaseMessageCell : public VeskMessageCell {
    Q_OBJECT
    Q_PROPERTY(double avatarSize READ avatarSize WRITE setAvatarSize)
    Q_PROPERTY(double avatarCornerRadius READ avatarCornerRadius WRITE setAvatarCornerRadius)
    Q_PROPERTY(QFont messageNameFont READ messageNameFont WRITE setMessageNameFont)
    Q_PROPERTY(QColor messageNameColor READ messageNameColor WRITE setMessageNameColor)
    Q_PROPERTY(double messageNameHeight READ messageNameHeight WRITE setMessageNameHeight)
    Q_PROPERTY(bool messageNameIsHidden READ messageNameIsHidden WRITE setMessageNameIsHidden)
public:
    // The row height: the larger of the name height plus the inner height less 10 and the avatar
    // size plus 20, with the avatar size and name height of class `cls` (this class or a
    // subclass). The model keeps the inner height.
    static double cellHeightWithModel(IMessageModel& model,
                                      const QMetaObject& cls = staticMetaObject);
    static void installAppearanceDefaults();

    void setModel(const VeskMessageModelPtr& model) override;

    double avatarSize() const { return avatarSize_; }
    void setAvatarSize(double size);
    double avatarCornerRadius() const { return avatarCornerRadius_; }
    void setAvatarCornerRadius(double radius);
    QFont messageNameFont() const { return nameFont_; }
    void setMessageNameFont(const QFont& font);
    QColor messageNameColor() const { return nameColour_; }
    void setMessageNameColor(const QColor& colour);
    double messageNameHeight() const { return nameHeight_; }
    void setMessageNameHeight(double height);
    bool messageNameIsHidden() const { return nameHidden_; }
    void setMessageNameIsHidden(bool hidden);

    double avatarWidthConstraint() const { return avatarSize_; }
    double nameHeightConstraint() const { return nameHeight_; }
    // The width cap of a picture bubble in use (0 while the cell shows no picture).
    double pictureCap() const { return pictureCap_; }

protected:
    explicit VeskBaseMessageCell(const QString& reuseIdentifier, QWidget* parent = nullptr);
    friend class VeskMessageCell;
    void build(const VeskMessageModelPtr& model) override;
    void layoutSubviews() override;
    double bubbleWidth() const override;

private:
    // Rounds the avatar's corners by a mask made for the avatar's size as it is now: it is made
    // again whenever the size or the radius changes.
    void maskAvatar();

    double avatarSize_ = 30;
    double avatarCornerRadius_ = 0;
    QFont nameFont_;
    QColor nameColour_;
    double nameHeight_ = 15;
    bool nameHidden_ = false;
    double pictureCap_ = 0;
};

// The picture height of a row for a thumbnail of `size`: landscape pictures are 120 wide.
double veskPictureHeight(const QSizeF& size);
// The width cap of a picture bubble for a thumbnail of `size`.
double veskPictureBubbleCap(const QSizeF& size);

}  // namespace kx::app

Q_DECLARE_METATYPE(kx::app::VeskMessageModelPtr)
