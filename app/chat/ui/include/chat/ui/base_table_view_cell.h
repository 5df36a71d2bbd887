#pragma once
// The chat lists' row: a 34 x 34 picture at (10, 8), the name beside it, a 1-point rule along the
// bottom, and a long press on the row that is reported with the row's index (only when the list
// gave the row its index). The user name is shown as it is; the picture is never loaded from it
// (pictures load from addresses only).
#include <QPersistentModelIndex>

#include "platform/table_view.h"
#include "platform/table_view_cell.h"

class QLabel;

namespace platform {
class GestureRecognizer;
}

namespace kx::app {

class BaseTableViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    explicit BaseTableViewCell(Style style = Style::Default,
                               const QString& reuseIdentifier = QString(),
                               QWidget* parent = nullptr);

    QWidget* bottomLineView() const { return bottomLine_; }
    QPersistentModelIndex indexPath() const { return index_; }
    void setIndexPath(const QModelIndex& index) { index_ = index; }
    QString username() const { return username_; }
    void setUsername(const QString& username);
    platform::GestureRecognizer* headerLongPress() const { return longPress_; }
    // The row's picture (34 x 34, scaled), shown from the first call on.
    QLabel* avatarView();

    void prepareForReuse() override;

    // A free row of `table` under `reuseIdentifier` (a new one when none is free) showing
    // `picture` and `text`: the lists of rooms and public groups.
    static BaseTableViewCell* pictureRow(platform::TableView& table, const QString& reuseIdentifier,
                                         const QImage& picture, const QString& text);

signals:
    // A long press began on the row (never without an index).
    void cellImageViewLongPressAtIndexPath(const QModelIndex& index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void headerLongPressBegan();

    QWidget* bottomLine_;
    QPersistentModelIndex index_;
    QString username_;
    platform::GestureRecognizer* longPress_;
};

}  // namespace kx::app
