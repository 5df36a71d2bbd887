/*
 * Lays out a contact row with a square avatar and a name that wraps onto a limited number of
 * lines. setModel fills both from a user model; title_ holds the full name, while the label gets a
 * version with line breaks already inserted. Those breaks depend on font and width, so
 * setTitleLabelFont and placeViews both end in showTitle. A long press is reported only while
 * indexPath_ is valid.
 */
#include "chatkit/ui/vesk_user_cell.h"

#include <QFontMetrics>
#include <QLayout>
#include <QTextLayout>

#include "chatkit/ui/vesk_appearance.h"
#include "chatkit/ui/vesk_hud.h"
#include "platform/gestures.h"
#include "platform/label.h"

namespace kx::app {

namespace {

QFont userCellFont(int size) {
    QFont font;
    font.setPixelSize(size);
    return font;
}

// The text as it fits `width` in at most `lines` lines: wrapped at word (or, failing that,
// character) boundaries, the last line cut with an ellipsis when more would follow.
QString userCellWrappedTitle(const QString& text, const QFont& font, int width, int lines) {
    if (width <= 0 || text.isEmpty()) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList shown;
    int consumed = 0;
    layout.beginLayout();
    // Lays out all but the last line; the remainder is elided in one piece below. With 2 lines and
    // room for about ten letters, "Anna Maria Lopez" becomes "Anna Maria" and "Lopez". With 1 line
    // the loop is skipped and the whole text is elided.
    while (shown.size() < lines - 1) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The line takes in its text only once it has a width, so textStart and textLength are
        // read after this.
        line.setLineWidth(width);
        shown << text.mid(line.textStart(), line.textLength()).trimmed();
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    const QString rest = text.mid(consumed).trimmed();
    if (!rest.isEmpty()) shown << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
    return shown.join(QLatin1Char('\n'));
}

}  // namespace

void VeskUserCell::installAppearanceDefaults() {
    VeskAppearance::installDefaults(
        staticMetaObject,
        {
            {QStringLiteral("titleLabelFont"), QVariant::fromValue(userCellFont(18))},
            {QStringLiteral("titleLabelColor"), QVariant::fromValue(QColor(Qt::black))},
        });
}

VeskUserCell::VeskUserCell(const QString& reuseIdentifier, QWidget* parent)
    : platform::TableViewCell(Style::Default, reuseIdentifier, parent) {
    installAppearanceDefaults();
    if (layout()) layout()->setContentsMargins(0, 0, 0, 0);
    QWidget* content = contentView();
    // The avatar first, then the name.
    avatarView_ = new VeskImageView(content);
    titleLabel_ = new platform::Label(content);
    // showTitle already inserts the breaks; wrapping here as well could split those lines again.
    titleLabel_->setWordWrap(false);
    titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleLabel_->setAttribute(Qt::WA_TranslucentBackground);
    longPress_ = new platform::GestureRecognizer(this);
    connect(longPress_, &platform::GestureRecognizer::longPressBegan, this,
            &VeskUserCell::headerLongPress);
    // The title setters write to titleLabel_, so the label has to exist first; placeViews then
    // wraps with the font in force.
    VeskAppearance::applyTo(*this);
    placeViews();
}

void VeskUserCell::setTitleLabelFont(const QFont& font) {
    titleLabel_->setFont(font);
    showTitle();
}

QColor VeskUserCell::titleLabelColor() const {
    return titleLabel_->palette().color(QPalette::WindowText);
}

void VeskUserCell::setTitleLabelColor(const QColor& colour) {
    QPalette palette = titleLabel_->palette();
    palette.setColor(QPalette::WindowText, colour);
    titleLabel_->setPalette(palette);
}

void VeskUserCell::setModel(const std::shared_ptr<IUserModel>& model) {
    model_ = model;
    if (!model) return;
    title_ = !model->nickname().isEmpty() ? model->nickname() : model->buddy().username;
    showTitle();
    // A URL wins over the model's own image, which is passed along with it; without a URL that
    // image is shown directly.
    if (!model->avatarURLPath().isEmpty())
        veskSetHeadImage(avatarView_->imageView(), model->avatarURLPath(), model->avatarImage(),
                         imageLoader_);
    else if (!model->avatarImage().isNull())
        avatarView_->setImage(model->avatarImage());
}

void VeskUserCell::setTitle(const QString& title) {
    title_ = title;
    showTitle();
}

void VeskUserCell::setShowAvatar(bool show) {
    if (show == showAvatar_) return;
    showAvatar_ = show;
    avatarView_->setVisible(show);
    placeViews();
}

int VeskUserCell::titleLeft() const {
    if (!showAvatar_) return kMargin;
    const int side = std::max(0, contentView()->height() - 2 * kMargin);
    // While the content is at least two margins high this equals its height: a height of 50 puts
    // the title at x = 50 for any margin up to 25. The side has to match the avatar square in
    // placeViews.
    return kMargin + side + kMargin;
}

void VeskUserCell::prepareForReuse() {
    // Until a new index is set, a long press on the recycled cell emits nothing instead of naming
    // its former row.
    indexPath_ = QPersistentModelIndex();
}

void VeskUserCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    placeViews();
}

void VeskUserCell::headerLongPress() {
    if (indexPath_.isValid()) emit cellLongPressAtIndexPath(indexPath_);
}

void VeskUserCell::placeViews() {
    const int w = contentView()->width(), h = contentView()->height();
    const int side = std::max(0, h - 2 * kMargin);
    avatarView_->setGeometry(kMargin, kMargin, side, side);
    const int left = titleLeft();
    titleLabel_->setGeometry(left, kMargin, std::max(0, w - kMargin - left), side);
    showTitle();
}

void VeskUserCell::showTitle() {
    titleLabel_->setText(userCellWrappedTitle(title_, titleLabel_->font(), titleLabel_->width(),
                                              kMaximumTitleLines));
}

}  // namespace kx::app
