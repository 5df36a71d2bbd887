#pragma once
// A user of the company: the signed-in user, a contact of the address book, a report's handler
// or inspector. A plain value holder shared by reference (std::shared_ptr) between the session
// and the screens; texts unset are null QStrings, dates unset are invalid QDateTimes.
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace kx::app {

struct KXUserInfo {
    QString userId;
    QString guid;
    QString name;  // the user name used for sign-in
    QString nickName;
    QString telephone;
    QString address;
    QString mobile;
    QDateTime regDate;
    QDateTime lastloginDate;
    QString email;
    bool isEmailValid = false;
    qint64 actor = 0;
    qint64 powerValue = 0;  // the rights mask
    QStringList roles;      // empty at creation
    qint64 useAlarmService = 0;
    qint64 useTransferService = 0;
    QString avatar;  // web address of the avatar picture
    QString department;
    QString position;
    QString firstLetter;  // the contact's section key in the address book
    QString imUser;       // the chat account name
    QString imPass;
    bool isStoreContact = false;  // the address book's made-up first entry
    // Unset until the sign-in chain gives a list.
    std::optional<QStringList> licenseModules;
};

}  // namespace kx::app

// Handed between screens as a property of the destination.
Q_DECLARE_METATYPE(std::shared_ptr<kx::app::KXUserInfo>)
