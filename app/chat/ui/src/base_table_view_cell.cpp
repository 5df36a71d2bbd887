/*
 * Gives the chat lists their common row: a 34-point picture, a name, and a hairline along the
 * bottom edge. A table's cell factory fills it through avatarView and setUsername, or in one call
 * through pictureRow. A long press is reported with the row's index, which is cleared on reuse and
 * must be set again by whoever fills the cell.
 */
#include "chat/ui/base_table_view_cell.h"

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include "chatkit/ui/vesk_hud.h"
#include "platform/gestures.h"

namespace kx::app {

BaseTableViewCell::BaseTableViewCell(Style style, const QString& reuseIdentifier, QWidget* parent)
    : platform::TableViewCell(style, reuseIdentifier, parent),
      bottomLine_(new QWidget(contentView())),
      longPress_(new platform::GestureRecognizer(this)) {
    bottomLine_->setAutoFillBackground(true);
    QPalette palette = bottomLine_->palette();
    palette.setColor(QPalette::Window, QColor(207, 210, 213, int(0.7 * 255)));
    bottomLine_->setPalette(palette);
    textLabel()->setAttribute(Qt::WA_TranslucentBackground);
    if (auto* grid = qobject_cast<QGridLayout*>(contentView()->layout())) {
        grid->setContentsMargins(10, 8, 4, 8);
        grid->setHorizontalSpacing(10);
    }
    connect(longPress_, &platform::GestureRecognizer::longPressBegan, this,
            &BaseTableViewCell::headerLongPressBegan);
}

void BaseTableViewCell::setUsername(const QString& username) {
    username_ = username;
    veskSetTextWithUsername(textLabel(), username);
}

QLabel* BaseTableViewCell::avatarView() {
    QLabel* image = imageView();
    image->setFixedSize(34, 34);
    image->setScaledContents(true);
    return image;
}

void BaseTableViewCell::prepareForReuse() {
    // Forgets the former row, so a long press on a cell not yet given a new index emits nothing.
    index_ = QPersistentModelIndex();
}

void BaseTableViewCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    const QWidget* content = contentView();
    // Placed by hand because the line is outside the content's grid layout; raised so that the
    // contents do not cover it.
    bottomLine_->setGeometry(0, content->height() - 1, content->width(), 1);
    bottomLine_->raise();
}

void BaseTableViewCell::headerLongPressBegan() {
    if (index_.isValid()) emit cellImageViewLongPressAtIndexPath(index_);
}

BaseTableViewCell* BaseTableViewCell::pictureRow(platform::TableView& table,
                                                 const QString& reuseIdentifier,
                                                 const QImage& picture, const QString& text) {
    // The cast needs reuseIdentifier to be used in this table only for BaseTableViewCell or
    // classes derived from it. The index is left for the caller to set.
    auto* cell = static_cast<BaseTableViewCell*>(table.dequeueCell(reuseIdentifier));
    if (!cell) cell = new BaseTableViewCell(Style::Default, reuseIdentifier);
    cell->avatarView()->setPixmap(QPixmap::fromImage(picture));
    cell->setUsername(text);
    return cell;
}

}  // namespace kx::app
