#pragma once
// The row model of one chat conversation: the conversation with the title and avatar to show.
// The kit reads a conversation of the chat service through `VeskConversation`, so the rows follow
// its unread count without copying it.
#include <QImage>
#include <QString>
#include <memory>

#include "core/im_types.h"

namespace kx::app {

class VeskConversation {
public:
    virtual ~VeskConversation() = default;
    // The peer's chat account name, the group id or the chat room id.
    virtual QString chatter() const = 0;
    virtual ImConversationType conversationType() const = 0;
    virtual qint64 unreadMessagesCount() const = 0;
};

class IConversationModel {
public:
    virtual ~IConversationModel() = default;
    virtual std::shared_ptr<VeskConversation> conversation() const = 0;
    virtual QString title() const = 0;
    virtual void setTitle(const QString& title) = 0;
    // The address of the avatar picture.
    virtual QString avatarURLPath() const = 0;
    virtual void setAvatarURLPath(const QString& address) = 0;
    // The placeholder or local avatar.
    virtual QImage avatarImage() const = 0;
    virtual void setAvatarImage(const QImage& image) = 0;
};

class VeskConversationModel : public IConversationModel {
public:
    // Titled by the chatter, with the kit's person picture for a one-to-one conversation and its
    // group picture for any other.
    explicit VeskConversationModel(std::shared_ptr<VeskConversation> conversation);

    std::shared_ptr<VeskConversation> conversation() const override { return conversation_; }
    QString title() const override { return title_; }
    void setTitle(const QString& title) override { title_ = title; }
    QString avatarURLPath() const override { return avatarURLPath_; }
    void setAvatarURLPath(const QString& address) override { avatarURLPath_ = address; }
    QImage avatarImage() const override { return avatarImage_; }
    void setAvatarImage(const QImage& image) override { avatarImage_ = image; }

    // The name of the placeholder picture of a conversation of `type`.
    static QString placeholderNameFor(ImConversationType type);

private:
    std::shared_ptr<VeskConversation> conversation_;
    QString title_;
    QString avatarURLPath_;
    QImage avatarImage_;
};

}  // namespace kx::app
