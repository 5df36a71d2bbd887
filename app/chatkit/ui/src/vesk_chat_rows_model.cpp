/*
 * Supplies the chat list with its rows, each either a time heading or a message, and the cell that
 * draws a time heading. The model wraps changes to rows_ in the notifications Qt's views rely on,
 * and gives row heights through a role, asking the heightOf_ callback for messages. The cell takes
 * its colour and font from the class-level appearance values.
 */
#include "chatkit/ui/vesk_chat_rows_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <cmath>

#include "chatkit/ui/vesk_appearance.h"
#include "platform/label.h"
#include "platform/table_roles.h"

namespace kx::app {

void VeskMessageTimeCell::installAppearanceDefaults() {
    QFont font;
    font.setPointSizeF(12);
    VeskAppearance::installDefaults(staticMetaObject,
                                    {{QStringLiteral("titleLabelColor"), QColor(Qt::gray)},
                                     {QStringLiteral("titleLabelFont"), font}});
}

VeskMessageTimeCell::VeskMessageTimeCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, cellIdentifier(), parent),
      label_(new platform::Label(contentView())) {
    installAppearanceDefaults();
    setSelectionStyle(SelectionStyle::None);
    label_->setAlignment(Qt::AlignCenter);
    label_->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(contentView());
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(label_);
    // Runs after the label exists, because the setters it reaches work on label_.
    VeskAppearance::applyTo(*this);
}

void VeskMessageTimeCell::setTitleLabelColor(const QColor& colour) {
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, colour);
    label_->setPalette(palette);
}

void VeskMessageTimeCell::setTitle(const QString& title) {
    label_->setText(title);
}
QString VeskMessageTimeCell::title() const {
    return label_->text();
}

VeskChatRowsModel::VeskChatRowsModel(HeightOf heightOf, QObject* parent)
    : QAbstractListModel(parent), heightOf_(std::move(heightOf)) {}

// A reset makes attached views drop their state, such as the selection; appendRows() and
// replaceRow() avoid that.
void VeskChatRowsModel::setRows(VeskChatRows rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void VeskChatRowsModel::appendRows(const VeskChatRows& rows) {
    if (rows.empty()) return;
    const int first = static_cast<int>(rows_.size());
    // The last row is inclusive: 3 rows added to 10 are announced as 10 to 12. An empty range
    // cannot be expressed this way, hence the early return.
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), rows.begin(), rows.end());
    endInsertRows();
}

void VeskChatRowsModel::replaceRow(int row, VeskChatRow value) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    rows_[row] = std::move(value);
    rowChanged(row);
}

// The rows must be ascending and free of duplicates. Removal goes from the back so that the
// remaining numbers stay right: for {2, 5}, row 5 goes first and row 2 is still row 2.
void VeskChatRowsModel::removeChatRows(const std::vector<int>& rows) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const int row = *it;
        if (row < 0 || row >= static_cast<int>(rows_.size())) continue;
        beginRemoveRows({}, row, row);
        rows_.erase(rows_.begin() + row);
        endRemoveRows();
    }
}

void VeskChatRowsModel::rowChanged(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    emit dataChanged(index(row), index(row));
}

void VeskChatRowsModel::allRowsChanged() {
    if (rows_.empty()) return;
    emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
}

// A flat list: a valid parent is itself a row, and rows have no children.
int VeskChatRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant VeskChatRowsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const VeskChatRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case platform::TableRole::RowHeight:
            // Heights are rounded up, 37.2 to 38, so that content is not clipped. A row that is
            // not a time row must have a model, which is dereferenced here and for the display
            // text.
            if (row.isTimeRow()) return int(std::ceil(timeCellHeight_));
            return heightOf_ ? int(std::ceil(heightOf_(*row.model))) : -1;
        case Qt::DisplayRole:
            return row.isTimeRow() ? row.timeText : row.model->text();
        default:
            return {};
    }
}

}  // namespace kx::app
