#pragma once
// The session's stores as a list model, in the store order, for the store screens to show
// (sections and search go in proxy models above it). It follows the session: a new store tree,
// or the device records arriving on it, rebuild the rows. Lives on the main thread.
#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <memory>

#include "core/group_node.h"

namespace kx::app {

class KXAppManager;

class KXStoreListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        groupIdRole = Qt::UserRole + 1,  // qint64
        sectionKeyRole,                  // the store's section key ("A".."Z", "#", "0".."9")
        deviceCountRole,                 // the device records of the store
    };

    explicit KXStoreListModel(KXAppManager& session, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The store of a row (null outside the rows).
    std::shared_ptr<KXGroupNode> store(int row) const;
    // Builds the rows again from the session's tree (after its device records changed).
    void reload();

private:
    QPointer<KXAppManager> session_;
    QList<std::shared_ptr<KXGroupNode>> stores_;
};

}  // namespace kx::app
