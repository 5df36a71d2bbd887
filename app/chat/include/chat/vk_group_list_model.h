#pragma once
// The account's groups as a list: one row per group, showing its subject, or its id when the
// subject is empty. Replaced whole when the chat service reports the list.
#include <QAbstractListModel>
#include <memory>
#include <vector>

#include "core/im_message.h"

namespace kx::app {

class VKGroupListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // SubjectRole: the subject as it is (empty stays empty), what the search compares.
    enum Role { GroupIdRole = Qt::UserRole + 1, IsPublicRole, SubjectRole };

    explicit VKGroupListModel(QObject* parent = nullptr);

    void setGroups(std::vector<std::shared_ptr<ImGroup>> groups);
    std::shared_ptr<ImGroup> groupAt(int row) const;
    // What a row shows for the group.
    static QString titleOf(const ImGroup& group);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<std::shared_ptr<ImGroup>> groups_;
};

}  // namespace kx::app
