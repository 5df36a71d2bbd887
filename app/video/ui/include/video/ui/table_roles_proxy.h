#pragma once
// Gives a model's own roles to a table under the roles the table reads (a row's height, a
// section's index title), so that the models need not know the widget kit.
#include <QHash>
#include <QIdentityProxyModel>

namespace kx::app {

class KXTableRolesProxy : public QIdentityProxyModel {
    Q_OBJECT
public:
    // `roles`: table role -> source role.
    KXTableRolesProxy(QAbstractItemModel* source, QHash<int, int> roles, QObject* parent = nullptr)
        : QIdentityProxyModel(parent), roles_(std::move(roles)) {
        setSourceModel(source);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        return QIdentityProxyModel::data(index, roles_.value(role, role));
    }

private:
    QHash<int, int> roles_;
};

}  // namespace kx::app
