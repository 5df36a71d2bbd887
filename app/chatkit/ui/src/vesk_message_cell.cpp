/*
 * Builds, fills, measures and lays out the rows of a chat. A cell is constructed, then build()
 * makes the views for one kind of message and one side, and setModel() fills them for each message
 * the row shows; until build() has run, layout does nothing. VeskMessageCell handles the bubble
 * and the views beside it, and VeskBaseMessageCell adds the name, the avatar's picture and the
 * delivery state. Look values are kept in fields, so they can arrive before or after build(). Row
 * heights are worked out statically, without a cell, so their sums have to match what
 * layoutSubviews() does.
 */
#include "chatkit/ui/vesk_message_cell.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLayout>
#include <QMouseEvent>
#include <QPainterPath>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "chatkit/vesk_pictures.h"
#include "chatkit/vesk_strings.h"
#include "platform/image_loader.h"
#include "platform/label.h"
#include "platform/shown_text.h"
#include "platform/text_layout.h"

namespace kx::app {

namespace {

// Gaps of the message row: around the avatar, between the views, below the bubble.
constexpr double kCellGap = 10;

QFont systemFontOfSize(int size) {
    QFont font;
    font.setPixelSize(size);
    return font;
}

// As the bubble's label lays the text out: a word too long for a line breaks inside.
double measuredTextHeight(const QString& text, const QFont& font, double width) {
    // An empty text counts as no height at all, which leaves the caller's own minimum to decide.
    if (text.isEmpty()) return 0;
    return platform::wrappedTextSize(font, text, width).height();
}

QFont fontValue(const QMetaObject& cls, const char* key) {
    return VeskAppearance::value(cls, key).value<QFont>();
}

QMarginsF marginValue(const QMetaObject& cls, const char* key) {
    return VeskAppearance::value(cls, key).value<QMarginsF>();
}

void setLabelColour(QLabel* label, const QColor& colour) {
    // A bubble has only the labels of its own kind, so a null label is accepted here and in
    // setLabelFont(). An invalid colour leaves the label as it was.
    if (!label || !colour.isValid()) return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

void setLabelFont(QLabel* label, const QFont& font) {
    if (label) label->setFont(font);
}

QList<QImage> framesOf(const QVariantList& list) {
    QList<QImage> frames;
    // An entry that holds no image becomes a null frame instead of being dropped, so the number of
    // frames equals the length of the list.
    for (const QVariant& v : list) frames.append(v.value<QImage>());
    return frames;
}

const char* kindName(VeskMessageBodyType type) {
    switch (type) {
        case VeskMessageBodyType::text:
            return "Text";
        case VeskMessageBodyType::image:
            return "Image";
        case VeskMessageBodyType::video:
            return "Video";
        case VeskMessageBodyType::location:
            return "Location";
        case VeskMessageBodyType::voice:
            return "Voice";
        case VeskMessageBodyType::file:
            return "File";
        default:
            // A kind without a name gets no reuse identifier; cellIdentifierWithModel() turns this
            // into an empty string.
            return nullptr;
    }
}

}  // namespace

double veskPictureHeight(const QSizeF& size) {
    const double w = size.width(), h = size.height();
    // A landscape picture is scaled to 120 wide: 240 x 160 gives a height of 80. Portrait, square
    // and unknown sizes get the full 120.
    if (w > h && w > 0 && h > 0) return h * 120 / w;
    return 120;
}

double veskPictureBubbleCap(const QSizeF& size) {
    const double w = size.width(), h = size.height();
    // The counterpart of veskPictureHeight(): a portrait picture is scaled to 120 high, so 160 x
    // 240 is 80 wide and the cap is 100. Landscape and unknown sizes take 120, which makes the cap
    // 140.
    const double x = (w > h || w <= 0 || h <= 0) ? 120 : w * 120 / h;
    return x + 20;
}

void VeskMessageCell::installAppearanceDefaults() {
    // The left and right bubble margins mirror each other: the wider 15 is on the side that faces
    // the avatar in VeskBaseMessageCell, the 10 on the other.
    VeskAppearance::installDefaults(
        staticMetaObject,
        {
            {QStringLiteral("statusSize"), 20.0},
            {QStringLiteral("activitySize"), 20.0},
            {QStringLiteral("bubbleMaxWidth"), 200.0},
            {QStringLiteral("leftBubbleMargin"), QVariant::fromValue(QMarginsF(15, 8, 10, 8))},
            {QStringLiteral("rightBubbleMargin"), QVariant::fromValue(QMarginsF(10, 8, 15, 8))},
            {QStringLiteral("bubbleMargin"), QVariant::fromValue(QMarginsF(0, 8, 0, 8))},
            {QStringLiteral("messageTextFont"), QVariant::fromValue(systemFontOfSize(15))},
            {QStringLiteral("messageTextColor"), QVariant::fromValue(QColor(Qt::black))},
            {QStringLiteral("messageLocationFont"), QVariant::fromValue(systemFontOfSize(12))},
            {QStringLiteral("messageLocationColor"), QVariant::fromValue(QColor(Qt::white))},
            {QStringLiteral("messageVoiceDurationFont"), QVariant::fromValue(systemFontOfSize(12))},
            {QStringLiteral("messageVoiceDurationColor"), QVariant::fromValue(QColor(Qt::gray))},
            {QStringLiteral("messageFileNameFont"), QVariant::fromValue(systemFontOfSize(13))},
            {QStringLiteral("messageFileNameColor"), QVariant::fromValue(QColor(Qt::black))},
            {QStringLiteral("messageFileSizeFont"), QVariant::fromValue(systemFontOfSize(11))},
            {QStringLiteral("messageFileSizeColor"), QVariant::fromValue(QColor(Qt::gray))},
        });
}

void VeskBaseMessageCell::installAppearanceDefaults() {
    // The base class's defaults go in first, under its own meta-object; the ones below belong to
    // this class alone.
    VeskMessageCell::installAppearanceDefaults();
    VeskAppearance::installDefaults(
        staticMetaObject,
        {
            {QStringLiteral("avatarSize"), 30.0},
            {QStringLiteral("avatarCornerRadius"), 0.0},
            {QStringLiteral("messageNameFont"), QVariant::fromValue(systemFontOfSize(10))},
            {QStringLiteral("messageNameColor"), QVariant::fromValue(QColor(Qt::gray))},
            {QStringLiteral("messageNameHeight"), 15.0},
            {QStringLiteral("messageNameIsHidden"), false},
        });
}

QString VeskMessageCell::cellIdentifierWithModel(const IMessageModel& model) {
    const char* kind = kindName(model.bodyType());
    if (!kind) return {};
    // Side and kind are both part of the identifier, for instance VeskMessageCellSendText, because
    // build() fixes both for the cell's whole life. A row reused under this identifier therefore
    // already has the right views.
    return QStringLiteral("VeskMessageCell%1%2")
        .arg(model.isSender() ? QStringLiteral("Send") : QStringLiteral("Recv"),
             QLatin1String(kind));
}

double VeskMessageCell::cellHeightWithModel(IMessageModel& model) {
    // A height once stored is returned without measuring. Whoever changes the content of a model,
    // or the look, has to set its height back to 0 to have it measured again.
    if (model.cellHeight() > 0) return model.cellHeight();
    installAppearanceDefaults();
    const QMetaObject& cls = staticMetaObject;
    const QMarginsF left = marginValue(cls, "leftBubbleMargin");
    const QMarginsF right = marginValue(cls, "rightBubbleMargin");
    const QMarginsF bubble = marginValue(cls, "bubbleMargin");
    // The width left for the text takes the mean of both sides' margins, so sent and received rows
    // measure alike: with the defaults, 200 - (15 + 10 + 10 + 15) / 2 = 175.
    const double width = VeskAppearance::value(cls, "bubbleMaxWidth").toDouble() -
                         (left.left() + left.right() + right.left() + right.right()) / 2;
    // With the default margins this starts at 8 + 10 + 8 = 26, and one more gap is added at the
    // end. A text of at most 20 high then makes 26 + 20 + 10 + 10 = 66, and a voice message 26 +
    // 23 + 10 = 59.
    double height = bubble.top() + kCellGap + bubble.bottom();
    switch (model.bodyType()) {
        case VeskMessageBodyType::text:
            // What the bubble shows of the text: its start, and the mark of the whole.
            height += std::max(veskBubbleTextHeight(model.text(), fontValue(cls, "messageTextFont"),
                                                    width),
                               20.0) +
                      10;
            break;
        case VeskMessageBodyType::image:
        case VeskMessageBodyType::video:
            // Only the proportions of the thumbnail count, so the row has its final height before
            // the picture itself has been loaded.
            height += veskPictureHeight(model.thumbnailImageSize());
            break;
        case VeskMessageBodyType::location:
            height += 95;
            break;
        case VeskMessageBodyType::voice:
            height += 23;
            break;
        case VeskMessageBodyType::file:
            // The name on one line (cut before its extension), the size under it, and room for
            // the icon beside them.
            height += std::max(
                std::max(QFontMetricsF(fontValue(cls, "messageFileNameFont")).height(), 20.0) +
                    std::max(measuredTextHeight(model.fileSizeDes(),
                                                fontValue(cls, "messageFileSizeFont"), width),
                             15.0),
                double(VeskBubbleView::kFileIconSide));
            break;
        default:
            break;
    }
    height += kCellGap;
    // What is stored is the height without the name. VeskBaseMessageCell adds the name on each
    // call, so it must not be included here or it would be counted again the next time.
    model.setCellHeight(height);
    return height;
}

double VeskBaseMessageCell::cellHeightWithModel(IMessageModel& model, const QMetaObject& cls) {
    // These defaults have to be installed before the values are read below. They are read through
    // cls, so that a subclass can have a name height and avatar size of its own.
    installAppearanceDefaults();
    const double inner = VeskMessageCell::cellHeightWithModel(model);
    const double name = VeskAppearance::value(cls, "messageNameHeight").toDouble();
    const double avatar = VeskAppearance::value(cls, "avatarSize").toDouble();
    // The inner height holds two gaps while the layout leaves one under the bubble, so one is
    // taken off: for a short text 15 + 66 - 10 = 71. The row is never lower than the avatar with
    // 10 above and below it, which is 50 by default.
    return std::max(name + inner - kCellGap, avatar + 20);
}

VeskMessageCell::VeskMessageCell(const QString& reuseIdentifier, QWidget* parent)
    : platform::TableViewCell(Style::Default, reuseIdentifier, parent) {
    // The views are not made here, since they depend on the kind and side that only build() is
    // told.
    installAppearanceDefaults();
    if (layout()) layout()->setContentsMargins(0, 0, 0, 0);
    setAutoFillBackground(false);
    setSelectionStyle(SelectionStyle::None);
}

void VeskMessageCell::build(const VeskMessageModelPtr& model) {
    // Without a model the cell is built as a received one with no kind, and its bubble stays
    // without content.
    messageType_ = model ? model->bodyType() : VeskMessageBodyType::none;
    // This has to be set before the bubble is made below, which takes its margins and its side
    // from it.
    sender_ = model && model->isSender();
    QWidget* content = contentView();

    statusButton_ = new QPushButton(content);
    statusButton_->setFlat(true);
    statusButton_->setIcon(QIcon(
        QPixmap::fromImage(veskPicture(QStringLiteral("VeskUIResource.bundle/messageSendFail")))));
    statusButton_->hide();
    // model_ is read when the button is clicked, not when it is connected, so a reused row reports
    // the message it shows now.
    connect(statusButton_, &QPushButton::clicked, this,
            [this] { emit statusButtonSelcted(model_, this); });

    bubbleView_ =
        new VeskBubbleView(sender_ ? rightBubbleMargin_ : leftBubbleMargin_, sender_, content);
    avatarView_ = new platform::Label(content);
    avatarView_->setScaledContents(true);

    hasRead_ = new platform::Label(veskLocalizedString(QStringLiteral("hasRead")), content);
    hasRead_->setAlignment(Qt::AlignCenter);
    hasRead_->setFont(systemFontOfSize(12));
    hasRead_->hide();

    activity_ = new VeskActivityIndicator(content);
    activity_->hide();

    // A message with a custom bubble sets up its own content, and none of the standard kinds is
    // set up for it.
    if (model && isCustomBubbleView(*model)) {
        setCustomBubbleView(*model);
    } else {
        switch (messageType_) {
            case VeskMessageBodyType::text:
                bubbleView_->setupTextBubbleView();
                break;
            case VeskMessageBodyType::image:
                bubbleView_->setupImageBubbleView();
                bubbleView_->imageView()->setImage(
                    veskPicture(QStringLiteral("VeskUIResource.bundle/imageDownloadFail")));
                break;
            case VeskMessageBodyType::video:
                bubbleView_->setupVideoBubbleView();
                bubbleView_->videoTagView()->setImage(
                    veskPicture(QStringLiteral("VeskUIResource.bundle/messageVideo")));
                break;
            case VeskMessageBodyType::location:
                bubbleView_->setupLocationBubbleView();
                bubbleView_->locationImageView()->setStretchableImage(
                    veskPicture(QStringLiteral("VeskUIResource.bundle/chat_location_preview")),
                    QMargins(10, 10, 10, 10));
                break;
            case VeskMessageBodyType::voice:
                bubbleView_->setupVoiceBubbleView();
                break;
            case VeskMessageBodyType::file:
                bubbleView_->setupFileBubbleView();
                break;
            default:
                break;
        }
    }
    // Fonts and colours set before this point were only stored, as there were no labels to take
    // them; now they are applied.
    applyFontsAndColours();
    // The taps on the bubble and the avatar are picked up in eventFilter(), which turns them into
    // the cell's signals.
    bubbleView_->installEventFilter(this);
    avatarView_->installEventFilter(this);
}

void VeskMessageCell::applyFontsAndColours() {
    VeskBubbleView* b = bubbleView_;
    setLabelFont(b->textLabel(), textFont_);
    setLabelColour(b->textLabel(), textColour_);
    setLabelFont(b->locationLabel(), locationFont_);
    setLabelColour(b->locationLabel(), locationColour_);
    setLabelFont(b->voiceDurationLabel(), voiceFont_);
    setLabelColour(b->voiceDurationLabel(), voiceColour_);
    setLabelFont(b->fileNameLabel(), fileNameFont_);
    setLabelColour(b->fileNameLabel(), fileNameColour_);
    setLabelFont(b->fileSizeLabel(), fileSizeFont_);
    setLabelColour(b->fileSizeLabel(), fileSizeColour_);
}

void VeskMessageCell::loadPicture(QObject* view, const QString& address, platform::PictureUse use,
                                  const QImage& placeholder) {
    const QUrl url(address);
    const bool web = url.isValid() && (url.scheme() == QLatin1String("http") ||
                                       url.scheme() == QLatin1String("https"));
    if (!web || !imageLoader_) {
        // Not an address the loader can fetch, or no loader given by the screen: the
        // placeholder stays.
        view->setProperty("pixmap", QPixmap::fromImage(placeholder));
        return;
    }
    imageLoader_->setImage(view, url, platform::pictureLimits(use), placeholder);
}

void VeskMessageCell::setModel(const VeskMessageModelPtr& model) {
    model_ = model;
    // Without a model the row keeps its old content, but model_ is already null, so a tap on the
    // bubble is ignored.
    if (!model) return;
    if (isCustomBubbleView(*model)) {
        setCustomModel(*model);
    } else {
        fillBubble(*model);
    }
    // The bubble's width follows its content, so the layout comes after the filling.
    layoutSubviews();
}

void VeskMessageCell::fillBubble(const IMessageModel& model) {
    VeskBubbleView* b = bubbleView_;
    auto pictureFor = [&](VeskPictureView* view) {
        // A sent message prefers its full picture and a received one its thumbnail. If the
        // preferred one is missing, the full picture is tried for both.
        QImage picture = model.isSender() ? model.image() : model.thumbnailImage();
        if (picture.isNull()) picture = model.image();
        if (!picture.isNull()) {
            view->setImage(picture);
            return;
        }
        QImage placeholder = veskPicture(model.failImageName());
        // Without a picture of its own the row keeps the kit's failed-picture placeholder.
        if (placeholder.isNull())
            placeholder = veskPicture(QStringLiteral("VeskUIResource.bundle/imageDownloadFail"));
        // Nothing is fetched for the row here: its thumbnail (or, without one, the picture
        // itself within a thumbnail's bound) is fetched by the screen under the rules of what
        // it fetches unasked, and the row is filled again when it is here. Until then, and
        // for a picture that only a tap brings (of any length, at any address), the placeholder.
        view->setProperty("pixmap", QPixmap::fromImage(placeholder));
    };
    switch (messageType_) {
        case VeskMessageBodyType::text:
            b->setMessageText(model.text());
            break;
        case VeskMessageBodyType::image:
            if (b->imageView()) pictureFor(b->imageView());
            break;
        case VeskMessageBodyType::video:
            if (VeskPictureView* view = b->videoImageView()) {
                // A video without a thumbnail of its own shows the video placeholder: its
                // address is a movie, no picture to load.
                const QImage picture = model.isSender() ? model.image() : model.thumbnailImage();
                // The same pictures are tested here that pictureFor() would try, so it is called
                // only when it will find one. Its failed-picture placeholder is thus never shown
                // for a video.
                if (!picture.isNull() || !model.image().isNull())
                    pictureFor(view);
                else
                    view->setImage(
                        veskPicture(QStringLiteral("VeskUIResource.bundle/videoPlaceholder")));
            }
            break;
        case VeskMessageBodyType::location:
            if (b->locationLabel()) b->locationLabel()->setText(model.address());
            break;
        case VeskMessageBodyType::voice: {
            if (VeskPictureView* speaker = b->voiceImageView()) {
                speaker->setImage(veskPicture(
                    model.isSender() ? QStringLiteral("chat_sender_audio_playing_full")
                                     : QStringLiteral("chat_receiver_audio_playing_full")));
                speaker->setAnimationImages(
                    framesOf(model.isSender() ? sendVoiceFrames_ : recvVoiceFrames_));
                // The speaker follows the model at each filling, so a row reused for another
                // message does not go on animating for the old one.
                if (model.isMediaPlaying())
                    speaker->startAnimating();
                else
                    speaker->stopAnimating();
            }
            // The mark of an unheard message concerns only received ones, and goes away once the
            // message has been played.
            if (!model.isSender() && b->isReadView())
                b->isReadView()->setHidden(model.isMediaPlayed());
            // The duration is cut to whole seconds, not rounded: 7.9 is shown as 7''.
            if (b->voiceDurationLabel())
                b->voiceDurationLabel()->setText(
                    QStringLiteral("%1''").arg(int(std::trunc(model.mediaDuration()))));
            break;
        }
        case VeskMessageBodyType::file:
            if (b->fileIconView()) b->fileIconView()->setImage(veskPicture(model.fileIconName()));
            if (b->fileNameLabel()) b->setFileName(model.fileName());
            if (b->fileSizeLabel()) b->fileSizeLabel()->setText(model.fileSizeDes());
            break;
        default:
            break;
    }
}

void VeskMessageCell::setStatusSize(double size) {
    statusSize_ = size;
    layoutSubviews();
}

void VeskMessageCell::setActivitySize(double size) {
    activitySize_ = size;
    layoutSubviews();
}

void VeskMessageCell::setBubbleMaxWidth(double width) {
    bubbleMaxWidth_ = width;
    layoutSubviews();
}

void VeskMessageCell::setBubbleMargin(const QMarginsF& margin) {
    bubbleMargin_ = margin;
    // The side margin of the current model replaces the value given.
    // The class look is applied as the cell is made, before its first model: the side the cell
    // was built for stands in for the model's.
    const bool sent = model_ ? model_->isSender() : sender_;
    bubbleMargin_ = sent ? rightBubbleMargin_ : leftBubbleMargin_;
    // A custom bubble moves its own margins. A standard one is updated only once its content has
    // been set up, which is what a layout other than none tells.
    if (model_ && isCustomBubbleView(*model_))
        updateCustomBubbleViewMargin(bubbleMargin_, *model_);
    else if (bubbleView_ && bubbleView_->layout() != VeskBubbleView::Layout::none)
        bubbleView_->updateMargin(bubbleMargin_);
}

void VeskMessageCell::setMessageTextFont(const QFont& font) {
    // The value is kept for build() and also given to the label if there already is one. The font
    // and colour setters that follow work the same way.
    textFont_ = font;
    if (bubbleView_) setLabelFont(bubbleView_->textLabel(), font);
}
void VeskMessageCell::setMessageTextColor(const QColor& colour) {
    textColour_ = colour;
    if (bubbleView_) setLabelColour(bubbleView_->textLabel(), colour);
}
void VeskMessageCell::setMessageLocationFont(const QFont& font) {
    locationFont_ = font;
    if (bubbleView_) setLabelFont(bubbleView_->locationLabel(), font);
}
void VeskMessageCell::setMessageLocationColor(const QColor& colour) {
    locationColour_ = colour;
    if (bubbleView_) setLabelColour(bubbleView_->locationLabel(), colour);
}
void VeskMessageCell::setMessageVoiceDurationFont(const QFont& font) {
    voiceFont_ = font;
    if (bubbleView_) setLabelFont(bubbleView_->voiceDurationLabel(), font);
}
void VeskMessageCell::setMessageVoiceDurationColor(const QColor& colour) {
    voiceColour_ = colour;
    if (bubbleView_) setLabelColour(bubbleView_->voiceDurationLabel(), colour);
}
void VeskMessageCell::setMessageFileNameFont(const QFont& font) {
    fileNameFont_ = font;
    if (bubbleView_) setLabelFont(bubbleView_->fileNameLabel(), font);
}
void VeskMessageCell::setMessageFileNameColor(const QColor& colour) {
    fileNameColour_ = colour;
    if (bubbleView_) setLabelColour(bubbleView_->fileNameLabel(), colour);
}
void VeskMessageCell::setMessageFileSizeFont(const QFont& font) {
    fileSizeFont_ = font;
    if (bubbleView_) setLabelFont(bubbleView_->fileSizeLabel(), font);
}
void VeskMessageCell::setMessageFileSizeColor(const QColor& colour) {
    fileSizeColour_ = colour;
    if (bubbleView_) setLabelColour(bubbleView_->fileSizeLabel(), colour);
}

double VeskMessageCell::bubbleWidth() const {
    return bubbleView_ ? bubbleView_->preferredWidth(bubbleMaxWidth_) : 0;
}

void VeskMessageCell::placeStateViews(const QRect& bubble) {
    // The status button, the spinner and the read label share one place: they end one gap left of
    // the bubble and are centred in the row's height. With the bubble at x = 100 and a size of 20,
    // the button covers 70 to 90. Because they overlap, no more than one of them should be visible
    // at a time.
    const int centreY = contentView()->height() / 2;
    const int right = bubble.left() - int(kCellGap);
    const int status = int(statusSize_), spin = int(activitySize_);
    statusButton_->setGeometry(right - status, centreY - status / 2, status, status);
    statusButton_->setIconSize(QSize(status, status));
    activity_->setGeometry(right - spin, centreY - spin / 2, spin, spin);
    hasRead_->setGeometry(right - int(kReadLabelWidth), centreY - status / 2, int(kReadLabelWidth),
                          status);
}

void VeskMessageCell::layoutSubviews() {
    if (!bubbleView_) return;
    const int h = contentView()->height();
    const int w = int(std::lround(bubbleWidth()));
    // The bubble leaves one gap free below it. The lower bound of 0 keeps the height from turning
    // negative in a row that has not been given its size yet.
    const QRect bubble(int(kCellGap), 0, w, std::max(0, h - int(kCellGap)));
    bubbleView_->setGeometry(bubble);
    placeStateViews(bubble);
}

void VeskMessageCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    // The content view is made to cover the whole row after the base class has done its own
    // resizing, since the layout computes in its coordinates.
    if (contentView()->geometry() != rect()) contentView()->setGeometry(rect());
    layoutSubviews();
}

void VeskMessageCell::paintEvent(QPaintEvent*) {
    // Message rows draw no separator and no selection.
}

bool VeskMessageCell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        // A release counts as a tap only with the left button and inside the widget, so dragging
        // out before letting go cancels it.
        if (widget && mouse->button() == Qt::LeftButton && widget->rect().contains(mouse->pos())) {
            if (watched == bubbleView_ && model_) {
                const VeskMessageBodyType type = model_->bodyType();
                const bool media =
                    type == VeskMessageBodyType::image || type == VeskMessageBodyType::video ||
                    type == VeskMessageBodyType::location || type == VeskMessageBodyType::voice ||
                    type == VeskMessageBodyType::file;
                if (isCustomBubbleView(*model_) || media)
                    emit messageCellSelected(model_);
                else if (type == VeskMessageBodyType::text && bubbleView_->showsPartOfText())
                    // The bubble shows the start of a long text: a tap opens the whole.
                    emit fullTextSelected(model_);
            } else if (watched == avatarView_) {
                emit avatarViewSelcted(model_);
            }
        }
    }
    // The event is not consumed by the tap; the base class decides whether it goes on.
    return platform::TableViewCell::eventFilter(watched, event);
}

// The cell with avatar and name.

VeskBaseMessageCell::VeskBaseMessageCell(const QString& reuseIdentifier, QWidget* parent)
    : VeskMessageCell(reuseIdentifier, parent) {
    installAppearanceDefaults();
}

void VeskBaseMessageCell::build(const VeskMessageModelPtr& model) {
    VeskMessageCell::build(model);
    // The name label is made after the base class's build(), and layoutSubviews() waits for it as
    // well as for the bubble.
    nameLabel_ = platform::elidingLabel(contentView());
    nameLabel_->setFont(nameFont_);
    setLabelColour(nameLabel_, nameColour_);
    // The name of a sent message ends next to the avatar, which stands on the right there.
    if (sender_) nameLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void VeskBaseMessageCell::setModel(const VeskMessageModelPtr& model) {
    VeskMessageCell::setModel(model);
    if (!model) return;
    // With an address, the model's own avatar image serves as the placeholder while the picture
    // loads; without one it is the avatar.
    if (!model->avatarURLPath().isEmpty())
        loadPicture(avatarView_, model->avatarURLPath(), platform::PictureUse::avatar,
                    model->avatarImage());
    else
        avatarView_->setPixmap(QPixmap::fromImage(model->avatarImage()));
    // A room's mark after the name stays in view however long the name.
    if (auto* label = qobject_cast<platform::Label*>(nameLabel_))
        label->setKeptEnd(model->nicknameMark());
    nameLabel_->setText(model->nickname());
    // Only a sent message has a delivery state to show. On the received side this method leaves
    // the three state views hidden, as build() made them.
    if (model->isSender()) {
        // The read label is hidden first because the row may have shown it for its previous
        // message. Only a delivered and read message brings it back below.
        hasRead_->hide();
        switch (model->messageStatus()) {
            case VeskMessageDeliveryState::pending:
            // A pending message looks like a failed one: the status button is offered and nothing
            // spins.
            case VeskMessageDeliveryState::failed:
                statusButton_->show();
                activity_->stopAnimating();
                break;
            case VeskMessageDeliveryState::delivering:
                statusButton_->hide();
                activity_->startAnimating();
                break;
            case VeskMessageDeliveryState::delivered:
                statusButton_->hide();
                activity_->stopAnimating();
                hasRead_->setVisible(model->isMessageRead());
                break;
        }
    }
    layoutSubviews();
}

void VeskBaseMessageCell::setAvatarSize(double size) {
    avatarSize_ = size;
    layoutSubviews();
}

void VeskBaseMessageCell::setAvatarCornerRadius(double radius) {
    avatarCornerRadius_ = radius;
    // The avatar's size has not changed here, so the layout would not renew the mask; it is done
    // directly.
    maskAvatar();
}

void VeskBaseMessageCell::maskAvatar() {
    if (!avatarView_) return;
    // The mask is cut for the avatar's present size and does not follow it, which is why
    // layoutSubviews() calls this again when the size changes.
    const QSize side = avatarView_->size();
    const double radius = avatarCornerRadius_;
    if (radius <= 0 || side.isEmpty()) {
        // A mask from an earlier radius would otherwise stay on the avatar.
        avatarView_->clearMask();
        return;
    }
    // From half the shorter side on, the corners meet, and an ellipse gives the shape directly: an
    // avatar of 30 x 30 becomes a circle at a radius of 15.
    if (radius * 2 >= std::min(side.width(), side.height())) {
        avatarView_->setMask(QRegion(QRect(QPoint(0, 0), side), QRegion::Ellipse));
        return;
    }
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(side)), radius, radius);
    avatarView_->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

void VeskBaseMessageCell::setMessageNameFont(const QFont& font) {
    nameFont_ = font;
    if (nameLabel_) nameLabel_->setFont(font);
}

void VeskBaseMessageCell::setMessageNameColor(const QColor& colour) {
    nameColour_ = colour;
    setLabelColour(nameLabel_, colour);
}

void VeskBaseMessageCell::setMessageNameHeight(double height) {
    nameHeight_ = height;
    layoutSubviews();
}

void VeskBaseMessageCell::setMessageNameIsHidden(bool hidden) {
    nameHidden_ = hidden;
    if (nameLabel_) nameLabel_->setHidden(hidden);
}

double VeskBaseMessageCell::bubbleWidth() const {
    const double wanted = VeskMessageCell::bubbleWidth();
    // A picture bubble is no wider than its scaled picture needs: a thumbnail of 160 x 240 holds
    // it to 100 even if the bubble asks for 200. The other kinds, video among them, keep the width
    // they ask for.
    if (messageType_ == VeskMessageBodyType::image && model_)
        return std::min(wanted, veskPictureBubbleCap(model_->thumbnailImageSize()));
    return wanted;
}

void VeskBaseMessageCell::layoutSubviews() {
    // The base class can ask for a layout before the name label exists, so both views are checked.
    if (!bubbleView_ || !nameLabel_) return;
    const int w = contentView()->width(), h = contentView()->height();
    const int avatar = int(avatarSize_), gap = int(kCellGap), name = int(nameHeight_);
    // In a row 320 wide with an avatar of 30, a sent message has its avatar at x = 280 and its
    // bubble ending at 270. A received one has the avatar at 10 and the bubble starting at 50.
    const int avatarX = sender_ ? w - gap - avatar : gap;
    const QSize before = avatarView_->size();
    avatarView_->setGeometry(avatarX, gap, avatar, avatar);
    if (avatarView_->size() != before) maskAvatar();
    // The name may use the full bubble width, however narrow the bubble of this message is.
    const int side = int(bubbleMaxWidth());
    const int bubbleW = int(std::lround(bubbleWidth()));
    // The bubble starts below the height set aside for the name, also when the name is hidden, and
    // leaves one gap at the bottom. This matches cellHeightWithModel(): of 71 for a short text, 71
    // - 10 - 15 = 46 remain for the bubble.
    const int bubbleY = name, bubbleH = std::max(0, h - gap - name);
    QRect bubble;
    if (sender_) {
        nameLabel_->setGeometry(avatarX - gap - side, 0, side, name);
        bubble = QRect(avatarX - gap - bubbleW, bubbleY, bubbleW, bubbleH);
    } else {
        nameLabel_->setGeometry(avatarX + avatar + gap, 0, side, name);
        bubble = QRect(avatarX + avatar + gap, bubbleY, bubbleW, bubbleH);
    }
    pictureCap_ = messageType_ == VeskMessageBodyType::image && model_
                      ? veskPictureBubbleCap(model_->thumbnailImageSize())
                      : 0;
    bubbleView_->setGeometry(bubble);
    // The bubble picture of the side.
    const QImage background = sender_ ? sendBubbleBackgroundImage() : recvBubbleBackgroundImage();
    // The layout runs at every resize and every new model, so the background is set only when it
    // is another image. Copies that share their data have the same cache key. A gif bubble gets no
    // background.
    if (bubbleView_->layout() != VeskBubbleView::Layout::gif &&
        bubbleView_->backgroundImageView()->image().cacheKey() != background.cacheKey()) {
        // A picture may name where it stretches (its left and top caps); else at its middle.
        bool hasLeft = false, hasTop = false;
        // The caps are read from text stored in the image. If a key is missing or is not a number,
        // the flag stays false and the middle is used.
        const int left = background.text(QStringLiteral("leftCapWidth")).toInt(&hasLeft);
        const int top = background.text(QStringLiteral("topCapHeight")).toInt(&hasTop);
        const int capLeft = std::clamp(hasLeft ? left : background.width() / 2 - 1, 0,
                                       std::max(0, background.width() - 1));
        const int capTop = std::clamp(hasTop ? top : background.height() / 2 - 1, 0,
                                      std::max(0, background.height() - 1));
        // Right and bottom margins are chosen so that a single column and a single row are left to
        // stretch: 40 wide without a cap gives 19 on the left and 40 - 19 - 1 = 20 on the right.
        // The bounds keep every margin at 0 for an empty image.
        bubbleView_->backgroundImageView()->setStretchableImage(
            background, QMargins(capLeft, capTop, std::max(0, background.width() - capLeft - 1),
                                 std::max(0, background.height() - capTop - 1)));
    }
    // The state views stand to the left of the bubble, where a received row has its avatar, so
    // only sent rows place them.
    if (sender_) placeStateViews(bubble);
}

}  // namespace kx::app
