#pragma once
// The people the web service allows as handlers of one store's report ("GetHandlers"): the
// request, its reply reader and the list model the handler picker shows.
#include <QAbstractListModel>
#include <QList>
#include <memory>
#include <optional>

#include "core/reply_document.h"
#include "core/user_info.h"
#include "core/web_service_client.h"

namespace kx::app {

// "GetHandlers" for the store `shopId`, with the account's credentials, under the default trust.
KXWebOperation handlersOperation(qint64 shopId, const KXSoapCredentials& credentials);

// Every "UserInfo" child of "GetHandlersResult", in document order (other children skipped);
// nullopt when the walk meets no result (a reply that cannot be read is no store without
// handlers).
std::optional<QList<std::shared_ptr<KXUserInfo>>> parseHandlers(const KXReplyDocument& reply);

// One row per handler: the nick name as display text, the avatar address under AvatarRole and
// the record itself under UserRole.
class KXHandlerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { UserRole = Qt::UserRole + 1, AvatarRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void setHandlerList(QList<std::shared_ptr<KXUserInfo>> handlers);
    QList<std::shared_ptr<KXUserInfo>> handlerList() const { return handlers_; }
    std::shared_ptr<KXUserInfo> handlerAt(int row) const;

private:
    QList<std::shared_ptr<KXUserInfo>> handlers_;
};

}  // namespace kx::app
