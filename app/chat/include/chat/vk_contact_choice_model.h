#pragma once
// The people of the address book as the member picker lists them, with what is chosen: one row
// per contact (its nick name shown), the people chosen in the order chosen, and the present
// members of a group, locked: shown chosen, never unchosen, and not among the people handed back.
// People are matched by their chat account, never by nick name, so a newcomer who shares a
// member's nick name stays free to choose. A locked member outside the address book has no row.
#include <QAbstractListModel>
#include <QList>
#include <memory>

#include "core/user_info.h"

namespace kx::app {

class VKContactChoiceModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        UserRole = Qt::UserRole + 1,  // std::shared_ptr<KXUserInfo>
        AccountRole,                  // the chat account
        AvatarRole,                   // the avatar's address
        SectionTitleRole,             // the alphabetical section of the nick name ("" for none)
        ChosenRole,
        LockedRole,
    };

    explicit VKContactChoiceModel(QObject* parent = nullptr);

    // Every contact in the given order; what was chosen is forgotten.
    void setContacts(const QList<std::shared_ptr<KXUserInfo>>& contacts);
    // The group's present members (chosen and locked, first in the chosen order).
    void setLocked(const QList<std::shared_ptr<KXUserInfo>>& members);

    // Chooses the row's person, or unchooses it; a locked person stays chosen. False when
    // nothing changed.
    bool setChosen(int row, bool chosen);
    bool toggle(int row);
    bool isChosen(int row) const;
    bool isLocked(int row) const;
    std::shared_ptr<KXUserInfo> userAt(int row) const;

    // Everyone shown chosen: the locked members present in the list, then the people chosen.
    QList<std::shared_ptr<KXUserInfo>> selectedContacts() const;
    // What the picker hands back: the people chosen, in the order chosen, without the locked.
    QList<std::shared_ptr<KXUserInfo>> chosenContacts() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void selectionChanged();

private:
    int rowOfAccount(const QString& account) const;

    QList<std::shared_ptr<KXUserInfo>> contacts_;
    QStringList lockedAccounts_;  // in the members' order
    QList<int> chosen_;           // rows, in the order chosen
};

}  // namespace kx::app
