/*
 * Builds and lays out a chat bubble holding one kind of content: text, picture, GIF, location,
 * voice, video or file. A setup method chooses the kind by setting layout_ and creating its child
 * views, and layoutContent() then places them inside margin_ whenever the size, margin, text or
 * file name changes. The free functions measure text without a bubble through the same helpers, so
 * a height worked out beforehand matches what is drawn. preferredWidth() tells how wide the
 * content wants to be, up to a limit.
 */
#include "chatkit/ui/vesk_bubble_view.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPalette>
#include <cmath>

#include "platform/file_name_text.h"
#include "platform/shown_text.h"
#include "platform/text_layout.h"

namespace kx::app {

namespace {
// The speaker picture of a voice bubble.
constexpr double kBubbleSpeakerSide = 20;
// The gap between a voice bubble's speaker and its duration, and after a file icon.
constexpr double kBubbleInnerGap = 10;
// The side of a received voice bubble's unplayed dot.
constexpr int kBubbleDotSide = 10;
// Pictures fit a box of this side.
constexpr double kBubblePictureBox = 120;

// Rounds position and size separately, so x 10.4 with width 20.6 gives 10 and 21. A negative size,
// which margins larger than the bubble produce, becomes 0.
QRect roundedRect(double x, double y, double w, double h) {
    return QRect(int(std::lround(x)), int(std::lround(y)), int(std::lround(std::max(0.0, w))),
                 int(std::lround(std::max(0.0, h))));
}

// The start of a message's text a bubble lays out.
platform::TextPart bubbleTextPart(const QString& text) {
    // Shortening comes before any measuring, so the wrapping code and the label work on a bounded
    // string however long the message is.
    return platform::leadingPart(text, kBubbleTextCharacters, kBubbleTextLines);
}

// A text cut short ends with the app's "…", which no direction mark in the peer's text may move
// to its other end.
QString shownPart(const platform::TextPart& part) {
    return part.cut ? platform::isolatedText(part.text) + QStringLiteral("…") : part.text;
}

// The height of the mark under a text cut short: one line of the text's type.
int fullTextMarkHeight(const QFont& font) {
    return int(std::ceil(QFontMetricsF(font).lineSpacing()));
}
}  // namespace

// The text counts as cut for either of two reasons: its start alone was taken, or what is shown
// still wraps to more than kBubbleTextLines lines at this width.
VeskBubbleText veskBubbleText(const QString& text, const QFont& font, double width) {
    const platform::TextPart part = bubbleTextPart(text);
    VeskBubbleText bubble;
    bubble.shown = shownPart(part);
    bubble.cut =
        part.cut || platform::wrappedTextExtent(font, bubble.shown, width, kBubbleTextLines).cut;
    return bubble;
}

double veskBubbleTextHeight(const QString& text, const QFont& font, double width) {
    if (text.isEmpty()) return 0;
    const platform::TextPart part = bubbleTextPart(text);
    const platform::WrappedExtent lines =
        platform::wrappedTextExtent(font, shownPart(part), width, kBubbleTextLines);
    return lines.size.height() + (part.cut || lines.cut ? fullTextMarkHeight(font) : 0);
}

VeskBubbleView::VeskBubbleView(const QMarginsF& margin, bool isSender, QWidget* parent)
    : QWidget(parent), margin_(margin), isSender_(isSender) {}

// Made on first use as a child of the bubble, which therefore deletes it. lower() puts it beneath
// the bubble's other children, whenever it is made.
VeskPictureView* VeskBubbleView::backgroundImageView() {
    if (!backgroundImageView_) {
        backgroundImageView_ = new VeskPictureView(this);
        backgroundImageView_->setGeometry(rect());
        backgroundImageView_->lower();
    }
    return backgroundImageView_;
}

platform::Label* VeskBubbleView::makeLabel(QWidget* parent) {
    return new platform::Label(parent);
}

// The labels are children of the background view. As that view covers the whole bubble, a
// rectangle in the bubble's coordinates fits them without conversion.
void VeskBubbleView::setupTextBubbleView() {
    backgroundImageView();
    layout_ = Layout::text;
    textLabel_ = makeLabel(backgroundImageView_);
    // A long link or a base64 token breaks at the bubble's edge instead of running past it; the
    // cell measures the bubble's height the same way.
    textLabel_->setWrapsAnywhere(true);
    textLabel_->setMostLines(kBubbleTextLines);
    textLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fullTextMark_ = makeLabel(backgroundImageView_);
    fullTextMark_->setObjectName(QStringLiteral("fullTextMark"));
    fullTextMark_->setText(kBubbleFullTextMark);
    fullTextMark_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette link = fullTextMark_->palette();
    link.setColor(QPalette::WindowText, QColor(0x35, 0x79, 0xc1));
    fullTextMark_->setPalette(link);
    // Stays hidden until layoutContent() finds that the text does not fit.
    fullTextMark_->hide();
    ++marginRevision_;
}

void VeskBubbleView::setMessageText(const QString& text) {
    if (!textLabel_) return;
    const platform::TextPart part = bubbleTextPart(text);
    // Remembered here because the label receives only the shortened text, and measuring that later
    // could not tell that more followed.
    textStartOnly_ = part.cut;
    textLabel_->setText(shownPart(part));
    layoutContent();
}

void VeskBubbleView::setupImageBubbleView() {
    backgroundImageView();
    layout_ = Layout::image;
    imageView_ = new VeskPictureView(backgroundImageView_);
    ++marginRevision_;
}

void VeskBubbleView::setupGifBubbleView() {
    // The picture is a child of the bubble itself here, since a child of the hidden background
    // view would be hidden with it.
    backgroundImageView()->hide();
    layout_ = Layout::gif;
    imageView_ = new VeskPictureView(this);
    imageView_->setMode(VeskPictureView::Mode::aspectFit);
    ++marginRevision_;
}

void VeskBubbleView::setupLocationBubbleView() {
    backgroundImageView();
    layout_ = Layout::location;
    locationImageView_ = new VeskPictureView(backgroundImageView_);
    locationLabel_ = makeLabel(locationImageView_);
    // The sender's address breaks inside a word too long for the bubble, as the text does.
    locationLabel_->setWrapsAnywhere(true);
    // The label covers the lower part of the map: an address of any length ends with "…" there.
    locationLabel_->setMostLines(2);
    locationLabel_->setAlignment(Qt::AlignCenter);
    locationLabel_->setAutoFillBackground(true);
    QPalette shade = locationLabel_->palette();
    QColor dim(77, 77, 77);
    dim.setAlphaF(0.8);
    shade.setColor(QPalette::Window, dim);
    locationLabel_->setPalette(shade);
    ++marginRevision_;
}

void VeskBubbleView::setupVoiceBubbleView() {
    backgroundImageView();
    layout_ = Layout::voice;
    voiceImageView_ = new VeskPictureView(backgroundImageView_);
    voiceImageView_->setMode(VeskPictureView::Mode::aspectFit);
    voiceImageView_->setAnimationDuration(1);
    voiceDurationLabel_ = makeLabel(backgroundImageView_);
    voiceDurationLabel_->setAlignment(isSender_ ? (Qt::AlignRight | Qt::AlignVCenter)
                                                : (Qt::AlignLeft | Qt::AlignVCenter));
    // The dot straddles the bubble's right edge and a widget is clipped to its parent, so it
    // belongs to the bubble's parent where there is one. That makes it a sibling, which has to be
    // moved along with the bubble; see placeReadDot().
    auto* dot = new VeskPictureView(parentWidget() ? parentWidget() : this);
    dot->setBackgroundColour(Qt::red);
    // Half of kBubbleDotSide, which makes the square a circle.
    dot->setCornerRadius(5);
    dot->resize(kBubbleDotSide, kBubbleDotSide);
    isReadView_ = dot;
    if (isSender_) dot->hide();
    ++marginRevision_;
}

void VeskBubbleView::setupVideoBubbleView() {
    backgroundImageView();
    layout_ = Layout::video;
    videoImageView_ = new VeskPictureView(backgroundImageView_);
    videoTagView_ = new VeskPictureView(videoImageView_);
    videoTagView_->setMode(VeskPictureView::Mode::aspectFit);
    ++marginRevision_;
}

void VeskBubbleView::setupFileBubbleView() {
    backgroundImageView();
    layout_ = Layout::file;
    fileIconView_ = new VeskPictureView(backgroundImageView_);
    fileIconView_->setMode(VeskPictureView::Mode::aspectFit);
    fileNameLabel_ = makeLabel(backgroundImageView_);
    // The shown name depends on the label's font and width, and both can change without a call to
    // this class, so eventFilter() watches the label.
    fileNameLabel_->installEventFilter(this);
    fileSizeLabel_ = makeLabel(backgroundImageView_);
    ++marginRevision_;
}

void VeskBubbleView::setFileName(const QString& name) {
    // The full name is kept because the label holds only a shortened form, from which a wider
    // bubble could not restore the rest.
    fileName_ = name;
    layoutContent();
}

// Starts from the full name each time, so a label that grew shows more of it again. The comparison
// spares the label a needless update.
void VeskBubbleView::cutFileName() {
    if (!fileNameLabel_) return;
    const QString shown = platform::elidedFileName(QFontMetricsF(fileNameLabel_->font()), fileName_,
                                                   fileNameLabel_->width());
    if (fileNameLabel_->text() != shown) fileNameLabel_->setText(shown);
}

bool VeskBubbleView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == fileNameLabel_ && fileNameLabel_) {
        // A new font changes the height of the name's line, so the whole layout is redone; a new
        // width only calls for cutting the name again.
        if (event->type() == QEvent::FontChange) layoutContent();
        if (event->type() == QEvent::Resize) cutFileName();
    }
    return QWidget::eventFilter(watched, event);
}

void VeskBubbleView::updateMargin(const QMarginsF& margin) {
    // An unchanged margin leaves marginRevision_ alone, so the counter moves only for a real
    // change or a setup call.
    if (margin == margin_) return;
    margin_ = margin;
    ++marginRevision_;
    layoutContent();
}

// Width wanted by the content plus the side margins, capped at maxWidth. With sides of 25, a
// picture wants 120 + 25 = 145, and gets 100 if maxWidth is 100. A voice bubble with a duration 18
// wide comes to 20 + 10 + 18 + 25 = 73 and is raised to 80.
double VeskBubbleView::preferredWidth(double maxWidth) const {
    const double sides = margin_.left() + margin_.right();
    const double inner = std::max(0.0, maxWidth - sides);
    auto textWidth = [&](const QLabel* label) {
        if (!label || label->text().isEmpty()) return 0.0;
        // The label's own line limit goes into the measurement, so that the width is worked out
        // for the lines it will show.
        const auto* own = qobject_cast<const platform::Label*>(label);
        return platform::wrappedTextSize(label->font(), label->text(), inner,
                                         own ? own->mostLines() : 0)
            .width();
    };
    double wanted = maxWidth;
    switch (layout_) {
        case Layout::text:
            // The start of a long text fills the bubble's width, as any text of its length would.
            wanted = textStartOnly_ ? maxWidth : std::ceil(textWidth(textLabel_)) + sides;
            break;
        case Layout::gif:
            wanted = gifMaxWidth;
            break;
        case Layout::image:
        case Layout::video:
            wanted = kBubblePictureBox + sides;
            break;
        case Layout::location:
            wanted = kBubblePictureBox + 40 + sides;
            break;
        case Layout::voice:
            wanted = std::max(80.0, kBubbleSpeakerSide + kBubbleInnerGap +
                                        std::ceil(textWidth(voiceDurationLabel_)) + sides);
            break;
        case Layout::file: {
            // Measures the full name, not the label's text: the label may hold a name already cut
            // to a narrow width, and the bubble could then not grow back.
            const double name = QFontMetricsF(fileNameLabel_->font())
                                    .horizontalAdvance(platform::shownFileName(fileName_));
            wanted = kFileIconSide + kBubbleInnerGap +
                     std::ceil(std::max(name, textWidth(fileSizeLabel_))) + sides;
            break;
        }
        case Layout::none:
            wanted = sides;
            break;
    }
    return std::min(wanted, maxWidth);
}

void VeskBubbleView::resizeEvent(QResizeEvent*) {
    layoutContent();
}

// Needed because the dot is normally a sibling of the bubble and does not move with it.
void VeskBubbleView::moveEvent(QMoveEvent*) {
    placeReadDot();
}

void VeskBubbleView::placeReadDot() {
    if (!isReadView_) return;
    if (isReadView_->parentWidget() != parentWidget() && parentWidget()) {
        // setParent() hides a widget, so the earlier state is noted first and restored afterwards;
        // without this the dot would vanish on a move to another parent.
        const bool hidden = isReadView_->isHidden();
        isReadView_->setParent(parentWidget());
        isReadView_->setVisible(!hidden);
    }
    // Centred on the bubble's right edge, its top at the bubble's top.
    const QPoint origin = isReadView_->parentWidget() == this ? QPoint() : pos();
    // For a bubble at x 50 that is 100 wide, the dot starts at 50 + 100 - 5 = 145 and so is
    // centred on the edge at 150. When the bubble is the dot's parent, the origin is (0, 0)
    // instead.
    isReadView_->setGeometry(origin.x() + width() - kBubbleDotSide / 2, origin.y(), kBubbleDotSide,
                             kBubbleDotSide);
    isReadView_->raise();
}

// Each case uses its views without a null check, so layout_ must name a kind whose setup method
// has run. Layout::none, the state with no content, places only the background.
void VeskBubbleView::layoutContent() {
    const double w = width(), h = height();
    const QMarginsF& m = margin_;
    if (backgroundImageView_) backgroundImageView_->setGeometry(rect());
    const QRect inner =
        roundedRect(m.left(), m.top(), w - m.left() - m.right(), h - m.top() - m.bottom());
    switch (layout_) {
        case Layout::text: {
            // A text that goes on beyond the bubble's lines has the mark under it.
            const QFont font = textLabel_->font();
            // The start of a long text is cut; a shorter one only when it takes more lines.
            textCut_ = textStartOnly_ ||
                       (!textLabel_->text().isEmpty() &&
                        platform::wrappedTextExtent(font, textLabel_->text(),
                                                    std::max(1, inner.width()), kBubbleTextLines)
                            .cut);
            if (textCut_) {
                // The mark takes its line from the bottom of the inner area, and the text keeps
                // the rest. In an area too low for a whole line, the mark gets all of it and the
                // text a height of 0.
                const int mark = std::min(inner.height(), fullTextMarkHeight(font));
                fullTextMark_->setFont(font);
                textLabel_->setGeometry(inner.adjusted(0, 0, 0, -mark));
                // QRect::bottom() is the last row inside, hence the + 1. With inner at y 8, height
                // 60 and a mark of 17, the text covers 8 to 50 and the mark starts at 67 + 1 - 17
                // = 51.
                fullTextMark_->setGeometry(inner.x(), inner.bottom() + 1 - mark, inner.width(),
                                           mark);
            } else {
                textLabel_->setGeometry(inner);
            }
            fullTextMark_->setVisible(textCut_);
            break;
        }
        case Layout::image:
        case Layout::gif:
            imageView_->setGeometry(inner);
            break;
        case Layout::location: {
            locationImageView_->setGeometry(inner);
            const int labelH = int(std::lround(inner.height() * 0.3));
            // The label is a child of the map picture, so its position counts from the map's
            // corner: on a map 120 high it is 36 high and starts at 84.
            locationLabel_->setGeometry(0, inner.height() - labelH, inner.width(), labelH);
            break;
        }
        case Layout::video: {
            videoImageView_->setGeometry(inner);
            // The tag is a square half as wide as the picture, centred in the picture's own
            // coordinates: for 120 by 90 it has side 60 at (30, 15).
            const int side = int(std::lround(inner.width() * 0.5));
            videoTagView_->setGeometry((inner.width() - side) / 2, (inner.height() - side) / 2,
                                       side, side);
            break;
        }
        case Layout::voice: {
            const double top = m.top(), height = h - m.top() - m.bottom();
            const double speakerY = top + (height - kBubbleSpeakerSide) / 2;
            // A sent bubble mirrors a received one, with the speaker at the right. At width 100
            // and margins of 10 left and 15 right, the speaker starts at 65 and the duration
            // covers 10 to 55, leaving the gap of 10 between them.
            if (isSender_) {
                const double speakerX = w - m.right() - kBubbleSpeakerSide;
                voiceImageView_->setGeometry(
                    roundedRect(speakerX, speakerY, kBubbleSpeakerSide, kBubbleSpeakerSide));
                voiceDurationLabel_->setGeometry(
                    roundedRect(m.left(), top, speakerX - kBubbleInnerGap - m.left(), height));
            } else {
                voiceImageView_->setGeometry(
                    roundedRect(m.left(), speakerY, kBubbleSpeakerSide, kBubbleSpeakerSide));
                const double durationX = m.left() + kBubbleSpeakerSide + kBubbleInnerGap;
                voiceDurationLabel_->setGeometry(
                    roundedRect(durationX, top, w - m.right() - durationX, height));
            }
            placeReadDot();
            break;
        }
        case Layout::file: {
            // The icon keeps its size, centred beside the name and the size.
            const int side = std::min(kFileIconSide, std::max(0, inner.height()));
            fileIconView_->setGeometry(inner.x(), inner.y() + (inner.height() - side) / 2, side,
                                       side);
            // Counts the icon's full side even when a low bubble shrank the icon, so the text
            // column keeps its place.
            const int nameX = inner.x() + kFileIconSide + int(kBubbleInnerGap);
            const int nameW = std::max(0, inner.right() + 1 - nameX);
            // One line, cut before the extension where the name does not fit.
            const QFontMetricsF metrics(fileNameLabel_->font());
            const int nameH = std::min(inner.height(), int(std::ceil(metrics.height())));
            fileNameLabel_->setGeometry(nameX, inner.y(), nameW, nameH);
            // Called directly as well as from eventFilter(), because a new name can arrive without
            // the label changing size, and then no resize event follows.
            cutFileName();
            fileSizeLabel_->setGeometry(nameX, inner.y() + nameH, nameW,
                                        inner.bottom() + 1 - inner.y() - nameH);
            break;
        }
        case Layout::none:
            break;
    }
}

}  // namespace kx::app
