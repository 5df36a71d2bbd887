#pragma once
// The rows of a region model as a list model: one row per line of region buttons, its height in
// `rowHeightRole`. Every row's regions are worked out in one go when the model is read
// again, so the chosen region's ancestors are highlighted before any button is drawn.
#include <QAbstractListModel>
#include <QList>
#include <memory>

#include "video/region_rows.h"

namespace kx::app {

class KXRegionRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        regionIdsRole = Qt::UserRole + 1,  // QVariantList of the row's region ids
        regionCountRole,                   // int
        rowHeightRole,                     // int: the row's height in points
    };

    // `rows` must outlive the model.
    explicit KXRegionRowsModel(KXRegionRows& rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The regions shown in a row (empty outside the rows).
    QList<std::shared_ptr<KXGroupNode>> regions(int row) const;
    // Reads the region model again (after a build or a choice).
    void reload();

private:
    KXRegionRows& rows_;
    QList<QList<std::shared_ptr<KXGroupNode>>> lines_;
};

}  // namespace kx::app
