#pragma once
// The row model of one chat contact: the contact (an `ImBuddy`) with the name and avatar to show.
// Lists that know the contact from the address book replace the name and the avatar address.
#include <QImage>
#include <QString>

#include "core/im_message.h"

namespace kx::app {

class IUserModel {
public:
    virtual ~IUserModel() = default;
    virtual ImBuddy buddy() const = 0;
    // The name shown; an empty one makes the row show the contact's user name.
    virtual QString nickname() const = 0;
    virtual void setNickname(const QString& nickname) = 0;
    // The address of the avatar picture.
    virtual QString avatarURLPath() const = 0;
    virtual void setAvatarURLPath(const QString& address) = 0;
    // The placeholder or local avatar.
    virtual QImage avatarImage() const = 0;
    virtual void setAvatarImage(const QImage& image) = 0;
};

class VeskUserModel : public IUserModel {
public:
    // Named by the contact's user name, without an avatar address, with the kit's person picture.
    explicit VeskUserModel(ImBuddy buddy);

    ImBuddy buddy() const override { return buddy_; }
    QString nickname() const override { return nickname_; }
    void setNickname(const QString& nickname) override { nickname_ = nickname; }
    QString avatarURLPath() const override { return avatarURLPath_; }
    void setAvatarURLPath(const QString& address) override { avatarURLPath_ = address; }
    QImage avatarImage() const override { return avatarImage_; }
    void setAvatarImage(const QImage& image) override { avatarImage_ = image; }

    static QString placeholderName() { return QStringLiteral("VeskUIResource.bundle/user"); }

private:
    ImBuddy buddy_;
    QString nickname_;
    QString avatarURLPath_;
    QImage avatarImage_;
};

}  // namespace kx::app
