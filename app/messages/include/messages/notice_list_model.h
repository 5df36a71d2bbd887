#pragma once
// The rows of the announcement, system message and alarm lists as an item model. The two message
// lists show one section per item (each top-level row a section without a title, its one child
// the row); the alarm list is one flat section. Row heights come from the screen's layout,
// worked out once when a row arrives.
#include <QAbstractItemModel>
#include <QList>
#include <QVector>
#include <functional>
#include <memory>

#include "core/notice_object.h"

namespace kx::app {

class KXNoticeListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class Shape { sectionPerItem, flat };
    // The height of an item's row in points.
    using RowHeight = std::function<int(const KXNoticeObject& notice)>;

    // A row's height in points (the table reads it under its own role, through a proxy).
    static constexpr int rowHeightRole = Qt::UserRole + 1;

    explicit KXNoticeListModel(Shape shape, QObject* parent = nullptr);

    Shape shape() const { return shape_; }
    void setRowHeight(RowHeight rowHeight) { rowHeight_ = std::move(rowHeight); }

    int count() const { return int(items_.size()); }
    bool isEmpty() const { return items_.isEmpty(); }
    std::shared_ptr<KXNoticeObject> notice(int item) const;
    // The item a row (or, with sections, a section) stands for; null for any other index.
    std::shared_ptr<KXNoticeObject> notice(const QModelIndex& index) const;
    // Which item `index` shows (-1 for none).
    int itemOf(const QModelIndex& index) const;

    void append(const QList<std::shared_ptr<KXNoticeObject>>& items);
    void replace(const QList<std::shared_ptr<KXNoticeObject>>& items);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    bool isRow(const QModelIndex& index) const;
    int heightOf(const KXNoticeObject& notice) const;

    Shape shape_;
    RowHeight rowHeight_;
    QList<std::shared_ptr<KXNoticeObject>> items_;
    QVector<int> heights_;
};

}  // namespace kx::app
