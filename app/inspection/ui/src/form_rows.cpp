/*
 * Lays out the table rows that the inspection forms are built from: a picture grid, a template
 * with one toggle button per item, a captioned text field and a menu entry. The first two take
 * their rectangles from a frame object handed over with the data, the others compute them from a
 * width. Resizing a row repeats the placement that depends on its width. What the user does leaves
 * a row as a signal or through a stored callback, so the rows themselves save nothing.
 */
#include "inspection/ui/form_rows.h"

#include <algorithm>

#include "inspection/ui/patrol_type_button.h"
#include "platform/label.h"

namespace kx::app {

namespace {

QFont pixelFont(int size) {
    QFont font;
    font.setPixelSize(size);
    return font;
}

QLabel* separator(QWidget* parent) {
    auto* line = new platform::Label(parent);
    line->setAutoFillBackground(true);
    line->setStyleSheet(QStringLiteral("background: #aaaaaa;"));
    return line;
}

platform::Label* darkLabel(QWidget* parent, int size) {
    auto* label = platform::elidingLabel(parent);
    label->setFont(pixelFont(size));
    label->setStyleSheet(QStringLiteral("color: #555555;"));
    return label;
}

// Lines 0.3 high still show one pixel.
QRect lineRect(const QRectF& frame) {
    // int() truncates, so a frame of (0, 65, 320, 0.3) would get height 0 and vanish; the height
    // is therefore fixed at 1.
    return QRect(int(frame.x()), int(frame.y()), int(frame.width()), 1);
}

void styleItemButton(QPushButton* button) {
    // The colours are read from the checked state at the moment of the call, so this has to run
    // again after every toggle.
    const QString background =
        button->isChecked() ? QColor(kItemSelectedBackground).name() : QStringLiteral("#ffffff");
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: "
                                         "0.5px solid #555555; font-size: 12px; }")
                              .arg(background, button->isChecked() ? QStringLiteral("#ffffff")
                                                                   : QStringLiteral("#aaaaaa")));
}

}  // namespace

KXPictureRow::KXPictureRow(const QString& identifier, platform::ImageLoader& images,
                           QWidget* parent)
    : platform::TableViewCell(Style::Default, identifier, parent),
      caption_(darkLabel(contentView(), 16)),
      grid_(new KXPatrolImageListView(images, contentView())),
      line_(separator(contentView())) {
    setSelectionStyle(SelectionStyle::None);
    caption_->setText(QStringLiteral("报告截图"));
    connect(grid_, &KXPatrolImageListView::selectedIndexTapped, this, &KXPictureRow::pictureTapped);
}

// Shared by both picture rows, which differ only in where their frames and photos come from. The
// grid is given the list even when it is empty, so a reused row lets go of the previous photos; it
// is then hidden and keeps its old rectangle.
void KXPictureRow::place(const QRectF& label, const QRectF& images, const QRectF& line,
                         const QList<std::shared_ptr<KXPhoto>>& photos) {
    caption_->setGeometry(label.toAlignedRect());
    grid_->setImageList(photos);
    grid_->setVisible(!photos.isEmpty());
    if (!photos.isEmpty()) grid_->setGeometry(images.toAlignedRect());
    line_->setGeometry(lineRect(line));
}

void KXPictureRow::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    const int w = contentView()->width();
    // Only the caption and the line follow the row's width here; the grid keeps the rectangle from
    // place(). A content width of 4 gives a caption width of 0 instead of -6.
    caption_->resize(std::max(0, w - 10), caption_->height());
    line_->setGeometry(0, line_->y(), w, 1);
}

void KXSnapImagesCell::setImageFrame(const KXSnapImagesFrame& frame) {
    place(frame.snapLabelFrame(), frame.imagesFrame(), frame.lineFrame(), frame.imagesArray());
}

void KXDetailedTaskImageViewCell::setImagesFrame(const KXDetailedTaskImageFrame& frame) {
    // Without a report the row gets an empty list, which hides the grid and leaves the caption and
    // the line.
    place(frame.snapLabelFrame(), frame.imagesFrame(), frame.lineFrame(),
          frame.report() ? frame.report()->imagesArray : QList<std::shared_ptr<KXPhoto>>{});
}

KXTemplateTypesRow::KXTemplateTypesRow(const QString& identifier, QWidget* parent)
    : platform::TableViewCell(Style::Default, identifier, parent),
      titleLabel_(darkLabel(contentView(), 16)),
      commentLabel_(darkLabel(contentView(), 14)),
      lineLabel_(separator(contentView())) {
    setSelectionStyle(SelectionStyle::None);
    titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    commentLabel_->setWrapsAnywhere(true);
    commentLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void KXTemplateTypesRow::setTypesFrame(const KXTemplateTypesLayout& frame) {
    // A copy is kept because placeChildren() may change its width to that of this row.
    frame_ = frame;
    const auto info = frame.tempInfo();
    titleLabel_->setText(info ? info->name : QString());
    commentLabel_->setText(info ? info->comment : QString());
    // A reused row shows only the new template's items.
    qDeleteAll(buttons_);
    // Emptied before placeChildren() runs, since that walks buttons_ and would otherwise touch the
    // buttons just deleted.
    buttons_.clear();
    placeChildren();
    if (!info) return;
    for (int k = 0; k < info->patrolTypes.size(); ++k) {
        const auto& item = info->patrolTypes.at(k);
        auto* button =
            new QPushButton(platform::literalButtonText(buttonTitle(*item)), contentView());
        // placeChildren() ran while the list was still empty, so each new button is placed here,
        // from a frame that already has the row's width where that is known.
        button->setGeometry(frame_.buttonFrame(k).toAlignedRect());
        setPatrolType(button, item);
        // Styled only after the button is tied to its item, because the style depends on the
        // checked state.
        styleItemButton(button);
        // The tie flips the tick on its own toggle; the row recolours and tells its form.
        connect(button, &QPushButton::clicked, this, [this, button] {
            styleItemButton(button);
            emit didSelectedButton(button);
        });
        // Qt leaves a child hidden when it is created under a parent that is already visible, as
        // happens when a shown row is refilled.
        button->show();
        buttons_.append(button);
    }
}

void KXTemplateTypesRow::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    placeChildren();
}

// The width is settled first, because the rectangles below are read from the frame: one made for
// 320 in a row 375 wide is switched to 375 before anything is placed. Button k belongs to item k,
// as setTypesFrame() appends them in that order.
void KXTemplateTypesRow::placeChildren() {
    // Sized by its table: its own width; before that, the record's.
    if (testAttribute(Qt::WA_Resized) && contentView()->width() > 0 &&
        frame_.screenWidth() != contentView()->width())
        frame_.setScreenWidth(contentView()->width());
    titleLabel_->setGeometry(frame_.titleFrame().toAlignedRect());
    commentLabel_->setGeometry(frame_.commentFrame().toAlignedRect());
    lineLabel_->setGeometry(lineRect(frame_.lineFrame()));
    for (int k = 0; k < buttons_.size(); ++k)
        buttons_[k]->setGeometry(frame_.buttonFrame(k).toAlignedRect());
}

// Goes through click() so that the toggle, the recolouring and the signal run just as for a tap.
// Null and buttons of another row are ignored.
void KXTemplateTypesRow::typeBtnSelected(QPushButton* button) {
    if (!button || !buttons_.contains(button)) return;
    button->click();
}

KXCommonBasicViewCell::KXCommonBasicViewCell(double screenWidth, QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      nameLabel_(darkLabel(contentView(), 16)),
      textField_(new QLineEdit(contentView())),
      lineLabel_(separator(contentView())) {
    setSelectionStyle(SelectionStyle::None);
    textField_->setFont(pixelFont(16));
    placeViews(screenWidth);
    // textEdited reports the user's typing but not setText(), so filling the field from code does
    // not call the block.
    connect(textField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (cellTextBlock_) cellTextBlock_(text);
    });
    // Sent on Return or when focus is lost, so the block can receive the same text a second time
    // and must tolerate that.
    connect(textField_, &QLineEdit::editingFinished, this, [this] {
        if (cellTextBlock_) cellTextBlock_(textField_->text());
    });
}

void KXCommonBasicViewCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    placeViews(contentView()->width());
}

// At width 320 the caption and the field both run from 5 to 315; the caption covers heights 5 to
// 25, the field 30 to 60, and the line lies at 65.
void KXCommonBasicViewCell::placeViews(double width) {
    nameLabel_->setGeometry(QRectF(5, 5, width - 10, 20).toAlignedRect());
    textField_->setGeometry(QRectF(5, 30, width - 10, 30).toAlignedRect());
    lineLabel_->setGeometry(lineRect(QRectF(0, 65, width, 0.3)));
}

void KXCommonBasicViewCell::setTextInfo(const QString& caption,
                                        std::function<void(const QString&)> block) {
    nameLabel_->setText(caption);
    // The new block replaces the former one; an empty one is allowed, as both connections test it
    // before calling.
    cellTextBlock_ = std::move(block);
}

KXDetailedTaskPatrolMenuCell::KXDetailedTaskPatrolMenuCell(double screenWidth, QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      menuLabel_(darkLabel(contentView(), 16)),
      detailedMenuLabel_(darkLabel(contentView(), 13)),
      lineLabel_(separator(contentView())) {
    setSelectionStyle(SelectionStyle::None);
    setAccessoryType(Accessory::DisclosureIndicator);
    menuLabel_->setText(QStringLiteral("巡查项"));
    menuLabel_->setGeometry(5, 12, 60, 20);
    detailedMenuLabel_->setText(QStringLiteral("选择模版"));
    placeViews(screenWidth);
}

void KXDetailedTaskPatrolMenuCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    placeViews(contentView()->width());
}

void KXDetailedTaskPatrolMenuCell::placeViews(double width) {
    // The right-hand label ends 5 short of the edge: at width 320 it runs from 235 to 315. Below a
    // width of 150 it would overlap the menu label, which ends at 65.
    detailedMenuLabel_->setGeometry(QRectF(width - 85, 12, 80, 20).toAlignedRect());
    lineLabel_->setGeometry(lineRect(QRectF(0, 37, width, 0.3)));
}

}  // namespace kx::app
