#pragma once
// The applications that wait for the signed-in account, as a list: friend requests, group
// invitations and applications to join its groups, read from the application store and added as
// the chat service reports them (newest on top). Accepting or refusing one asks the service; an
// entry leaves the list and the store only when the service did what was asked.
//
// The app keeps one for its lifetime, listening from before the first sign-in, so that what
// arrives while no applications screen is open (what the server sends again at sign-in too) is
// stored. It follows the signed-in account: when another account signs in, the list is that
// account's.
#include <QAbstractListModel>
#include <vector>

#include "chat/invitation_manager.h"
#include "core/im_chat_manager.h"

namespace kx::app {

class ApplyListModel : public QAbstractListModel, public ImChatManagerDelegate {
    Q_OBJECT
public:
    enum Role {
        StyleRole = Qt::UserRole + 1,
        ReasonRole,
        ApplicantRole,
        GroupIdRole,
        PictureRole,
    };

    ApplyListModel(ImChatManager& chat, InvitationManager& store, QObject* parent = nullptr);
    ~ApplyListModel() override;

    // Listens to another chat service from now on (the list is read again for its account).
    void setChatManager(ImChatManager& chat);

    // The list from the store (oldest first); empty without a signed-in account name.
    void loadDataSourceFromLocalDB();
    const std::vector<ApplyEntity>& dataSource() const { return entries_; }
    QString loginUsername() const;

    // Records a newly received application: a repeated friend request from the same person
    // takes the new text and moves to the top (the store keeps the first); anything else is
    // stored and put on top.
    void addNewApply(const QString& username, int style, const QString& message,
                     const QString& groupId = {}, const QString& groupSubject = {});

    // Answer the entry of the row; a row outside the list does nothing.
    void accept(int row);
    void refuse(int row);
    bool isBusy() const { return busy_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Events of the chat service that bring applications.
    void didReceiveBuddyRequest(const QString& username, const QString& message) override;
    void didReceiveGroupInvitation(const QString& groupId, const QString& inviter,
                                   const QString& message) override;
    void didReceiveJoinGroupApplication(const QString& groupId, const QString& subject,
                                        const QString& applicant, const QString& message) override;

signals:
    // A request to the service started ("sendingApply") or ended.
    void busyChanged(bool busy);
    // A short hint to show: a localisation key ("acceptFail", "rejectFail").
    void hint(const QString& key);

private:
    void finish(const ApplyEntity& entry, const std::optional<ImError>& error,
                const QString& failKey);
    void setBusy(bool busy);
    // Reads the list again when the signed-in account is no longer the one shown.
    void followAccount();
    void removeEntry(const ApplyEntity& entry);

    ImChatManager* chat_;
    InvitationManager& store_;
    std::vector<ApplyEntity> entries_;
    QString account_;  // whose entries are listed
    bool busy_ = false;
};

}  // namespace kx::app
