#pragma once
// Message rows in a platform table: a list model of row models whose row heights come from a cell
// class, and the cell factory that dequeues a cell by the row's identifier (or makes one of that
// class) and gives it the row. Only a screenful of cells exists, however long the conversation.
#include <QAbstractListModel>
#include <functional>

#include "chatkit/ui/custom_message_cell.h"
#include "platform/table_view.h"

namespace kx::app {

class VeskMessageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ModelRole = Qt::UserRole + 0x5100 };
    using HeightOf = std::function<double(IMessageModel&)>;
    using IdentifierOf = std::function<QString(const IMessageModel&)>;

    // Heights and identifiers of the app's cell unless given.
    explicit VeskMessageListModel(QObject* parent = nullptr);
    VeskMessageListModel(HeightOf heightOf, IdentifierOf identifierOf, QObject* parent = nullptr);

    void setRows(QList<VeskMessageModelPtr> rows);
    void appendRows(const QList<VeskMessageModelPtr>& rows);
    // Tells the table that a row's message changed (delivery state, read acknowledgement).
    void rowChanged(int row);
    VeskMessageModelPtr rowAt(int row) const { return rows_.value(row); }
    QString identifierAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<VeskMessageModelPtr> rows_;
    HeightOf heightOf_;
    IdentifierOf identifierOf_;
};

// Cells of class `Cell` for the rows of `model`, wired to `wire` once when made (connect the
// taps there).
template <class Cell>
platform::TableView::CellFactory veskMessageCellFactory(const VeskMessageListModel& model,
                                                        std::function<void(Cell&)> wire = {},
                                                        platform::ImageLoader* loader = nullptr) {
    return [&model, wire, loader](platform::TableView& table, const QModelIndex& index) {
        const VeskMessageModelPtr row = model.rowAt(index.row());
        const QString identifier = model.identifierAt(index.row());
        auto* cell = qobject_cast<Cell*>(table.dequeueCell(identifier));
        if (!cell) {
            cell = VeskMessageCell::make<Cell>(identifier, row);
            cell->setImageLoader(loader);
            if (wire) wire(*cell);
        }
        cell->setModel(row);
        return cell;
    };
}

}  // namespace kx::app
