#pragma once
// The message screen's rows in a platform table: time rows (a centred time text) and message
// rows (the kit's message cells). The rows are values handed in whole or by ranges on the GUI
// thread; the model never reaches into the screen's lists.
#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QLabel>

#include "chatkit/vesk_chat_rows.h"
#include "platform/table_view.h"
#include "platform/table_view_cell.h"

namespace kx::app {

// A time row: its text centred, 5 points in from every edge, in the class's font and colour
// (gray, the system font at 12 points, unless set on the class).
class VeskMessageTimeCell : public platform::TableViewCell {
    Q_OBJECT
    Q_PROPERTY(QFont titleLabelFont READ titleLabelFont WRITE setTitleLabelFont)
    Q_PROPERTY(QColor titleLabelColor READ titleLabelColor WRITE setTitleLabelColor)
public:
    static QString cellIdentifier() { return QStringLiteral("VeskMessageTimeCell"); }
    explicit VeskMessageTimeCell(QWidget* parent = nullptr);
    static void installAppearanceDefaults();
    void setTitle(const QString& title);
    QString title() const;
    QFont titleLabelFont() const { return label_->font(); }
    void setTitleLabelFont(const QFont& font) { label_->setFont(font); }
    QColor titleLabelColor() const { return label_->palette().color(QPalette::WindowText); }
    void setTitleLabelColor(const QColor& colour);
    QLabel* titleLabel() const { return label_; }

private:
    QLabel* label_;
};

class VeskChatRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using HeightOf = std::function<double(IMessageModel&)>;
    explicit VeskChatRowsModel(HeightOf heightOf, QObject* parent = nullptr);

    double timeCellHeight() const { return timeCellHeight_; }
    void setTimeCellHeight(double height) { timeCellHeight_ = height; }

    const VeskChatRows& rows() const { return rows_; }
    void setRows(VeskChatRows rows);
    void appendRows(const VeskChatRows& rows);
    void replaceRow(int row, VeskChatRow value);
    // Rows in ascending order.
    void removeChatRows(const std::vector<int>& rows);
    void rowChanged(int row);
    void allRowsChanged();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    VeskChatRows rows_;
    HeightOf heightOf_;
    double timeCellHeight_ = 30;
};

}  // namespace kx::app
