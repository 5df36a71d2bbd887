/*
 * Lists the friend requests, group invitations and join applications waiting for the signed-in
 * account, and answers them. Chat callbacks pass through addNewApply, which writes new entries to
 * the InvitationManager store and puts them in the top row. accept and refuse send the answer, and
 * finish drops the entry from list and store once no error is reported. account_ names the account
 * whose entries are loaded, and busy_ admits one answer at a time. The chat manager is held by
 * pointer and must outlive the model or be replaced through setChatManager first.
 */
#include "chat/apply_list_model.h"

#include <QPointer>

namespace kx::app {

ApplyListModel::ApplyListModel(ImChatManager& chat, InvitationManager& store, QObject* parent)
    : QAbstractListModel(parent), chat_(&chat), store_(store) {
    chat_->addDelegate(this);
    loadDataSourceFromLocalDB();
}

ApplyListModel::~ApplyListModel() {
    chat_->removeDelegate(this);
}

void ApplyListModel::setChatManager(ImChatManager& chat) {
    // Passing the current manager changes nothing. Otherwise the registration moves with the
    // pointer, so the old manager's callbacks stop and the rows come from the new manager's login.
    if (&chat == chat_) return;
    chat_->removeDelegate(this);
    chat_ = &chat;
    chat_->addDelegate(this);
    loadDataSourceFromLocalDB();
}

QString ApplyListModel::loginUsername() const {
    return chat_->loginInfo().value(QStringLiteral("username")).toString();
}

void ApplyListModel::loadDataSourceFromLocalDB() {
    beginResetModel();
    entries_.clear();
    // Remembered so that followAccount can tell later that the login has changed; with nobody
    // signed in the list stays empty.
    account_ = loginUsername();
    if (!account_.isEmpty())
        entries_ = store_.applyEntitiesWithLoginUser(account_).value_or(std::vector<ApplyEntity>{});
    endResetModel();
}

void ApplyListModel::followAccount() {
    if (loginUsername() != account_) loadDataSourceFromLocalDB();
}

void ApplyListModel::removeEntry(const ApplyEntity& entry) {
    for (size_t i = 0; i < entries_.size(); ++i) {
        const ApplyEntity& e = entries_[i];
        // Style, applicant and group together identify an entry; only the first match goes, and no
        // match leaves the list alone.
        if (e.style == entry.style && e.applicantUsername == entry.applicantUsername &&
            e.groupId == entry.groupId) {
            beginRemoveRows({}, int(i), int(i));
            entries_.erase(entries_.begin() + long(i));
            endRemoveRows();
            return;
        }
    }
}

void ApplyListModel::addNewApply(const QString& username, int style, const QString& message,
                                 const QString& groupId, const QString& groupSubject) {
    if (username.isEmpty()) return;
    // The login may have changed since the last load, and the new entry must not join another
    // account's rows.
    followAccount();
    // The same applicant of the same kind (and, for groups, the same group) is one entry.
    for (int i = int(entries_.size()) - 1; i >= 0; --i) {
        ApplyEntity& e = entries_[size_t(i)];
        if (e.style != style || e.applicantUsername != username) continue;
        // Friend requests have no group to compare. Two inviters to one group stay two entries, as
        // the applicant differs.
        if (style != ApplyEntity::friendRequest && e.groupId != groupId) continue;
        // A copy, because erase invalidates the reference e. A repeated application keeps its
        // entry, takes the newest message and moves to row 0.
        ApplyEntity moved = e;
        moved.reason = message;
        beginResetModel();
        entries_.erase(entries_.begin() + i);
        entries_.insert(entries_.begin(), moved);
        endResetModel();
        return;
    }
    ApplyEntity e;
    e.applicantUsername = username;
    e.style = style;
    // Null texts become empty ones: the store leaves null texts out, and removeInvitation matches
    // no entry whose groupId is null, so a friend request needs the empty id to be removable.
    e.reason = message.isNull() ? QStringLiteral("") : message;
    e.receiverUsername = loginUsername();
    e.groupId = groupId.isEmpty() ? QStringLiteral("") : groupId;
    e.groupSubject = groupSubject.isEmpty() ? QStringLiteral("") : groupSubject;
    std::vector<ApplyEntity> dropped;
    // Without a login name the entry lives in this list only. A full store pushes out its oldest
    // entries, whose rows go too, before the new row is inserted.
    if (!e.receiverUsername.isEmpty()) dropped = store_.addInvitation(e, e.receiverUsername);
    for (const ApplyEntity& old : dropped) removeEntry(old);
    beginInsertRows({}, 0, 0);
    entries_.insert(entries_.begin(), e);
    endInsertRows();
}

void ApplyListModel::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged(busy);
}

void ApplyListModel::finish(const ApplyEntity& entry, const std::optional<ImError>& error,
                            const QString& failKey) {
    // Cleared before the outcome is examined, so that a failed answer keeps its entry and can be
    // tried again.
    setBusy(false);
    if (error) {
        emit hint(failKey);
        return;
    }
    // The list may have changed meanwhile: the entry is looked up again.
    removeEntry(entry);
    if (!account_.isEmpty()) store_.removeInvitation(entry, account_);
}

void ApplyListModel::accept(int row) {
    if (row < 0 || row >= int(entries_.size()) || busy_) return;
    // A copy, since rows can shift or vanish before the service answers. The callbacks carry it,
    // and self turns null if the model is destroyed meanwhile.
    const ApplyEntity entry = entries_[size_t(row)];
    QPointer<ApplyListModel> self(this);
    const QString failKey = QStringLiteral(QT_TRANSLATE_NOOP("contactText", "acceptFail"));
    setBusy(true);
    const auto byError = [self, entry, failKey](const std::optional<ImError>& e) {
        if (self) self->finish(entry, e, failKey);
    };
    const auto byGroup = [byError](const std::shared_ptr<ImGroup>&,
                                   const std::optional<ImError>& e) { byError(e); };
    switch (entry.style) {
        case ApplyEntity::friendRequest:
            return chat_->acceptBuddyRequest(entry.applicantUsername, byError);
        case ApplyEntity::groupInvitation:
            return chat_->acceptInvitationFromGroup(entry.groupId, byGroup);
        case ApplyEntity::joinApplication:
            return chat_->acceptApplyJoinGroup(entry.groupId, entry.groupSubject,
                                               entry.applicantUsername, byGroup);
        default:
            // There is no request to send for any other style, so the entry is just dropped as if
            // answered.
            return finish(entry, std::nullopt, failKey);
    }
}

void ApplyListModel::refuse(int row) {
    if (row < 0 || row >= int(entries_.size()) || busy_) return;
    const ApplyEntity entry = entries_[size_t(row)];
    QPointer<ApplyListModel> self(this);
    const QString failKey = QStringLiteral(QT_TRANSLATE_NOOP("contactText", "rejectFail"));
    // Shares busy_ with accept: while either waits for its answer, further calls to both return at
    // once.
    setBusy(true);
    const auto byError = [self, entry, failKey](const std::optional<ImError>& e) {
        if (self) self->finish(entry, e, failKey);
    };
    switch (entry.style) {
        case ApplyEntity::friendRequest:
            return chat_->rejectBuddyRequest(entry.applicantUsername, QStringLiteral(""), byError);
        case ApplyEntity::groupInvitation:
            return chat_->rejectGroupInvitation(entry.groupId, entry.applicantUsername,
                                                QStringLiteral(""), byError);
        case ApplyEntity::joinApplication:
            return chat_->rejectApplyJoinGroup(entry.groupId, entry.groupSubject,
                                               entry.applicantUsername, QString(), byError);
        default:
            return finish(entry, std::nullopt, failKey);
    }
}

int ApplyListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant ApplyListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(entries_.size())) return {};
    const ApplyEntity& e = entries_[size_t(index.row())];
    const bool group =
        e.style == ApplyEntity::groupInvitation || e.style == ApplyEntity::joinApplication;
    switch (role) {
        case Qt::DisplayRole:
            if (e.style == ApplyEntity::friendRequest) return e.applicantUsername;
            return group ? QStringLiteral(QT_TRANSLATE_NOOP("contactText", "title.groupApply"))
                         : QVariant();
        case PictureRole:
            if (e.style == ApplyEntity::friendRequest) return QStringLiteral("chatListCellHead");
            return group ? QStringLiteral("groupPrivateHeader") : QVariant();
        case StyleRole:
            return e.style;
        case ReasonRole:
            return e.reason;
        case ApplicantRole:
            return e.applicantUsername;
        case GroupIdRole:
            return e.groupId;
        default:
            return {};
    }
}

void ApplyListModel::didReceiveBuddyRequest(const QString& username, const QString& message) {
    addNewApply(username, ApplyEntity::friendRequest, message);
}

void ApplyListModel::didReceiveGroupInvitation(const QString& groupId, const QString& inviter,
                                               const QString& message) {
    // The subject is known only when the group is already in groupList; otherwise it stays null
    // and addNewApply stores an empty one. The inviter takes the applicant's place.
    QString subject;
    for (const auto& g : chat_->groupList())
        if (g->groupId == groupId) subject = g->groupSubject;
    addNewApply(inviter, ApplyEntity::groupInvitation, message, groupId, subject);
}

void ApplyListModel::didReceiveJoinGroupApplication(const QString& groupId, const QString& subject,
                                                    const QString& applicant,
                                                    const QString& message) {
    addNewApply(applicant, ApplyEntity::joinApplication, message, groupId, subject);
}

}  // namespace kx::app
