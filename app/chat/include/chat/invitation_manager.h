#pragma once
// Friend requests, group invitations and applications to join a group that wait for an account,
// kept on the phone per chat account in the user defaults until the user answers them. The key
// is the account name behind a fixed prefix, so that no account name can take the place of
// another setting.
#include <QString>
#include <optional>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace kx::app {

struct ApplyEntity {
    // 0 friend request, 1 invitation into a group, 2 application to join the account's group.
    enum Style { friendRequest = 0, groupInvitation = 1, joinApplication = 2 };
    QString applicantUsername;
    QString applicantNick;
    QString reason;
    QString receiverUsername;
    QString receiverNick;
    int style = friendRequest;
    QString groupId;       // empty for a friend request
    QString groupSubject;  // empty for a friend request
};

class InvitationManager {
public:
    // An account keeps at most this many entries; a new one beyond it pushes out the oldest.
    static constexpr int kDefaultLimit = 10000;

    explicit InvitationManager(platform::UserDefaults& defaults, int limit = kDefaultLimit)
        : defaults_(defaults), limit_(limit < 1 ? 1 : limit) {}

    static QString keyFor(const QString& loginUser);

    // Appends the entry; when the list is full the oldest entries leave (logged) and are
    // returned, so that a list on screen can drop them too.
    std::vector<ApplyEntity> addInvitation(const ApplyEntity& entry, const QString& loginUser);
    // Removes the first stored entry of the same group id and applicant (an empty one on either
    // side never matches); the list is stored again either way.
    void removeInvitation(const ApplyEntity& entry, const QString& loginUser);
    // Oldest first; nothing when the account has no stored list. A stored list longer than the
    // limit reads as its newest entries.
    std::optional<std::vector<ApplyEntity>> applyEntitiesWithLoginUser(
        const QString& loginUser) const;

private:
    void store(const std::vector<ApplyEntity>& entries, const QString& loginUser);

    platform::UserDefaults& defaults_;
    int limit_;
};

}  // namespace kx::app
