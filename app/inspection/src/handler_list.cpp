/*
 * Asks the service for the handlers of one shop and offers them to a Qt view. The reply becomes a
 * list of shared user records, which the model then holds as its rows; the view, the model and
 * whoever picked a handler share the same record. A row reads its record directly, so replacing
 * the list is the one way the model changes.
 */
#include "inspection/handler_list.h"

#include "core/person_list.h"

namespace kx::app {

KXWebOperation handlersOperation(qint64 shopId, const KXSoapCredentials& credentials) {
    KXWebOperation op;
    op.name = QStringLiteral("GetHandlers");
    op.parameters = {{QStringLiteral("shopId"), QString::number(shopId)}};
    op.credentials = credentials;
    op.policy = platform::TrustPolicy::pinned;  // carries the password
    return op;
}

// Null means the reply could not be read, while an empty list means a readable result without any
// "UserInfo" child; a caller has to keep the two apart.
std::optional<QList<std::shared_ptr<KXUserInfo>>> parseHandlers(const KXReplyDocument& reply) {
    QList<std::shared_ptr<KXUserInfo>> handlers;
    const KXXmlNode result = replyResult(reply, QStringLiteral("GetHandlers"));
    if (!result || !kxPersonListReadable(result)) return std::nullopt;
    for (const KXXmlNode& node : result.childElements()) {
        if (node.name() != QLatin1String("UserInfo")) continue;
        auto user = std::make_shared<KXUserInfo>();
        user->name = node.field(QStringLiteral("Name"));
        user->nickName = node.field(QStringLiteral("NickName"));
        user->guid = node.field(QStringLiteral("Guid"));
        user->userId = node.field(QStringLiteral("ID"));
        user->isEmailValid = node.booleanField(QStringLiteral("EmailValid"));
        user->actor = node.integerField(QStringLiteral("Actor"));
        user->avatar = node.field(QStringLiteral("Avatar"));
        user->department = node.field(QStringLiteral("Department"));
        user->position = node.field(QStringLiteral("Position"));
        handlers.append(std::move(user));
    }
    return handlers;
}

int KXHandlerListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(handlers_.size());
}

// checkIndex also tests the row against rowCount, so the at() below stays in range.
QVariant KXHandlerListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto& user = handlers_.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return user->nickName;
        case AvatarRole:
            return user->avatar;
        case UserRole:
            return QVariant::fromValue(user);
        default:
            return {};
    }
}

// A full reset makes attached views drop their selection and persistent indexes, so a caller
// should not rely on an old row number afterwards.
void KXHandlerListModel::setHandlerList(QList<std::shared_ptr<KXUserInfo>> handlers) {
    beginResetModel();
    handlers_ = std::move(handlers);
    endResetModel();
}

// Out of range, including the -1 of an invalid index, gives null.
std::shared_ptr<KXUserInfo> KXHandlerListModel::handlerAt(int row) const {
    return row >= 0 && row < handlers_.size() ? handlers_.at(row) : nullptr;
}

}  // namespace kx::app
