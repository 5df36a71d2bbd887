/*
 * Works out the rectangles and heights of template, photo and task rows without touching a widget.
 * Setting the data lays everything out from the stored width, so a change of width runs the same
 * setters again. Each rectangle builds on the bottom of the one above it, which makes the order of
 * the assignments matter.
 */
#include "inspection/ui/row_layouts.h"

#include <QFont>
#include <QFontMetricsF>
#include <cmath>

#include "core/ui/patrol_image_list_view.h"
#include "platform/text_layout.h"

namespace kx::app {

// Empty text takes no height at all, not one blank line. The 14 pixels must match the font of the
// label that shows the comment, as in KXTemplateViewCell, or the text and its rectangle part ways.
QSizeF measuredCommentSize(const QString& text, double width) {
    if (text.isEmpty()) return {0, 0};
    QFont font;
    font.setPixelSize(14);
    // As the comment's label lays it out: a word too long for a line breaks inside.
    return platform::wrappedTextSize(font, text, width);
}

void KXTemplateViewFrame::setTempInfo(std::shared_ptr<KXTemplateInfo> info) {
    tempInfo_ = std::move(info);
    buttonFrame_ = QRectF(width_ - 50, 14.5, 15, 15);
    // The title ends exactly where the button begins: at width 320 it runs from 5 to 270, and the
    // button starts at 270. The folded height is 7 + 30 + 10 = 47.
    titleFrame_ = QRectF(5, 7, width_ - 55, 30);
    commentFrame_ = QRectF();
    rowHeight_ = titleFrame_.bottom() + 10;
}

// Starts from titleFrame_, so setTempInfo has to come first. A comment 40 high gives 37 + 40 + 10
// = 87; without a template the comment counts as empty.
void KXTemplateViewFrame::setExpanded(bool expanded) {
    expanded_ = expanded;
    if (expanded) {
        const QSizeF size =
            measuredCommentSize(tempInfo_ ? tempInfo_->comment : QString(), width_ - 10);
        commentFrame_ = QRectF(QPointF(5, titleFrame_.bottom()), size);
        rowHeight_ = commentFrame_.bottom() + 10;
    } else {
        commentFrame_ = QRectF();
        rowHeight_ = titleFrame_.bottom() + 10;
    }
}

void KXTemplateViewFrame::setScreenWidth(double screenWidth) {
    width_ = screenWidth;
    const bool expanded = expanded_;
    // Lays the row out folded whatever its state, so setExpanded follows to bring back the
    // unfolded height at the new width.
    setTempInfo(tempInfo_);
    setExpanded(expanded);
}

namespace {

// Caption, grid (when there are photos) and line, as both picture rows lay them out.
void layoutPictureRow(double width, qint64 count, QRectF& label, QRectF& images, QRectF& line) {
    label = QRectF(5, 5, width - 10, 30);
    double bottom = label.bottom();
    if (count > 0) {
        images = QRectF(QPointF(5, label.bottom() + 5),
                        QSizeF(KXPatrolImageListView::sizeOfViewWithImageCount(count)));
        bottom = images.bottom();
    }
    // Without photos the line sits at 35 + 5 = 40; with them it moves to 5 below the grid.
    line = QRectF(0, bottom + 5, width, 0.3);
}

}  // namespace

void KXSnapImagesFrame::setImagesArray(const QList<std::shared_ptr<KXPhoto>>& photos) {
    imagesArray_ = photos;
    layoutPictureRow(width_, imagesArray_.size(), snapLabelFrame_, imagesFrame_, lineFrame_);
}

void KXDetailedTaskImageFrame::setReport(std::shared_ptr<KXPatrolReport> report) {
    report_ = std::move(report);
    layoutPictureRow(width_, report_ ? report_->imagesArray.size() : 0, snapLabelFrame_,
                     imagesFrame_, lineFrame_);
}

void KXTemplateTypesLayout::setTempInfo(std::shared_ptr<KXTemplateInfo> info) {
    tempInfo_ = std::move(info);
    const qint64 n = tempInfo_ ? tempInfo_->patrolTypes.size() : 0;
    titleFrame_ = QRectF(5, 5, width_ - 10, 30);
    // Rounds up, so a part-filled last row counts: 7 types in 3 columns make 2 + 1 = 3 rows, 105
    // high.
    row_ = n / column() + (n % column() ? 1 : 0);
    typesFrame_ = QRectF(0, titleFrame_.bottom() + 10, width_, double(row_) * 35);
    const QSizeF comment =
        measuredCommentSize(tempInfo_ ? tempInfo_->comment : QString(), width_ - 10);
    commentFrame_ = QRectF(QPointF(5, typesFrame_.bottom() + 5), comment);
    lineFrame_ = QRectF(0, commentFrame_.bottom() + 5, width_, 0.3);
}

void KXTemplateTypesLayout::setScreenWidth(double screenWidth) {
    width_ = screenWidth;
    setTempInfo(tempInfo_);
}

// Buttons fill a row from the left, then the next one. With 3 columns, k = 4 falls in row 1,
// column 1, behind two paddings and one button width.
QRectF KXTemplateTypesLayout::buttonFrame(int k) const {
    const int r = k / int(column());
    const int c = k % int(column());
    return QRectF(typeWidth() * c + padding() * (c + 1),
                  typesFrame_.y() + r * (padding() + typeHeight()), typeWidth(), typeHeight());
}

}  // namespace kx::app
