/*
 * Shows one row of the conversation list: an avatar with an unread badge, a title, the latest
 * message's text and its time. The constructor builds the child views inside contentView() and
 * then applies the appearance values to the cell. setModel() fills in title, avatar and badge,
 * while the message text and the time are written from outside by the list controller's cell
 * factory. placeViews() computes the positions by hand after a resize or a change of avatar
 * visibility.
 */
#include "chatkit/ui/vesk_conversation_cell.h"

#include <QLayout>

#include "chatkit/ui/vesk_appearance.h"
#include "chatkit/ui/vesk_hud.h"
#include "platform/label.h"

namespace kx::app {

namespace {
constexpr int kConversationGap = 10;

// Sized in pixels, so the text height does not follow the screen's DPI as a point size would.
QFont conversationFont(int size) {
    QFont font;
    font.setPixelSize(size);
    return font;
}

QColor textColourOf(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// Changes a copy of the palette and sets it back, so the label's other colour roles stay as they
// were.
void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}
}  // namespace

void VeskConversationCell::installAppearanceDefaults() {
    VeskAppearance::installDefaults(
        staticMetaObject,
        {
            {QStringLiteral("titleLabelFont"), QVariant::fromValue(conversationFont(17))},
            {QStringLiteral("titleLabelColor"), QVariant::fromValue(QColor(Qt::black))},
            {QStringLiteral("detailLabelFont"), QVariant::fromValue(conversationFont(15))},
            {QStringLiteral("detailLabelColor"), QVariant::fromValue(QColor(Qt::lightGray))},
            {QStringLiteral("timeLabelFont"), QVariant::fromValue(conversationFont(13))},
            {QStringLiteral("timeLabelColor"), QVariant::fromValue(QColor(Qt::black))},
        });
}

VeskConversationCell::VeskConversationCell(const QString& reuseIdentifier, QWidget* parent)
    : platform::TableViewCell(Style::Default, reuseIdentifier, parent) {
    installAppearanceDefaults();
    if (layout()) layout()->setContentsMargins(0, 0, 0, 0);
    QWidget* content = contentView();
    avatarView_ = new VeskImageView(content);
    timeLabel_ = new platform::Label(content);
    timeLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A name and the latest message's text of any length, each on one line.
    titleLabel_ = platform::elidingLabel(content);
    detailLabel_ = platform::elidingLabel(content);
    // Comes after the labels are made, because the colour setters write to them without a null
    // check.
    VeskAppearance::applyTo(*this);
}

QColor VeskConversationCell::titleLabelColor() const {
    return textColourOf(titleLabel_);
}
void VeskConversationCell::setTitleLabelColor(const QColor& c) {
    setTextColour(titleLabel_, c);
}
QColor VeskConversationCell::detailLabelColor() const {
    return textColourOf(detailLabel_);
}
void VeskConversationCell::setDetailLabelColor(const QColor& c) {
    setTextColour(detailLabel_, c);
}
QColor VeskConversationCell::timeLabelColor() const {
    return textColourOf(timeLabel_);
}
void VeskConversationCell::setTimeLabelColor(const QColor& c) {
    setTextColour(timeLabel_, c);
}

void VeskConversationCell::setModel(const std::shared_ptr<IConversationModel>& model) {
    model_ = model;
    if (!model) return;
    const std::shared_ptr<VeskConversation> conversation = model->conversation();
    // The title falls back to the conversation's chatter, and to an empty string when there is no
    // conversation either.
    titleLabel_->setText(!model->title().isEmpty() ? model->title()
                         : conversation            ? conversation->chatter()
                                                   : QString());
    // A non-empty path wins and takes avatarImage() along with it; the image is set directly only
    // when the path is empty.
    if (showAvatar_) {
        if (!model->avatarURLPath().isEmpty())
            veskSetHeadImage(avatarView_->imageView(), model->avatarURLPath(), model->avatarImage(),
                             imageLoader_);
        else if (!model->avatarImage().isNull())
            avatarView_->setImage(model->avatarImage());
    }
    // A model without a conversation counts as having nothing unread, which hides the badge.
    const qint64 unread = conversation ? conversation->unreadMessagesCount() : 0;
    if (unread > 0) {
        avatarView_->setBadge(unread);
        avatarView_->setShowBadge(true);
    } else {
        avatarView_->setShowBadge(false);
        avatarView_->setBadge(0);
    }
}

void VeskConversationCell::setShowAvatar(bool show) {
    if (show == showAvatar_) return;
    // Stored before placeViews(), which reads it to choose the left edge of the texts.
    showAvatar_ = show;
    avatarView_->setVisible(show);
    placeViews();
}

void VeskConversationCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    placeViews();
}

// For a content area of 320 by 60 and a time 50 wide, the avatar is 40 square at (10, 10) and the
// texts start at x = 60. The time starts at 260, so the title gets 260 - 10 - 60 = 190 and the
// detail line below it 250, each 20 high. The max() calls keep sizes from going negative in a very
// small cell.
void VeskConversationCell::placeViews() {
    const int w = contentView()->width(), h = contentView()->height();
    const int gap = kConversationGap;
    const int side = std::max(0, h - 2 * gap);
    avatarView_->setGeometry(gap, gap, side, side);
    const int timeW = std::max(timeLabel_->sizeHint().width(), 0);
    const int timeX = w - gap - timeW;
    timeLabel_->setGeometry(timeX, gap, timeW, h / 2);
    const int left = showAvatar_ ? gap + side + gap : gap;
    const int titleH = std::max(0, h / 2 - gap);
    titleLabel_->setGeometry(left, gap, std::max(0, timeX - gap - left), titleH);
    detailLabel_->setGeometry(left, gap + titleH, std::max(0, w - gap - left),
                              std::max(0, h - gap - (gap + titleH)));
}

}  // namespace kx::app
